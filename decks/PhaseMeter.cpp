/*
 * Measures how far the non-master deck's beats lie from the tempo master's and draws that as a bar
 * and marker on a scale. Each timer tick calls updatePhase, which reads both decks' status from
 * the engine into offsetBeats, valid and otherDeckName. timerCallback then compares that working
 * reading with the shown one, invalidates only the regions that changed, and only then copies it
 * across. paint draws the shown fields alone, so a partial repaint matches what is already on
 * screen.
 */
#include "decks/PhaseMeter.h"

#include "decks/Theme.h"

#include <algorithm>
#include <cmath>

namespace mv
{

namespace
{
const juce::Colour kBackground{0xff0d1015};
const juce::Colour kAligned{0xff5be08a};
const juce::Colour kClose{0xffffc94d};
const juce::Colour kOff{0xffff5e5e};

constexpr float kBackgroundCorner = 3.0f;
constexpr juce::uint8 kEndLineAlpha = 0x1a;
constexpr float kCentreLineAlpha = 0.35f;
constexpr float kIdleTextAlpha = 0.5f;
constexpr float kIdleFontHeight = 10.0f;
constexpr float kBarAlpha = 0.35f;
constexpr float kMarkerWidth = 3.0f;
constexpr float kTextFontHeight = 9.5f;
constexpr int kTextLeft = 7;
constexpr int kTextMargin = 12;
constexpr int kOffsetDecimals = 3;
// Pixels either side of the moved marker and of the text that a tick repaints with them.
constexpr int kMovedMarginPixels = 2;

const char* const kIdleText = "phase - both decks must be playing";
} // namespace

PhaseMeter::PhaseMeter(AudioEngine& engineToWatch) : engine(engineToWatch) {}

PhaseMeter::~PhaseMeter() = default;

double PhaseMeter::beatPhase(double positionSeconds, double gridOffsetSeconds, double bpm)
{
    // fmod keeps the dividend's sign, so a position before the grid offset gives a negative
    // fraction that the next step folds up: 0.25 s before the grid at 120 bpm is -0.5 beat, then
    // 0.5.
    double phase = std::fmod((positionSeconds - gridOffsetSeconds) / (60.0 / bpm), 1.0);
    if (phase < 0.0)
        phase += 1.0;
    return phase;
}

double PhaseMeter::wrapOffset(double otherPhase, double masterPhase)
{
    // Takes the shorter way round the beat: other 0.9 and master 0.1 give 0.8, which becomes -0.2,
    // so the deck reads 0.2 behind rather than 0.8 ahead.
    double offset = otherPhase - masterPhase;
    if (offset > 0.5)
        offset -= 1.0;
    if (offset < -0.5)
        offset += 1.0;
    return offset;
}

juce::Colour PhaseMeter::colourFor(double offset)
{
    // The sign is dropped, so ahead and behind colour alike; the tests are strict, so exactly 0.02
    // is already yellow.
    const float distance = std::abs((float)offset);
    if (distance < kAlignedBeats)
        return kAligned;
    if (distance < kCloseBeats)
        return kClose;
    return kOff;
}

juce::String PhaseMeter::describe(const juce::String& deckName, double offset)
{
    // Zero counts as ahead, and the magnitude has three decimals, so 0.0123 prints as 0.012.
    return deckName + (offset >= 0.0 ? "  ahead " : "  behind ") +
           juce::String(std::abs(offset), kOffsetDecimals);
}

void PhaseMeter::updatePhase()
{
    // Cleared first so every early return leaves the meter invalid, while offsetBeats and
    // otherDeckName keep their last values.
    valid = false;

    const int master = engine.masterDeck.load();
    // Any masterDeck other than deckA is treated as deckB, so the two ids always differ.
    const auto masterId = master == AudioEngine::deckA ? AudioEngine::deckA : AudioEngine::deckB;
    const auto otherId = master == AudioEngine::deckA ? AudioEngine::deckB : AudioEngine::deckA;
    const auto& masterStatus = engine.getStatus(masterId);
    const auto& otherStatus = engine.getStatus(otherId);

    const double masterBpm = masterStatus.bpm.load();
    const double otherBpm = otherStatus.bpm.load();

    // Written as !(x > 0.0) so that a NaN tempo fails as well as zero or a negative one.
    if (!(masterBpm > 0.0) || !(otherBpm > 0.0) || !masterStatus.playing.load() ||
        !otherStatus.playing.load())
        return;

    const double offset =
        wrapOffset(beatPhase(otherStatus.positionSeconds.load(), otherStatus.gridOffset.load(), otherBpm),
                   beatPhase(masterStatus.positionSeconds.load(), masterStatus.gridOffset.load(), masterBpm));

    // A tempo or position that is not a finite number has no phase to show.
    if (!std::isfinite(offset))
        return;

    offsetBeats = offset;
    otherDeckName = master != AudioEngine::deckA ? "A" : "B";
    valid = true;
}

void PhaseMeter::timerCallback()
{
    updatePhase();

    // Switching between valid and invalid swaps the whole picture, idle text against bar and
    // centre line, so the full meter is repainted.
    if (valid != shownValid)
    {
        shownValid = valid;
        shownOffsetBeats = offsetBeats;
        shownDeckName = otherDeckName;
        repaint();
        return;
    }

    // A move of at most kRepaintThresholdBeats with the same deck is not shown, so the display can
    // lag the working reading by that much.
    if (!valid || (std::abs(offsetBeats - shownOffsetBeats) <= kRepaintThresholdBeats &&
                   otherDeckName == shownDeckName))
        return;

    // The bar runs from the centre to the marker, so the old and the new drawing both lie
    // between the centre and the farther of the two markers.
    const float centre = centreX();
    const float oldX = xFor(shownOffsetBeats), newX = xFor(offsetBeats);
    // Width 202 gives centre 101; shown 0.1 is at 121 and new -0.05 at 91, so left 89.5, right
    // 122.5, and the repaint runs from x 87, 38 pixels wide.
    const float left = std::min({centre, oldX, newX}) - kMarkerWidth / 2.0f;
    const float right = std::max({centre, oldX, newX}) + kMarkerWidth / 2.0f;
    const int x = (int)std::floor(left) - kMovedMarginPixels;
    repaint(x, 0, (int)std::ceil(right) + kMovedMarginPixels - x, getHeight());

    // Both text boxes are invalidated because old and new readings can differ in width.
    if (describe(shownDeckName, shownOffsetBeats) != describe(otherDeckName, offsetBeats))
    {
        repaint(textAreaFor(shownDeckName, shownOffsetBeats));
        repaint(textAreaFor(otherDeckName, offsetBeats));
    }

    // The shown reading catches up only now, after its old values located the regions to clear.
    shownOffsetBeats = offsetBeats;
    shownDeckName = otherDeckName;
}

juce::RectangleList<int> PhaseMeter::getOpaqueArea() const
{
    // A pixel in from the scale's edges, where its anti-aliasing may leave a trace of what lies
    // behind.
    const auto scale = getLocalBounds().reduced(2);
    const auto corner = (int)std::ceil(kBackgroundCorner);
    juce::RectangleList<int> area(scale.reduced(corner, 0));
    area.add(scale.reduced(0, corner));
    return area;
}

float PhaseMeter::centreX() const noexcept
{
    // The scale spans width - 2 pixels from x = 1; paint's c and f use the same sums, so repaint
    // regions match the drawing.
    return (float)std::max(0, getWidth() - 2) * 0.5f + 1.0f;
}

float PhaseMeter::xFor(double offset) const noexcept
{
    // One beat spans the scale's full width, so the wrapped range of ±0.5 reaches its two ends.
    return centreX() + (float)offset * (float)std::max(0, getWidth() - 2);
}

juce::Rectangle<int> PhaseMeter::textAreaFor(const juce::String& deckName, double offset) const
{
    const int width =
        (int)std::ceil(juce::Font(kTextFontHeight).getStringWidthFloat(describe(deckName, offset)));
    // Only as wide as the measured text plus the margin each side, matching its left-justified
    // drawing at kTextLeft.
    return {kTextLeft - kMovedMarginPixels, 0, width + 2 * kMovedMarginPixels, getHeight()};
}

void PhaseMeter::paint(juce::Graphics& g)
{
    const int c = std::max(0, getWidth() - 2);
    const int d = std::max(0, getHeight() - 2);
    const float f = (float)c * 0.5f + 1.0f;
    const juce::Rectangle<int> scale(1, 1, c, d);

    g.setColour(kBackground);
    g.fillRoundedRectangle(scale.toFloat(), kBackgroundCorner);

    if (d > 0)
    {
        auto line = [&](float x, juce::Colour colour)
        {
            g.setColour(colour);
            g.fillRect(juce::roundToInt(x), 1, 1, d);
        };
        line(1.0f, Theme::white.withAlpha(kEndLineAlpha));
        line((float)c + 1.0f, Theme::white.withAlpha(kEndLineAlpha));

        // The idle text sits across the centre, where the line would strike it through.
        if (shownValid)
            line(f, Theme::white.withAlpha(kCentreLineAlpha));
    }

    if (!shownValid)
    {
        g.setColour(Theme::textDim.withAlpha(kIdleTextAlpha));
        g.setFont(juce::Font(kIdleFontHeight));
        g.drawText(kIdleText, scale, juce::Justification::centred);
        return;
    }

    const auto colour = colourFor(shownOffsetBeats);
    const float x = f + (float)shownOffsetBeats * (float)c;

    g.setColour(colour.withAlpha(kBarAlpha));
    // The translucent bar runs from the centre to the marker, two pixels in from the scale's top
    // and bottom.
    g.fillRect(
        juce::Rectangle<float>(std::min(x, f), 3.0f, std::abs(x - f), std::max(0.0f, (float)d - 4.0f)));
    g.setColour(colour);
    g.fillRect(juce::Rectangle<float>(x - kMarkerWidth / 2.0f, 1.0f, kMarkerWidth, (float)d));

    g.setColour(Theme::textDim);
    g.setFont(juce::Font(kTextFontHeight));
    g.drawText(describe(shownDeckName, shownOffsetBeats),
               juce::Rectangle<int>(kTextLeft, 1, std::max(0, c - kTextMargin), d),
               juce::Justification::centredLeft);
}

} // namespace mv
