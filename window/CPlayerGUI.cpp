// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CPlayerGUI.h"

#include "engine/MInstrument.h"
#include "window/CSystemChooser.h"
#include "window/CWindowLimits.h"
#include "window/DefaultImages.h"
#include "window/LayoutAttributes.h"
#include "window/LayoutImages.h"
#include "window/LayoutText.h"

CPlayerSource CPlayerSource::of (const MInstrument& engine)
{
    CPlayerSource source;
    source.layoutXml = engine.layoutXml;
    source.backgroundImage = engine.getBackgroundImage();
    // A zero or negative size becomes 0, which buildLayout treats as no background image.
    source.backgroundImageSize = engine.getBackgroundImageSize() > 0 ? static_cast<size_t> (engine.getBackgroundImageSize()) : 0;
    source.instrumentColour = engine.settings.backgroundColour;
    return source;
}

CPlayerSourceCopy CPlayerSourceCopy::of (const MInstrument& engine)
{
    const auto borrowed = CPlayerSource::of (engine);
    CPlayerSourceCopy copy;
    // The build stops reading at the first NUL and refuses a layout longer than
    // the limit: that limit and one byte more tell it all it needs to know.
    auto layout = borrowed.layoutXml.substr (0, wlimits::maxLayoutTextBytes + 1);
    // For example, a layout "ab\0cd" keeps "ab"; with no NUL, find returns npos and the whole
    // prefix stays.
    layout = layout.substr (0, layout.find ('\0'));
    copy.layoutXml.assign (layout.data(), layout.size());
    if (borrowed.backgroundImage != nullptr && borrowed.backgroundImageSize > 0)
        copy.backgroundImage.assign (borrowed.backgroundImage, borrowed.backgroundImage + borrowed.backgroundImageSize);
    copy.instrumentColour = borrowed.instrumentColour;
    return copy;
}

CPlayerSource CPlayerSourceCopy::view() const
{
    CPlayerSource source;
    source.layoutXml = layoutXml;
    // An empty vector becomes a null pointer, so the view again means no background, and the
    // default image is used.
    source.backgroundImage = backgroundImage.empty() ? nullptr : backgroundImage.data();
    source.backgroundImageSize = backgroundImage.size();
    source.instrumentColour = instrumentColour;
    return source;
}

//==============================================================================
/** The player's own listener on every widget, passing each event to the
    player's Listener, when there is one. */
class CPlayerGUI::WidgetEvents : public juce::Slider::Listener,
                                 public juce::Button::Listener,
                                 public juce::ComboBox::Listener,
                                 public RFaderDelegate,
                                 public juce::MouseListener,
                                 public juce::MidiKeyboardState::Listener
{
public:
    // The listener is held by reference and must outlive this object.
    explicit WidgetEvents (CPlayerGUI::Listener& listenerToTell) : target (listenerToTell) {}

    void sliderValueChanged (juce::Slider* slider) override { target.knobValueChanged (*slider); }
    void buttonClicked (juce::Button* button) override { target.buttonClicked (*button); }
    void buttonStateChanged (juce::Button* button) override { target.buttonStateChanged (*button); }
    void comboBoxChanged (juce::ComboBox* comboBox) override { target.comboBoxChanged (*comboBox); }
    void faderValueChanged (RFader* fader, bool isFinal) override { target.faderValueChanged (*fader, isFinal); }

    // Registered on labels only.
    void mouseDown (const juce::MouseEvent& event) override
    {
        // Events on any component other than a label are dropped.
        if (auto* label = dynamic_cast<juce::Label*> (event.eventComponent))
            target.labelMouseDown (*label, event);
    }
    void mouseDoubleClick (const juce::MouseEvent& event) override
    {
        if (auto* label = dynamic_cast<juce::Label*> (event.eventComponent))
            target.labelDoubleClicked (*label, event);
    }

    // Any thread: the state calls on the thread that changed it.
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override
    {
        target.keyboardNoteOn (midiChannel, note, velocity);
    }
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override
    {
        target.keyboardNoteOff (midiChannel, note, velocity);
    }

private:
    CPlayerGUI::Listener& target;
};

//==============================================================================
namespace
{
bool hasTag (const juce::XmlElement& element, const char* tag)
{
    // Tags match without regard to case: "player", "PLAYER" and "Player" all qualify.
    return element.getTagName().equalsIgnoreCase (tag);
}

/** The widget's property "1", when it names an image. */
bool namesImage (const juce::Component& widget, int index)
{
    const auto* value = widget.getProperties().getVarPointer (layout::key::imageIndex);
    return value != nullptr && value->isInt() && static_cast<int> (*value) == index;
}

template <typename Widget>
bool anyNamesImage (const juce::OwnedArray<Widget>& widgets, int index)
{
    // Stops at the first widget that names the index.
    for (auto* widget : widgets)
        if (namesImage (*widget, index))
            return true;
    return false;
}
} // namespace

//==============================================================================
CPlayerGUI::CPlayerGUI (const MInstrument* engineToShow, Listener* listenerToTell)
    : engine (engineToShow), listener (listenerToTell)
{
    // Without a listener no WidgetEvents exists: widgets then get no listeners, faders get a null
    // delegate and the keyboard state has nobody to tell.
    if (listener != nullptr)
    {
        events = std::make_unique<WidgetEvents> (*listener);
        keyboardState.addListener (events.get());
    }
    // paint fills every pixel with the instrument colour, which is what setOpaque requires.
    setOpaque (true);

    // Every error message of buildLayout goes through this function.
    showMessage = [] (const juce::String& title, const juce::String& message) { CSystemChooser::showMessageAsync (title, message); };
}

CPlayerGUI::~CPlayerGUI()
{
    // The keyboard state drops the listener before the events object and the widgets are
    // destroyed, and the children are detached before the owning arrays delete them.
    if (events != nullptr)
        keyboardState.removeListener (events.get());
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);
    clearWidgets();
}

void CPlayerGUI::buildLayout()
{
    // The temporary copy lives until the end of this statement, so the view it returns stays valid
    // for the whole build. With no engine nothing is rebuilt.
    if (engine != nullptr)
        buildLayout (CPlayerSourceCopy::of (*engine).view());
}

void CPlayerGUI::buildLayout (const CPlayerSource& source)
{
    // A key held down on a keyboard about to go would never be let go: it goes
    // up now, and its note-off goes to the listener.
    for (auto* keyboard : keyboards)
        keyboard->releaseKeysInUse();
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);
    clearWidgets();
    // Built-in images are decoded at most once per build, and only when a widget falls back to
    // them.
    builtIns = {};
    // Every build starts with the full pixel budget, within which the background and the layout's
    // images are decoded.
    pixelsLeft = wlimits::maxLayoutPixels;
    instrumentColour = juce::Colour (source.instrumentColour);

    // Parsed before the background is decoded: the parse's peak, several times
    // the layout's size, must not meet the pixels of a background of the largest size.
    const auto parsed = layout::parseLayout (source.layoutXml);

    if (source.backgroundImage != nullptr && source.backgroundImageSize > 0)
        background = layout::decodeImageWithinLimits (source.backgroundImage, source.backgroundImageSize, pixelsLeft);
    else
        background = defaultBackgroundImage();

    if (parsed.root == nullptr || ! hasTag (*parsed.root, "Player"))
    {
        // A failed parse shows the parser's error, and a root with another tag shows the no-player
        // message. Either way the widgets are gone, the size stays as it was and only the
        // background is painted.
        if (parsed.root == nullptr)
            showMessage (formatErrorTitle, parsed.error);
        else
            showMessage (noPlayerTitle, noPlayerMessage);
        repaint();
        return;
    }
    const auto& root = *parsed.root;

    const int side = wlimits::maxLayoutSide;
    // A missing size takes the default and any value is clamped: a width of 100000 becomes
    // maxLayoutSide, and a tiny one becomes minPlayerSide.
    setSize (juce::jlimit (wlimits::minPlayerSide, side, layout::readInteger (root, "width", defaultWidth)),
             juce::jlimit (wlimits::minPlayerSide, side, layout::readInteger (root, "height", defaultHeight)));
    website = layout::readText (root, "website");

    // Children are read in document order, and getImageByIndex only finds images already read, so
    // a widget placed before the Images element gets no layout image.
    for (auto* element : root.getChildIterator())
    {
        if (hasTag (*element, "Images"))
        {
            readImages (*element);
            continue;
        }
        // Unknown tags, and elements past the widget limit, create nothing and are skipped.
        if (auto* widget = createWidget (*element))
        {
            layout::applyAll (*widget, *element);
            addAndMakeVisible (widget);
        }
    }

    // A transparent instrument colour leaves the menus as they were.
    if (instrumentColour.getAlpha() != 0)
        setPopupMenuColours (instrumentColour);

    // Runs after all widgets exist, because it keeps an image only if one of them names it.
    releaseUnusedImages();
    builtIns = {};   // the widgets hold their own references
    repaint();
}

void CPlayerGUI::readImages (const juce::XmlElement& imagesElement)
{
    for (auto* imageElement : imagesElement.getChildIterator())
    {
        // Once the image limit is reached, the remaining elements are not read at all.
        if (images.size() >= wlimits::maxImagesPerLayout)
            return;

        juce::MemoryBlock bytes;
        // Text that does not decode, or that exceeds the file size limit, skips only this element.
        if (! layout::decodeMemoryBlockText (imageElement->getAllSubText(), wlimits::maxImageFileBytes, bytes))
            continue;
        auto image = layout::decodeImageWithinLimits (bytes.getData(), bytes.getSize(), pixelsLeft);
        if (! image.isValid())
            continue;
        // The element's tag name is kept as the image's path; getImageByIndex and
        // releaseUnusedImages read it back as the index.
        image.getProperties()->set (layout::key::imagePath, imageElement->getTagName());
        images.add (image);
    }
}

juce::Image CPlayerGUI::builtInImage (juce::Image BuiltInImages::*which, juce::Image (*decode)())
{
    // The pointer to member picks the cache slot, so two buttons that fall back to the default
    // share one decoded image.
    auto& image = builtIns.*which;
    if (! image.isValid())
        image = decode();
    return image;
}

int CPlayerGUI::getNumWidgets() const
{
    return keyboards.size() + labels.size() + knobs.size() + comboBoxes.size() + buttons.size() + faders.size()
           + meters.size();
}

juce::Component* CPlayerGUI::createWidget (const juce::XmlElement& element)
{
    // Checked before the tag, so once the limit is reached no element creates a widget.
    if (getNumWidgets() >= wlimits::maxWidgetsPerLayout)
        return nullptr;

    // -1, the default, selects the plain widget kinds below.
    const int index = layout::readInteger (element, layout::key::imageIndex, -1);

    if (hasTag (element, "Label"))
    {
        auto* label = labels.add (new juce::Label());
        // The listener gets only the label's own mouse events, not those of its children.
        if (events != nullptr)
            label->addMouseListener (events.get(), false);
        return label;
    }

    // Every keyboard shares the player's one keyboard state, so all of them show the same keys and
    // report through the same listener.
    if (hasTag (element, "keyboard"))
        return keyboards.add (new CPlayerKeyboard (keyboardState));

    if (hasTag (element, "knob"))
    {
        juce::Slider* knob = nullptr;
        if (index == -1)
        {
            knob = new juce::Slider();
            knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            // Continuous 0..1 with no step, the same range that reflect writes controller and
            // pitch-bend values into.
            knob->setRange (0.0, 1.0, 0.0);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        }
        else
        {
            auto* filmstripKnob = new CKnob();
            filmstripKnob->setFilmstrip (getImageByIndex (index));
            // The index property lets releaseUnusedImages keep the filmstrip in the image list.
            filmstripKnob->getProperties().set (layout::key::imageIndex, index);
            knob = filmstripKnob;
        }
        knobs.add (knob);
        if (events != nullptr)
            knob->addListener (events.get());
        return knob;
    }

    if (hasTag (element, "Combo"))
    {
        auto* comboBox = comboBoxes.add (new juce::ComboBox());
        fillComboItems (*comboBox, element);
        if (events != nullptr)
            comboBox->addListener (events.get());
        return comboBox;
    }

    if (hasTag (element, "Button"))
    {
        juce::Button* button = nullptr;
        if (index == -1)
        {
            button = new juce::TextButton();
        }
        else
        {
            auto source = getImageByIndex (index);
            if (! source.isValid())
                source = builtInImage (&BuiltInImages::button, defaultButtonImage);

            // Normal state in the left half, pressed state in the right; both
            // share the source's pixels.
            const int half = source.getWidth() / 2;
            const int height = source.getHeight();
            const auto transparent = juce::Colours::transparentBlack;
            auto* imageButton = new juce::ImageButton ("button");
            // A 101-pixel-wide source gives halves of 50 starting at x 0 and x 50, so its last
            // column is never shown. The over image is empty, and the button takes the size of the
            // normal image.
            imageButton->setImages (true, false, true,
                                    source.getClippedImage ({ 0, 0, half, height }), 1.0f, transparent,
                                    juce::Image(), 1.0f, transparent,
                                    source.getClippedImage ({ half, 0, half, height }), 1.0f, transparent,
                                    0.0f);
            imageButton->getProperties().set (layout::key::imageIndex, index);
            button = imageButton;
        }
        buttons.add (button);
        if (events != nullptr)
            button->addListener (events.get());
        return button;
    }

    if (hasTag (element, "fader"))
    {
        auto thumb = getImageByIndex (index);
        auto* fader = faders.add (new RFader());
        fader->setThumbImage (thumb.isValid() ? thumb : builtInImage (&BuiltInImages::faderThumb, defaultFaderThumb));
        fader->delegate = events.get();
        fader->getProperties().set (layout::key::imageIndex, index);
        return fader;
    }

    if (hasTag (element, "meter"))
    {
        auto image = getImageByIndex (index);
        auto* meter = meters.add (new RLevelMeter (image.isValid() ? image : builtInImage (&BuiltInImages::meter, defaultMeterImage)));
        meter->getProperties().set (layout::key::imageIndex, index);
        return meter;
    }

    if (hasTag (element, "vu"))
    {
        auto image = getImageByIndex (index);
        // Level meters and VU meters share the meters array.
        auto* meter = meters.add (new RVUMeter (image.isValid() ? image : builtInImage (&BuiltInImages::vuStrip, defaultVuFilmstrip)));
        meter->getProperties().set (layout::key::imageIndex, index);
        return meter;
    }

    return nullptr;
}

void CPlayerGUI::fillComboItems (juce::ComboBox& comboBox, const juce::XmlElement& element)
{
    // The binding goes first so the control function is a property when it is read.
    layout::applyBinding (comboBox, element);
    const auto* function = comboBox.getProperties().getVarPointer (layout::key::controlFunction);
    if (function == nullptr || ! function->isInt())
        return;

    const auto items = layout::comboItemsFor (static_cast<int> (*function));
    // Item ids start at 1 because a ComboBox treats id 0 as no selection.
    for (int i = 0; i < items.size(); ++i)
        comboBox.addItem (items[i], i + 1);
}

juce::Image CPlayerGUI::getImageByIndex (int index) const
{
    // A linear search: the first image whose path reads as the index wins. An invalid image means
    // none was found, and callers test isValid.
    for (const auto& image : images)
        if (layout::readInteger (image.getProperties()->getWithDefault (layout::key::imagePath, {}).toString()) == index)
            return image;
    return {};
}

void CPlayerGUI::releaseUnusedImages()
{
    // Unused images are collected first and removed afterwards, so the array is not changed while
    // it is iterated. Labels, combo boxes and keyboards are not asked, since they name no images.
    juce::Array<juce::Image> unused;
    for (const auto& image : images)
    {
        const int index = layout::readInteger (image.getProperties()->getWithDefault (layout::key::imagePath, {}).toString());
        if (! anyNamesImage (knobs, index) && ! anyNamesImage (buttons, index) && ! anyNamesImage (meters, index)
            && ! anyNamesImage (faders, index))
            unused.add (image);
    }
    for (const auto& image : unused)
        images.removeFirstMatchingValue (image);
}

void CPlayerGUI::clearWidgets()
{
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    images.clear();
    labels.clear();
    keyboards.clear();
    faders.clear();
    meters.clear();
}

void CPlayerGUI::setPopupMenuColours (juce::Colour colour)
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
    // contrasting (1.0f) gives full contrast, black or white, against the highlight colour.
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, colour.contrasting (1.0f));
}

void CPlayerGUI::paint (juce::Graphics& g)
{
    g.fillAll (instrumentColour);
    if (background.isValid())
        g.drawImageWithin (background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit, false);
}
