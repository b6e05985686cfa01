// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/DefaultImages.h"

#include "resources/DefaultImages.h"

namespace
{
// Each getter below passes its compiled-in bytes through here, so every call decodes afresh. The
// framework picks the decoder from the bytes themselves and returns a null image when none matches
// or decoding fails.
juce::Image decode (const unsigned char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}
} // namespace

juce::Image defaultBackgroundImage()
{
    return decode (resources::defaultBackgroundImagePng, resources::defaultBackgroundImagePngSize);
}

juce::Image defaultButtonImage()
{
    return decode (resources::defaultButtonImagePng, resources::defaultButtonImagePngSize);
}

juce::Image defaultFaderThumb()
{
    return decode (resources::defaultFaderThumbPng, resources::defaultFaderThumbPngSize);
}

juce::Image defaultMeterImage()
{
    return decode (resources::defaultMeterImagePng, resources::defaultMeterImagePngSize);
}

juce::Image defaultVuFilmstrip()
{
    return decode (resources::defaultVuFilmstripPng, resources::defaultVuFilmstripPngSize);
}
