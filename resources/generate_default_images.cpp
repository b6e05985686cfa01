// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the player's five default images and writes them as PNG files:
//   defaultBackgroundImage.png  593 x 242  the built-in player's panel
//   defaultButtonImage.png       34 x 17   two 17 x 17 button states, normal | pressed
//   defaultFaderThumb.png        31 x 34   a fader cap
//   defaultMeterImage.png         2 x 14   five two-row segments
//   defaultVuFilmstrip.png      100 x 6000 sixty 100 x 100 VU dial frames, top to bottom
// Everything is drawn from fixed geometry and a seeded noise, so a run gives the
// same files again; text uses the DejaVu fonts of Debian's fonts-dejavu-core.
// Run from the repository root:
//   build/resources/generate_default_images resources/images [font folder]
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Path;

// The folder used when no second argument is given; main loads the three faces from it by file
// name and exits with status 1 if any is missing.
const char* const defaultFontFolder = "/usr/share/fonts/truetype/dejavu";

// Where the built-in layout puts its widgets; the panel's drawing lines up with it.
constexpr int panelWidth = 593;
// The panel's size must equal the background image the built-in player shows, since the widget
// rectangles below are in its pixels.
constexpr int panelHeight = 242;
// Only the top edges of the two label rectangles are read here: the Instrument caption sits one
// pixel below nameLabel's top and the Groups caption two pixels below groupLabel's.
const juce::Rectangle<int> nameLabel (173, 62, 286, 21);
const juce::Rectangle<int> groupLabel (149, 82, 317, 23);
// Only a frame is drawn for the keyboard: expanded by one pixel, this gives a one-pixel black
// outline around the 8,179 to 584,241 box.
const juce::Rectangle<int> keyboardArea (9, 180, 574, 60);
// Each knob's top-left corner; knobY and knobCaptions share the index, and the knob plate is
// centred at corner plus half of knobSize, e.g. knob 0 at (95, 143).
const int knobX[] = { 75, 148, 222, 309, 393, 477 };
const int knobY[] = { 123, 124, 123, 124, 124, 124 };
const char* const knobCaptions[] = { "attack", "decay", "sustain", "release", "volume", "pan" };
constexpr int knobSize = 40;
// Each meter's top-left corner; the panel blacks out a 4 x 16 well starting one pixel up and left
// of it, so the 2 x 14 meter image gets a one-pixel black border.
const juce::Point<int> meterSlots[] = { { 479, 67 }, { 485, 67 } };

// The three faces main loads before drawing; the draw functions read them and never check them for
// null, because main exits first when any is null.
struct Fonts
{
    juce::Typeface::Ptr serifBold;
    juce::Typeface::Ptr sans;
    juce::Typeface::Ptr sansBold;
};

// Gives null both when the file cannot be read and when it is empty, so main needs only one check
// for all three faces.
juce::Typeface::Ptr loadTypeface (const juce::File& folder, const char* fileName)
{
    juce::MemoryBlock data;
    if (! folder.getChildFile (fileName).loadFileAsData (data) || data.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::Font fontOf (const juce::Typeface::Ptr& face, float height)
{
    return juce::Font (face).withHeight (height);
}

//==============================================================================
// Seeded value noise: the wood grain and nothing else depends on it.
float hashNoise (int x, int y, uint32_t seed)
{
    // Mixes both coordinates and the seed with wrapping unsigned multiplies and shifts, then keeps
    // the low 24 bits and scales them to 0..1 inclusive; the same inputs always give the same
    // value, which keeps the wood repeatable.
    uint32_t h = static_cast<uint32_t> (x) * 374761393u + static_cast<uint32_t> (y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float> (h & 0xffffffu) / static_cast<float> (0xffffff);
}

float smoothNoise (float x, float y, uint32_t seed)
{
    // Value noise: the four corner hashes around (x, y) are blended with smoothstep weights 3f^2 -
    // 2f^3, so the result is continuous and flat at lattice points; at fx = 0.5, sx = 0.5 and a
    // and b are averaged equally.
    const int xi = static_cast<int> (std::floor (x));
    const int yi = static_cast<int> (std::floor (y));
    const float fx = x - static_cast<float> (xi);
    const float fy = y - static_cast<float> (yi);
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float a = hashNoise (xi, yi, seed), b = hashNoise (xi + 1, yi, seed);
    const float c = hashNoise (xi, yi + 1, seed), d = hashNoise (xi + 1, yi + 1, seed);
    return juce::jmap (sy, juce::jmap (sx, a, b), juce::jmap (sx, c, d));
}

float fractalNoise (float x, float y, uint32_t seed)
{
    // Four octaves, each at double frequency and half the amplitude (0.5, 0.25, 0.125, 0.0625), so
    // the sum stays within 0..0.9375.
    float sum = 0.0f, amplitude = 0.5f;
    for (int octave = 0; octave < 4; ++octave)
    {
        // Offsetting the seed per octave gives each octave its own lattice values instead of
        // scaled copies of one.
        sum += amplitude * smoothNoise (x, y, seed + static_cast<uint32_t> (octave));
        x *= 2.0f;
        y *= 2.0f;
        amplitude *= 0.5f;
    }
    return sum;
}

Colour mix (Colour a, Colour b, float t)
{
    // t is clamped to 0..1, so callers may pass any weight without overshooting past either
    // colour.
    return a.interpolatedWith (b, juce::jlimit (0.0f, 1.0f, t));
}

//==============================================================================
// Horizontal planks of warm wood with flowing grain, knots of darker rings and
// a seam between planks.
void drawWood (Image& image)
{
    const Colour light (0xffc08a55), mid (0xffa06a3a), dark (0xff6e4322);
    // With 242 rows this gives four planks, rows 0..60, 61..121, 122..182 and 183..241, the last
    // two rows short.
    constexpr int plankHeight = 61;

    // Every pixel is written in the loop, so the bitmap is opened write-only and the old contents
    // are never read.
    Image::BitmapData pixels (image, Image::BitmapData::writeOnly);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const int plank = y / plankHeight;
        // Seeds 17, 48, 79 and 110 for planks 0..3, so each plank gets its own grain.
        const auto seed = static_cast<uint32_t> (17 + plank * 31);
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const float fx = static_cast<float> (x), fy = static_cast<float> (y);
            // The noise is stretched along x (0.006 against 0.03) so the warp bends the grain
            // slowly across the plank, by up to 9 x 0.9375 in ring phase.
            const float warp = 9.0f * fractalNoise (fx * 0.006f, fy * 0.03f, seed);
            // Ring phase grows mainly with y, so bands run along the plank; the per-plank sine
            // shifts it by up to 2.5 as x goes along.
            const float rings = fy * 0.42f + warp + 2.5f * std::sin (fx * 0.011f + static_cast<float> (plank));
            const float band = 0.5f + 0.5f * std::sin (rings * 2.2f);
            const float fine = fractalNoise (fx * 0.35f, fy * 2.5f, seed + 7u);
            // Raising band to the third power narrows the light-to-mid stripes; the eighth power
            // below darkens only the very peaks, giving thin dark grain lines.
            float shade = 0.55f * std::pow (band, 3.0f) + 0.3f * fine;
            Colour c = mix (light, mid, shade);
            c = mix (c, dark, 0.35f * std::pow (band, 8.0f));

            const int inPlank = y % plankHeight;
            // The top row of each plank is darkened as the seam and the row under it lightened as
            // a lit edge.
            if (inPlank == 0)
                c = mix (c, Colour (0xff2e1c10), 0.75f);
            else if (inPlank == 1)
                c = mix (c, Colour (0xffe2b888), 0.35f);
            pixels.setPixelColour (x, y, c);
        }
    }
}

// Fills the shape, shifted by offset, into a transparent layer the image's size, blurs that with a
// Gaussian and composites it over the image; callers must call it before filling the shape itself
// so the shape covers its own shadow.
void drawSoftShadow (Image& image, const Path& shape, Colour colour, float blurRadius, juce::Point<float> offset)
{
    Image shadow (Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        Graphics g (shadow);
        g.setColour (colour);
        g.fillPath (shape, juce::AffineTransform::translation (offset));
    }
    // Kernel size is 2 ceil(r) + 1: 7 for each radius used here (3, 2.5 and 2.2).
    juce::ImageConvolutionKernel kernel (2 * static_cast<int> (std::ceil (blurRadius)) + 1);
    kernel.createGaussianBlur (blurRadius);
    Image blurred (Image::ARGB, image.getWidth(), image.getHeight(), true);
    kernel.applyToImage (blurred, shadow, shadow.getBounds());
    // A separate context on the image, so this works even while a caller holds its own Graphics on
    // the same image, as drawBackground does.
    Graphics g (image);
    g.drawImageAt (blurred, 0, 0);
}

// Draws the text twice: first a translucent black copy one pixel lower as a drop shadow, then the
// text in its colour; long text is cut off rather than given an ellipsis.
void drawCaption (Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                  juce::Justification justification, Colour colour)
{
    g.setFont (font);
    g.setColour (Colour (0xb0000000));
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

// The product's mark: a gold ring around a bird in flight over a bamboo leaf.
void drawLogo (Graphics& g, juce::Point<float> centre, float radius)
{
    const Colour gold (0xffd9b56a);
    g.setColour (gold);
    // Ring line width scales with the radius: 1.82 px at the title bar's radius of 14.
    g.drawEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre), radius * 0.13f);

    // Leaf and bird are defined in unit coordinates around the centre and then scaled by radius
    // and translated, so at radius 14 the leaf spans about 8.7 px each side.
    Path leaf;
    leaf.startNewSubPath (-0.62f, 0.42f);
    leaf.quadraticTo (0.0f, 0.05f, 0.62f, 0.28f);
    leaf.quadraticTo (0.0f, 0.55f, -0.62f, 0.42f);
    leaf.closeSubPath();
    g.setColour (Colour (0xff7fa36a));
    g.fillPath (leaf, juce::AffineTransform::scale (radius).translated (centre));

    Path bird;
    bird.startNewSubPath (-0.6f, -0.05f);
    bird.quadraticTo (-0.3f, -0.45f, 0.0f, -0.08f);
    bird.quadraticTo (0.3f, -0.5f, 0.62f, -0.18f);
    bird.quadraticTo (0.28f, -0.3f, 0.0f, 0.08f);
    bird.quadraticTo (-0.3f, -0.28f, -0.6f, -0.05f);
    bird.closeSubPath();
    g.setColour (gold.brighter (0.2f));
    g.fillPath (bird, juce::AffineTransform::scale (radius).translated (centre));
}

// The leaf starts at the origin and points along +x; the upper edge bulges out to -width and the
// lower only to 0.7 width, so the leaf is lopsided, and callers rotate and translate it so the
// origin sits on the stalk.
Path leafShape (float length, float width)
{
    Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.quadraticTo (length * 0.45f, -width, length, 0.0f);
    p.quadraticTo (length * 0.45f, width * 0.7f, 0.0f, 0.0f);
    p.closeSubPath();
    return p;
}

// Ink drawing at the panel's left: two bamboo stalks with leaves and a small
// bird on a twig.
void drawBirdAndBamboo (Graphics& g)
{
    const Colour ink (0xe0213018), inkLight (0xc0405a30), nodeInk (0xff152010);

    // x is the stalk's centre at the bottom and lean how far it drifts sideways by the top.
    struct Stalk { float x, top, bottom, width, lean; };
    const Stalk stalks[] = { { 20.0f, 46.0f, 178.0f, 6.0f, 3.0f }, { 46.0f, 70.0f, 178.0f, 4.5f, -4.0f },
                             { 8.0f, 120.0f, 178.0f, 3.0f, 1.5f } };
    for (const auto& s : stalks)
    {
        constexpr float segment = 21.0f;
        // Pieces are laid from the bottom upward, 21 px apart, each two pixels shorter than a step
        // and clamped to the top; stalk 0 gets seven pieces, the last from y 52 up to 46.
        for (float y = s.bottom; y > s.top; y -= segment)
        {
            const float y0 = std::max (s.top, y - segment + 2.0f);
            // t0 and t1 are the fraction of height climbed at each end, so the lean grows
            // linearly: at the top x is s.x + lean.
            const float t0 = (s.bottom - y) / (s.bottom - s.top), t1 = (s.bottom - y0) / (s.bottom - s.top);
            const float x0 = s.x + s.lean * t0, x1 = s.x + s.lean * t1;
            Path piece;
            piece.startNewSubPath (x0 - s.width * 0.5f, y);
            piece.lineTo (x1 - s.width * 0.45f, y0);
            piece.lineTo (x1 + s.width * 0.45f, y0);
            piece.lineTo (x0 + s.width * 0.5f, y);
            piece.closeSubPath();
            // A horizontal gradient across the piece, lighter on the left, gives the stalk a
            // rounded look.
            g.setGradientFill (juce::ColourGradient (inkLight, x0 - s.width * 0.5f, 0.0f, ink, x0 + s.width * 0.5f, 0.0f, false));
            g.fillPath (piece);
            g.setColour (nodeInk);
            // A dark node band, wider than the stalk, at each piece's upper end.
            g.fillRoundedRectangle (x1 - s.width * 0.65f, y0 - 1.6f, s.width * 1.3f, 2.2f, 1.0f);
        }
    }

    // x and y are where the leaf joins its stalk, angle its rotation in radians.
    struct Leaf { float x, y, angle, length, width; };
    const Leaf leaves[] = {
        { 22.0f, 70.0f, -0.5f, 26.0f, 5.0f },  { 22.0f, 70.0f, -2.5f, 22.0f, 4.5f },
        { 23.0f, 112.0f, 0.35f, 24.0f, 4.5f }, { 21.0f, 91.0f, -2.9f, 18.0f, 4.0f },
        { 44.0f, 94.0f, -0.9f, 22.0f, 4.5f },  { 45.0f, 94.0f, -0.2f, 20.0f, 4.0f },
        { 44.5f, 136.0f, 0.6f, 20.0f, 4.0f },  { 20.5f, 50.0f, -1.2f, 20.0f, 4.0f },
        { 20.5f, 50.0f, -1.9f, 17.0f, 3.5f },  { 46.0f, 74.0f, -1.4f, 16.0f, 3.5f },
        { 46.0f, 74.0f, -0.6f, 19.0f, 3.8f },  { 8.5f, 124.0f, -1.0f, 15.0f, 3.2f },
        { 8.5f, 124.0f, -2.2f, 13.0f, 3.0f },  { 22.5f, 154.0f, 0.2f, 18.0f, 3.6f },
    };
    for (const auto& leaf : leaves)
    {
        g.setColour (ink.withMultipliedAlpha (0.9f));
        g.fillPath (leafShape (leaf.length, leaf.width),
                    juce::AffineTransform::rotation (leaf.angle).translated (leaf.x, leaf.y));
    }

    // Twig from the right stalk, the bird on it facing left.
    Path twig;
    twig.startNewSubPath (44.0f, 125.0f);
    twig.quadraticTo (56.0f, 121.0f, 70.0f, 124.0f);
    g.setColour (nodeInk);
    g.strokePath (twig, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const juce::Point<float> body (57.0f, 114.0f);
    // Restores the transform when the function returns, so only the bird parts below are scaled;
    // the twig is drawn before it at normal size.
    const juce::Graphics::ScopedSaveState birdScale (g);
    // The scale's fixed point is at the height where the legs end, so the enlarged bird still
    // stands on the twig.
    g.addTransform (juce::AffineTransform::scale (1.45f, 1.45f, body.x, body.y + 9.5f));
    Path tail;
    tail.startNewSubPath (body.x + 5.0f, body.y + 2.0f);
    tail.lineTo (body.x + 15.0f, body.y + 12.0f);
    tail.lineTo (body.x + 11.0f, body.y + 13.5f);
    tail.closeSubPath();
    g.setColour (Colour (0xff241a14));
    g.fillPath (tail);
    // Body first, then a reddish breast below left and the head above left, so the bird faces
    // left, with the beak further left.
    g.fillEllipse (juce::Rectangle<float> (17.0f, 11.0f).withCentre (body));
    g.setColour (Colour (0xffb5532f));
    g.fillEllipse (juce::Rectangle<float> (9.0f, 7.0f).withCentre (body.translated (-3.5f, 2.0f)));
    g.setColour (Colour (0xff241a14));
    g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (body.translated (-7.0f, -5.0f)));
    Path beak;
    beak.addTriangle (body.x - 11.0f, body.y - 6.5f, body.x - 15.5f, body.y - 4.5f, body.x - 11.0f, body.y - 3.5f);
    g.setColour (Colour (0xffd9a441));
    g.fillPath (beak);
    g.setColour (Colour (0xfff3e6c8));
    g.fillEllipse (body.x - 9.2f, body.y - 7.2f, 2.4f, 2.4f);
    Path wing;
    wing.startNewSubPath (body.x - 3.0f, body.y - 3.0f);
    wing.quadraticTo (body.x + 3.0f, body.y - 4.0f, body.x + 7.0f, body.y + 1.0f);
    g.setColour (Colour (0xff5a4636));
    g.strokePath (wing, juce::PathStrokeType (1.2f));
    g.setColour (nodeInk);
    g.drawLine (body.x - 2.0f, body.y + 5.0f, body.x - 3.0f, body.y + 9.5f, 1.0f);
    g.drawLine (body.x + 1.0f, body.y + 5.0f, body.x + 1.0f, body.y + 9.0f, 1.0f);
}

// Order matters: wood, then the shadows, then the dark shapes over them, captions and knobs, and
// the ink drawing last so it lies on top at the left.
Image drawBackground (const Fonts& fonts)
{
    // Created transparent, but drawWood writes every pixel before anything else is drawn.
    Image image (Image::ARGB, panelWidth, panelHeight, true);
    drawWood (image);

    // Dark areas cast a soft shadow on the wood before they are drawn.
    Path titleBar, displayBox, keyboardStrip;
    titleBar.addRectangle (0.0f, 0.0f, (float) panelWidth, 44.0f);
    displayBox.addRoundedRectangle (98.0f, 56.0f, 406.0f, 54.0f, 6.0f);
    // The strip runs from row 178 to the bottom edge, 64 rows.
    keyboardStrip.addRectangle (0.0f, 178.0f, (float) panelWidth, (float) panelHeight - 178.0f);
    Path shadows;
    shadows.addPath (titleBar);
    shadows.addPath (displayBox);
    // The title bar and display box cast their shadows two pixels down; the keyboard strip, at the
    // bottom edge, casts two pixels up onto the wood above it.
    drawSoftShadow (image, shadows, Colour (0xa0000000), 3.0f, { 0.0f, 2.0f });
    drawSoftShadow (image, keyboardStrip, Colour (0xa0000000), 3.0f, { 0.0f, -2.0f });

    // Opened only after the first shadows; the knob loop later adds more shadows through
    // drawSoftShadow's own context while this one is still open.
    Graphics g (image);

    // Title bar with the mark and the product's name.
    g.setGradientFill (juce::ColourGradient (Colour (0xff2c2521), 0.0f, 0.0f, Colour (0xff161210), 0.0f, 44.0f, false));
    g.fillPath (titleBar);
    g.setColour (Colour (0xff6b5238));
    // A one-pixel brown edge at the title bar's last row and a faint highlight on its first row.
    g.fillRect (0, 43, panelWidth, 1);
    g.setColour (Colour (0x30ffffff));
    g.fillRect (0, 0, panelWidth, 1);
    drawLogo (g, { 26.0f, 22.0f }, 14.0f);
    drawCaption (g, "Ostrel Pellmoor", { 48.0f, 6.0f, 300.0f, 32.0f }, fontOf (fonts.serifBold, 25.0f),
                 juce::Justification::centredLeft, Colour (0xffecdcb4));
    drawCaption (g, "SAMPLE PLAYER", { 380.0f, 6.0f, 200.0f, 32.0f }, fontOf (fonts.sans, 11.0f).withExtraKerningFactor (0.25f),
                 juce::Justification::centredRight, Colour (0xff9c8a6e));

    // Display box with its captions; the two labels show their text inside it.
    g.setGradientFill (juce::ColourGradient (Colour (0xff0e0d0c), 0.0f, 56.0f, Colour (0xff211e1b), 0.0f, 110.0f, false));
    g.fillPath (displayBox);
    g.setColour (Colour (0xff4d4136));
    g.strokePath (displayBox, juce::PathStrokeType (1.0f));
    g.setColour (Colour (0xff2a2622));
    // Divides the box between the name label (rows 62..82) and the group label (rows 82..104).
    g.drawLine (106.0f, 83.0f, 496.0f, 83.0f, 1.0f);
    const auto captionFont = fontOf (fonts.sans, 11.0f);
    drawCaption (g, "Instrument", { 104.0f, (float) nameLabel.getY() + 1.0f, 68.0f, 16.0f }, captionFont,
                 juce::Justification::centredLeft, Colour (0xffa89676));
    drawCaption (g, "Groups", { 104.0f, (float) groupLabel.getY() + 2.0f, 44.0f, 16.0f }, captionFont,
                 juce::Justification::centredLeft, Colour (0xffa89676));
    // slot (479, 67) gives a black well at 478, 66, 4 x 16 pixels.
    for (const auto& slot : meterSlots)
    {
        g.setColour (Colour (0xff050505));
        g.fillRect (slot.x - 1, slot.y - 1, 4, 16);
    }

    // Knob plates and their captions.
    for (int k = 0; k < 6; ++k)
    {
        // e.g. knob 1: (148 + 20, 124 + 20) = (168, 144).
        const juce::Point<float> centre ((float) knobX[k] + knobSize * 0.5f, (float) knobY[k] + knobSize * 0.5f);
        Path plate;
        // The plate is 44 px across, two pixels beyond the 40-px knob on each side.
        plate.addEllipse (juce::Rectangle<float> (44.0f, 44.0f).withCentre (centre));
        drawSoftShadow (image, plate, Colour (0x90000000), 2.5f, { 0.0f, 2.0f });
        g.setGradientFill (juce::ColourGradient (Colour (0xff3a302a), centre.x, centre.y - 22.0f,
                                                 Colour (0xff15110f), centre.x, centre.y + 22.0f, false));
        g.fillPath (plate);
        g.setColour (Colour (0xff7a6248));
        g.strokePath (plate, juce::PathStrokeType (1.0f));
        // Ticks at the ends and the middle of the travel.
        g.setColour (Colour (0xffd8c8a8));
        // Angles are measured clockwise from twelve o'clock, so 0 is the top tick and ±2.4 rad the
        // two lower ends of the travel; radii 19 to 21.5 keep the ticks inside the 22-px plate.
        for (const float angle : { -2.4f, 0.0f, 2.4f })
        {
            const auto inner = centre.getPointOnCircumference (19.0f, angle);
            const auto outer = centre.getPointOnCircumference (21.5f, angle);
            g.drawLine ({ inner, outer }, 1.2f);
        }
        // A 70-px box centred on the knob, starting one pixel below its 40-px square.
        drawCaption (g, knobCaptions[k], { centre.x - 35.0f, (float) knobY[k] + knobSize + 1.0f, 70.0f, 12.0f },
                     fontOf (fonts.sansBold, 11.0f), juce::Justification::centred, Colour (0xfff3e7cf));
    }

    // Keyboard strip: the keyboard covers most of it; a lit edge frames it.
    g.setGradientFill (juce::ColourGradient (Colour (0xff1d1815), 0.0f, 178.0f, Colour (0xff0b0908), 0.0f, (float) panelHeight, false));
    g.fillPath (keyboardStrip);
    g.setColour (Colour (0xff6b5238));
    g.fillRect (0, 178, panelWidth, 1);
    g.setColour (Colour (0xff000000));
    g.drawRect (keyboardArea.expanded (1), 1);

    drawBirdAndBamboo (g);
    return image;
}

//==============================================================================
Image drawButton()
{
    // Two 17 x 17 cells side by side: normal at x 0, pressed at x 17.
    Image image (Image::ARGB, 34, 17, true);
    Graphics g (image);

    // Takes the cell's left edge, so the mark lands at the same spot in both cells, centred on x =
    // left + 8.5 like the square.
    const auto exclamation = [&g] (float left, Colour colour)
    {
        g.setColour (colour);
        g.fillRoundedRectangle (left + 7.4f, 3.5f, 2.2f, 7.5f, 1.0f);
        g.fillEllipse (left + 7.3f, 12.0f, 2.4f, 2.4f);
    };

    // Normal: a dim, see-through red square.
    const juce::Rectangle<float> square (1.5f, 1.5f, 14.0f, 14.0f);
    g.setColour (Colour (0x80701818));
    g.fillRoundedRectangle (square, 2.5f);
    g.setColour (Colour (0xa0401010));
    g.drawRoundedRectangle (square, 2.5f, 1.0f);
    exclamation (0.0f, Colour (0xd0200505));

    // Pressed: the same square lit, with a glow around it.
    const auto lit = square.translated (17.0f, 0.0f);
    // The final true makes both gradients radial: the glow fades to transparent 9 px from the
    // square's centre over the whole right cell.
    juce::ColourGradient glow (Colour (0xc0ff4a30), lit.getCentreX(), lit.getCentreY(),
                               Colour (0x00ff2a10), lit.getCentreX() + 9.0f, lit.getCentreY(), true);
    g.setGradientFill (glow);
    g.fillRect (17, 0, 17, 17);
    juce::ColourGradient body (Colour (0xffff8060), lit.getCentreX(), lit.getCentreY() - 2.0f,
                               Colour (0xffe01c14), lit.getCentreX() + 9.0f, lit.getCentreY(), true);
    g.setGradientFill (body);
    // The body's highlight centre sits two pixels above the square's centre, so the lit square
    // looks lit from above.
    g.fillRoundedRectangle (lit.reduced (0.5f), 2.5f);
    g.setColour (Colour (0xffffb090));
    g.drawRoundedRectangle (lit, 2.5f, 1.0f);
    exclamation (17.0f, Colour (0xff3a0606));
    return image;
}

Image drawFaderThumb()
{
    // The cap is 28 px tall; the three rows below it hold its blurred shadow, cast 3.5 px down.
    Image image (Image::ARGB, 31, 34, true);

    const juce::Rectangle<float> cap (1.5f, 0.5f, 28.0f, 28.0f);
    Path capShape;
    capShape.addRoundedRectangle (cap, 3.0f);
    drawSoftShadow (image, capShape, Colour (0xb0000000), 2.2f, { 0.0f, 3.5f });

    Graphics g (image);
    g.setGradientFill (juce::ColourGradient (Colour (0xfff0f0f0), 0.0f, 0.0f, Colour (0xffb4b4b4), 0.0f, 28.0f, false));
    g.fillPath (capShape);
    // Fine ridges for grip on either side of the groove.
    for (float y = 5.0f; y < 25.0f; y += 3.0f)
    {
        g.setColour (Colour (0x28000000));
        g.fillRect (4.0f, y, 8.0f, 1.0f);
        g.fillRect (19.0f, y, 8.0f, 1.0f);
        g.setColour (Colour (0x60ffffff));
        g.fillRect (4.0f, y + 1.0f, 8.0f, 1.0f);
        g.fillRect (19.0f, y + 1.0f, 8.0f, 1.0f);
    }
    // The groove down the middle.
    g.setColour (Colour (0xff2e2e2e));
    // Centred on x 15.5, the cap's centre (1.5 + 14), with a highlight column just to its right at
    // x 17.
    g.fillRoundedRectangle (14.0f, 2.5f, 3.0f, 24.0f, 1.2f);
    g.setColour (Colour (0x90ffffff));
    g.fillRect (17.0f, 3.0f, 1.0f, 23.0f);
    g.setColour (Colour (0xff7c7c7c));
    g.strokePath (capShape, juce::PathStrokeType (1.0f));
    return image;
}

Image drawMeter()
{
    // Five segments of two rows, single almost transparent rows between them.
    Image image (Image::ARGB, 2, 14, true);
    // Rows with y % 3 == 2 (2, 5, 8, 11) are nearly clear, leaving opaque pairs 0-1, 3-4, 6-7,
    // 9-10 and 12-13 as the five segments.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 2; ++x)
            image.setPixelAt (x, y, (y % 3 == 2) ? Colour (0x0ce1e1e1) : Colour (0xffe1e1e1));
    return image;
}

//==============================================================================
// VU dial: the needle sweeps a fixed angle; frame k of 60 stands for
// -20 dB x (1 - k / 59), so the scale runs -20 dB at the left stop to 0 dB at
// the right stop, matching the meter's choice of frame.
constexpr int vuSize = 100;
constexpr int vuFrames = 60;
// Angles follow the same clockwise-from-upright convention as getPointOnCircumference.
constexpr float vuSweep = 0.66f;              // radians either side of upright
const juce::Point<float> vuPivot (50.0f, 90.0f);

// Linear in dB: -20 gives -0.66, -10 gives 0 (upright) and 0 gives +0.66.
float vuAngleForDb (float dB)
{
    return -vuSweep + 2.0f * vuSweep * (dB + 20.0f) / 20.0f;
}

Image drawVuDial (const Fonts& fonts)
{
    Image dial (Image::ARGB, vuSize, vuSize, true);
    Graphics g (dial);

    g.setGradientFill (juce::ColourGradient (Colour (0xff3a3430), 0.0f, 0.0f, Colour (0xff141210), 0.0f, 100.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, 100.0f, 100.0f, 7.0f);
    const juce::Rectangle<float> face (4.0f, 4.0f, 92.0f, 92.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0xfffbf3da), 50.0f, 30.0f, Colour (0xffe4d2a4), 50.0f, 110.0f, true));
    g.fillRoundedRectangle (face, 4.0f);

    // Arcs about the needle's pivot between the angles of two dB values, so scale, ticks and
    // needle share one mapping.
    const auto arc = [] (float fromDb, float toDb, float radius)
    {
        Path p;
        p.addCentredArc (vuPivot.x, vuPivot.y, radius, radius, 0.0f, vuAngleForDb (fromDb), vuAngleForDb (toDb), true);
        return p;
    };
    const Colour scaleInk (0xff2a2520), red (0xffd42a1c);
    constexpr float scaleRadius = 54.0f;
    g.setColour (scaleInk);
    // A thin dark arc from -20 to -3 dB, then a thick red band from -3 to 0 dB set 1.5 px further
    // out.
    g.strokePath (arc (-20.0f, -3.0f, scaleRadius), juce::PathStrokeType (1.2f));
    g.setColour (red);
    g.strokePath (arc (-3.0f, 0.0f, scaleRadius + 1.5f), juce::PathStrokeType (4.0f));

    for (int dB = -20; dB <= 0; ++dB)
    {
        // Ticks below -10 dB that are odd and not major are skipped: -18, -16, -14 and -12 get
        // minor ticks, and from -9 up every dB has one.
        const bool major = dB == -20 || dB == -10 || dB == -7 || dB == -5 || dB == -3 || dB == -2 || dB == -1 || dB == 0;
        if (! major && dB < -10 && dB % 2 != 0)
            continue;
        const float a = vuAngleForDb ((float) dB);
        const auto inner = vuPivot.getPointOnCircumference (scaleRadius - (major ? 1.0f : 0.0f), a);
        const auto outer = vuPivot.getPointOnCircumference (scaleRadius + (major ? 6.0f : 3.5f), a);
        // Only the -2, -1 and 0 ticks are red; the labels below are red from -3 up.
        g.setColour (dB > -3 ? red : scaleInk);
        g.drawLine ({ inner, outer }, major ? 1.3f : 0.9f);
    }

    const auto labelFont = fontOf (fonts.sans, 8.5f);
    g.setFont (labelFont);
    for (const int dB : { -20, -10, -7, -5, -3, 0 })
    {
        // Labels stand 12 px beyond the scale; the printed value is the magnitude, so -20 dB shows
        // as 20.
        const auto at = vuPivot.getPointOnCircumference (scaleRadius + 12.0f, vuAngleForDb ((float) dB));
        g.setColour (dB >= -3 ? red : scaleInk);
        g.drawText (juce::String (std::abs (dB)), juce::Rectangle<float> (16.0f, 10.0f).withCentre (at),
                    juce::Justification::centred, false);
    }
    g.setColour (scaleInk);
    g.setFont (fontOf (fonts.serifBold, 13.0f));
    g.drawText ("VU", juce::Rectangle<float> (40.0f, 16.0f).withCentre ({ 50.0f, 66.0f }), juce::Justification::centred, false);
    return dial;
}

Image drawVuFilmstrip (const Fonts& fonts)
{
    // The dial is drawn once and copied into every frame; only needle and hub are drawn per frame.
    const Image dial = drawVuDial (fonts);
    Image strip (Image::ARGB, vuSize, vuSize * vuFrames, true);
    Graphics g (strip);
    for (int frame = 0; frame < vuFrames; ++frame)
    {
        const float top = (float) (frame * vuSize);
        g.drawImageAt (dial, 0, frame * vuSize);

        // Frame 0 gives -0.66 (-20 dB) and frame 59 gives +0.66 (0 dB), the same angle
        // vuAngleForDb gives for -20 (1 - k / 59); frame 30 gives about 0.011 rad.
        const float angle = -vuSweep + 2.0f * vuSweep * (float) frame / (float) (vuFrames - 1);
        const auto pivot = vuPivot.translated (0.0f, top);
        // The tip is 62 px out along the angle; the negative radius puts the tail 6 px behind the
        // pivot.
        const auto tip = pivot.getPointOnCircumference (62.0f, angle);
        const auto tail = pivot.getPointOnCircumference (-6.0f, angle);
        g.setColour (Colour (0x40000000));
        g.drawLine ({ tail.translated (1.5f, 1.5f), tip.translated (1.5f, 1.5f) }, 1.4f);
        g.setColour (Colour (0xff141414));
        g.drawLine ({ tail, tip }, 1.4f);

        // The hub covers the needle's root at the bottom of the face.
        g.setGradientFill (juce::ColourGradient (Colour (0xff5a524a), pivot.x, pivot.y - 6.0f,
                                                 Colour (0xff15120f), pivot.x, pivot.y + 6.0f, false));
        // The 13-px hub hides both the needle's root and its short tail.
        g.fillEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (pivot));
    }
    return strip;
}

bool writePng (const Image& image, const juce::File& file)
{
    // Deleted first because a file output stream on an existing file writes at its end, which
    // would leave old bytes before the new PNG.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    // Returns the writer's result so main can name the file it failed on.
    return png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [DejaVu font folder]\n", argv[0]);
        // Status 2 for a usage error, kept apart from the 1 that every later failure returns.
        return 2;
    }
    // The output path is taken relative to the working directory, hence running from the
    // repository root.
    const juce::File outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File fontFolder (argc > 2 ? argv[2] : defaultFontFolder);

    // Must exist before typefaces are created or images drawn, and stays alive until main returns.
    juce::ScopedJuceInitialiser_GUI gui;

    Fonts fonts;
    fonts.serifBold = loadTypeface (fontFolder, "DejaVuSerif-Bold.ttf");
    fonts.sans = loadTypeface (fontFolder, "DejaVuSans.ttf");
    fonts.sansBold = loadTypeface (fontFolder, "DejaVuSans-Bold.ttf");
    if (fonts.serifBold == nullptr || fonts.sans == nullptr || fonts.sansBold == nullptr)
    {
        std::fprintf (stderr, "DejaVu fonts not found in %s\n", fontFolder.getFullPathName().toRawUTF8());
        return 1;
    }
    // Checked after the fonts, so a missing font leaves no new folder behind.
    if (! outFolder.createDirectory())
        return 1;

    // All five images are drawn before any file is written.
    const struct { const char* name; Image image; } images[] = {
        { "defaultBackgroundImage.png", drawBackground (fonts) },
        { "defaultButtonImage.png", drawButton() },
        { "defaultFaderThumb.png", drawFaderThumb() },
        { "defaultMeterImage.png", drawMeter() },
        { "defaultVuFilmstrip.png", drawVuFilmstrip (fonts) },
    };
    for (const auto& entry : images)
    {
        // Stops at the first file that fails; files already written stay in the folder.
        if (! writePng (entry.image, outFolder.getChildFile (entry.name)))
        {
            std::fprintf (stderr, "cannot write %s\n", entry.name);
            return 1;
        }
    }
    return 0;
}
