/*
 * Stacks the two decks' waveform displays with the phase meter between them, deck letters to the
 * left and one zoom slider at the bottom. A display's seek goes out through onSeek tagged with its
 * deck. Zoom flows through setZoom from both sides: the slider sets both displays, while a
 * display's own zoom change sets both displays and moves the slider without notification, so the
 * slider's callback does not fire again.
 */
#include "decks/StackedWaveformView.h"

#include "decks/PanelBackground.h"
#include "decks/Theme.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr int kMargin = 8;
constexpr int kSliderHeight = 16;
constexpr int kGap = 4;
constexpr int kLabelColumnWidth = 16;
constexpr int kLabelHeight = 20;
constexpr int kPhaseRowHeight = 20;
constexpr int kPhaseRowInset = 2;
constexpr float kLabelFontHeight = 13.0f;

const char* const kZoomTooltip = "Waveform zoom (shared by both decks). Wheel over a waveform also zooms.";
} // namespace

StackedWaveformView::StackedWaveformView(AudioEngine& engine)
{
    for (int i = 0; i < AudioEngine::kNumDecks; ++i)
    {
        // Captured by value in the seek callback, so each display reports its own deck.
        const auto deck = (AudioEngine::DeckId)i;
        auto& display = displays[(size_t)i];
        display = std::make_unique<WaveformDisplay>(engine.getStatus(deck));
        display->onSeek = [this, deck](double seconds)
        {
            if (onSeek)
                onSeek(deck, seconds);
        };
        display->onZoomChanged = [this](double seconds) { setZoom(seconds, true); };
        addAndMakeVisible(*display);

        auto& label = deckLabels[(size_t)i];
        label.setText(i == 0 ? "A" : "B", juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setColour(juce::Label::textColourId, i == 0 ? Theme::deckA : Theme::deckB);
        label.setFont(juce::Font(kLabelFontHeight, juce::Font::bold));
        addAndMakeVisible(label);
    }

    phaseMeter = std::make_unique<PhaseMeter>(engine);
    addAndMakeVisible(*phaseMeter);

    zoomSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    zoomSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    zoomSlider.setRange(kMinSliderZoomSeconds, kMaxSliderZoomSeconds, kSliderZoomStepSeconds);
    // The default zoom sits at the slider's middle.
    zoomSlider.setSkewFactorFromMidPoint(WaveformDisplay::kDefaultZoomSeconds);
    zoomSlider.setValue(WaveformDisplay::kDefaultZoomSeconds, juce::dontSendNotification);
    zoomSlider.setTooltip(kZoomTooltip);
    zoomSlider.onValueChange = [this] { setZoom(zoomSlider.getValue(), false); };
    addAndMakeVisible(zoomSlider);

    // Gives both displays the default; the slider already shows it.
    setZoom(WaveformDisplay::kDefaultZoomSeconds, false);
}

StackedWaveformView::~StackedWaveformView() = default;

void StackedWaveformView::setTrack(int deck, TrackBuffer::Ptr track)
{
    // The unsigned cast makes a negative deck fail the same bound check as one that is too large.
    if ((unsigned)deck >= (unsigned)AudioEngine::kNumDecks)
        return;

    displays[(size_t)deck]->setTrack(std::move(track));
}

void StackedWaveformView::setCue(int deck, int index, const juce::String& label, juce::Colour colour)
{
    if ((unsigned)deck >= (unsigned)AudioEngine::kNumDecks ||
        (unsigned)index >= (unsigned)WaveformDisplay::kNumCueMarkers)
        return;

    displays[(size_t)deck]->setCue(index, label, colour);
}

void StackedWaveformView::setZoom(double seconds, bool updateSlider)
{
    // A NaN zoom reaches neither the displays nor the slider.
    if (std::isnan(seconds))
        return;

    for (auto& display : displays)
        if (display != nullptr)
            display->setZoom(seconds);

    if (updateSlider)
        zoomSlider.setValue(seconds, juce::dontSendNotification);
}

void StackedWaveformView::paint(juce::Graphics& g)
{
    // The displays and the meter repaint every frame while the decks play: the panel's gradient
    // behind their opaque backgrounds is not drawn only to be covered.
    auto exclude = [&g](const juce::Component& child, juce::RectangleList<int> covered)
    {
        covered.offsetAll(child.getPosition());
        for (const auto& r : covered)
            g.excludeClipRegion(r);
    };
    // Each child's opaque area is in its own coordinates, so it is shifted by the child's position
    // before being cut from the clip, and the gradient fills only around the children.
    for (const auto& display : displays)
        exclude(*display, display->getOpaqueArea());
    exclude(*phaseMeter, phaseMeter->getOpaqueArea());

    fillPanelBackground(g, getLocalBounds());
    drawPanelOutline(g, getLocalBounds());
}

void StackedWaveformView::resized()
{
    auto area = getLocalBounds().reduced(kMargin);

    zoomSlider.setBounds(area.removeFromBottom(kSliderHeight));
    area.removeFromBottom(kGap);

    const auto labelColumn = area.removeFromLeft(kLabelColumnWidth);
    area.removeFromLeft(kGap);

    // The displays split what the phase row leaves; the spare pixel of an odd height goes to deck
    // B, which takes the rest: 121 pixels give A 50, the row 20 and B 51.
    const int displayHeight = std::max(0, (area.getHeight() - kPhaseRowHeight) / 2);
    displays[0]->setBounds(area.removeFromTop(displayHeight));
    const auto phaseRow = area.removeFromTop(kPhaseRowHeight);
    // Inset by up to two pixels top and bottom, clamped so a row under four pixels gives zero
    // height rather than a negative one.
    phaseMeter->setBounds(phaseRow.withTrimmedTop(std::min(kPhaseRowInset, phaseRow.getHeight()))
                              .withHeight(std::max(0, phaseRow.getHeight() - 2 * kPhaseRowInset)));
    displays[1]->setBounds(area);

    for (size_t i = 0; i < deckLabels.size(); ++i)
    {
        // Set after the displays so each label centres on its display's final vertical middle.
        const auto& d = displays[i]->getBounds();
        deckLabels[i].setBounds(labelColumn.getX(), d.getY() + d.getHeight() / 2 - kLabelHeight / 2,
                                labelColumn.getWidth(), kLabelHeight);
    }
}

} // namespace mv
