#include "decks/LevelMeter.h"

#include "decks/Theme.h"

#include <cmath>

namespace mv
{

namespace
{
const juce::Colour kGreen{0xff32cd32};
const juce::Colour kGold{0xffffd700};
const juce::Colour kRed{0xffff0000};
constexpr juce::uint8 kBackgroundAlpha = 0x8c;
constexpr float kBackgroundCorner = 2.0f;
constexpr float kPeakLineHeight = 2.0f;
// Edges move in steps of a 256th of a pixel: a smaller move changes no pixel.
constexpr float kSmallestVisibleMove = 1.0f / 256.0f;
// Rows either side of a moved edge that are repainted with it, for its anti-aliasing.
constexpr int kEdgeMarginRows = 1;
// The bar's segments above full scale are cut this far above the component's top.
constexpr float kHighestSegmentTop = -1.0f;

float heightOf(const juce::Component& c) noexcept
{
    return (float)std::max(0, c.getHeight() - 2);
}
} // namespace

LevelMeter::LevelMeter(const DeckStatus& statusToShow) : status(statusToShow) {}

LevelMeter::~LevelMeter() = default;

void LevelMeter::timerCallback()
{
    float x = status.level.load();
    // A broken block (NaN or infinity) would otherwise freeze the bar and the peak at the top.
    if (!std::isfinite(x))
        x = 0.0f;

    level = std::max(level * kReleasePerTick, x);

    if (x >= peak)
    {
        peak = x;
        holdTicks = kPeakHoldTicks;
    }
    else if (--holdTicks <= 0)
    {
        peak = std::max(0.0f, peak * kPeakFallPerTick);
    }

    repaintWhatMoved();
}

float LevelMeter::barTopFor(float v) const noexcept
{
    const float h = heightOf(*this);
    return std::max(h + 1.0f - h * std::max(v, 0.0f), kHighestSegmentTop);
}

float LevelMeter::peakLineFor(float p) const noexcept
{
    const float h = heightOf(*this);
    return h + 1.0f - h * juce::jlimit(0.0f, 1.0f, p) - 1.0f;
}

void LevelMeter::repaintWhatMoved()
{
    auto rows = [this](float top, float bottom)
    {
        const int y = (int)std::floor(top) - kEdgeMarginRows;
        const int y2 = (int)std::ceil(bottom) + kEdgeMarginRows;
        repaint(0, y, getWidth(), y2 - y);
    };

    const float oldTop = barTopFor(shownLevel), newTop = barTopFor(level);
    if (std::abs(newTop - oldTop) >= kSmallestVisibleMove)
    {
        rows(std::min(oldTop, newTop), std::max(oldTop, newTop));
        shownLevel = level;
    }

    const float oldLine = peakLineFor(shownPeak), newLine = peakLineFor(peak);
    if (std::abs(newLine - oldLine) >= kSmallestVisibleMove || (peak > kRedFrom) != (shownPeak > kRedFrom))
    {
        rows(oldLine, oldLine + kPeakLineHeight);
        rows(newLine, newLine + kPeakLineHeight);
        shownPeak = peak;
    }
}

void LevelMeter::paint(juce::Graphics& g)
{
    const float w = (float)std::max(0, getWidth() - 2);
    const float h = (float)std::max(0, getHeight() - 2);
    const float bottom = h + 1.0f;
    const float v = level;

    g.setColour(Theme::black.withAlpha(kBackgroundAlpha));
    g.fillRoundedRectangle(1.0f, 1.0f, w, h, kBackgroundCorner);

    const float g1 = juce::jlimit(0.0f, 1.0f, v);
    g.setColour(kGreen);
    g.fillRect(juce::Rectangle<float>(1.0f, bottom - h * g1, w, h * g1));

    // The segments above full scale run past the bar's top; the component clips them, so they
    // are cut at the component's edge here only to keep the numbers finite.
    auto segment = [&](float from, juce::Colour colour)
    {
        const float top = std::max(bottom - h * v, -1.0f);
        const float lower = bottom - h * from;
        g.setColour(colour);
        g.fillRect(juce::Rectangle<float>(1.0f, top, w, std::max(0.0f, lower - top)));
    };

    if (v > kGoldFrom)
        segment(kGoldFrom, kGold);
    if (v > kRedFrom)
        segment(kRedFrom, kRed);

    const float p = juce::jlimit(0.0f, 1.0f, peak);
    g.setColour(peak > kRedFrom ? kRed : Theme::white);
    g.fillRect(juce::Rectangle<float>(1.0f, bottom - h * p - 1.0f, w, kPeakLineHeight));
}

} // namespace mv
