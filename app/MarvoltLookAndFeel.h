#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// The window's dark look: the framework's V4 dark scheme with the program's colours, and its own
// drawing of text buttons (gradient body, LED state, arrow glyphs), faders (cap, optional
// centre-marked rail), knobs (arc around a shaded body) and alert boxes (the icon kept inside
// the box). Message thread only.
class MarvoltLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MarvoltLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;

    // The colour of a rail-style fader's rail, made from the slider's background colour: light
    // enough to stand out from the panels it lies on.
    static juce::Colour railColourFor(juce::Colour sliderBackground) noexcept;

    // Where drawAlertBox puts the alert's icon in an alert window of `alertBounds`: within the
    // column left of the text and above the buttons.
    static juce::Rectangle<float> alertIconArea(juce::Rectangle<int> alertBounds, int buttonHeight) noexcept;

    // The rail width and cap rectangle a linear slider is drawn with; shared by the drawing and
    // the tests.
    struct FaderGeometry
    {
        float railWidth = 0.0f;
        juce::Rectangle<float> cap;
    };
    static FaderGeometry faderGeometry(float x, float y, float width, float height, float sliderPos,
                                       bool vertical, bool rail) noexcept;

    // Where drawButtonText puts a text button's text (before the pressed shift) and in which font.
    struct ButtonTextLayout
    {
        juce::Font font;
        juce::Rectangle<int> area;
    };
    static ButtonTextLayout layOutButtonText(const juce::TextButton& button);

private:
    void drawFaderThumb(juce::Graphics& g, juce::Rectangle<float> area, const juce::Slider& slider);
    void drawValueBubble(juce::Graphics& g, int x, int y, int width, int height, juce::Slider& slider);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MarvoltLookAndFeel)
};

} // namespace mv
