// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of every window the plug-in shows: the framework's V3 look with four
    colours changed, a plain popup-menu font, a light-grey menu bar, no toolbar
    background and the V2 glass combo box whose focused frame keeps the outline
    colour and whose button disappears when its colour is transparent. */
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    /** What drawComboBox draws for one combo box state. */
    struct ComboBoxStyle
    {
        int frameThickness = 1;       // 2 while the box itself holds the focus
        float buttonOutline = 0.5f;   // glass lozenge outline and inset
        juce::Colour buttonColour;    // the lozenge's base colour
        bool drawButton = true;       // false for a fully transparent button colour
        bool drawArrows = true;       // only on an enabled box
    };

    /** The decisions of drawComboBox. boxHasFocus: the box itself holds the
        keyboard focus; focusInside: the box or a component inside it does. */
    static ComboBoxStyle comboBoxStyle (bool enabled, bool boxHasFocus, bool focusInside,
                                        bool isButtonDown, juce::Colour buttonColour);

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    void paintToolbarBackground (juce::Graphics&, int width, int height, juce::Toolbar&) override;

    static constexpr float popupMenuFontHeight = 15.0f;
    static constexpr juce::uint32 menuBarArgb = 0xffd3d3d3;
    static constexpr juce::uint32 textButtonArgb = 0xfffffafa;
    static constexpr juce::uint32 scrollBarThumbArgb = 0xffd3d3d3;
    static constexpr juce::uint32 progressBarBackgroundArgb = 0xff00ffff;
    static constexpr juce::uint32 progressBarForegroundArgb = 0xff87ceeb;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLookAndFeel)
};
