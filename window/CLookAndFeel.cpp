// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    // Each colour id is set on this look and feel only; every id not listed keeps its
    // LookAndFeel_V3 value.
    setColour (juce::TextButton::buttonColourId, juce::Colour (textButtonArgb));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (scrollBarThumbArgb));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (progressBarBackgroundArgb));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (progressBarForegroundArgb));
}

CLookAndFeel::ComboBoxStyle CLookAndFeel::comboBoxStyle (bool enabled, bool boxHasFocus, bool focusInside,
                                                         bool isButtonDown, juce::Colour buttonColour)
{
    ComboBoxStyle style;
    style.frameThickness = enabled && boxHasFocus ? 2 : 1;
    // Pressed 1.2, idle 0.5; a disabled box gets 0.3 whether it is pressed or not.
    style.buttonOutline = enabled ? (isButtonDown ? 1.2f : 0.5f) : 0.3f;

    auto base = buttonColour.withMultipliedSaturation (focusInside ? 1.3f : 0.9f);
    // The press contrast is applied after the saturation change, so it starts from the adjusted
    // colour.
    if (isButtonDown)
        base = base.contrasting (0.2f);
    style.buttonColour = base.withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    // Tests the colour as passed in, not the halved-alpha one, so a disabled box still draws its
    // button unless the colour is fully transparent.
    style.drawButton = buttonColour.getAlpha() != 0;
    style.drawArrows = enabled;
    return style;
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font (popupMenuFontHeight);
}

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool,
                                          juce::MenuBarComponent&)
{
    g.setColour (juce::Colour (menuBarArgb));
    g.fillRect (0, 0, width, height);
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                 int buttonX, int buttonY, int buttonW, int buttonH,
                                 juce::ComboBox& box)
{
    // hasKeyboardFocus (false) asks about the box alone; hasKeyboardFocus (true) also counts a
    // focused child of the box.
    const auto style = comboBoxStyle (box.isEnabled(), box.hasKeyboardFocus (false),
                                      box.hasKeyboardFocus (true), isButtonDown,
                                      box.findColour (juce::ComboBox::buttonColourId));

    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRect (0, 0, width, height, style.frameThickness);

    if (style.drawButton)
    {
        // The same value insets the lozenge on every side and sets its outline width: a 20-pixel
        // button at 0.5 gives a 19-pixel lozenge starting half a pixel in.
        const float t = style.buttonOutline;
        drawGlassLozenge (g, static_cast<float> (buttonX) + t, static_cast<float> (buttonY) + t,
                          static_cast<float> (buttonW) - 2.0f * t, static_cast<float> (buttonH) - 2.0f * t,
                          style.buttonColour, t, -1.0f, true, true, true, true);
    }

    if (style.drawArrows)
    {
        const auto x = static_cast<float> (buttonX);
        const auto y = static_cast<float> (buttonY);
        const auto w = static_cast<float> (buttonW);
        const auto h = static_cast<float> (buttonH);

        juce::Path arrows;
        // Both triangles span 30% to 70% of the button width: the upper one points up from 45% to
        // 25% of its height, the lower one down from 55% to 75%. For a 20 by 20 button at 0,0 the
        // upper one is 10,5 / 14,9 / 6,9.
        arrows.addTriangle (x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
        arrows.addTriangle (x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrows);
    }
}

// Paints nothing, so a toolbar gets no background of its own.
void CLookAndFeel::paintToolbarBackground (juce::Graphics&, int, int, juce::Toolbar&)
{
}
