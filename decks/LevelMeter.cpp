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
} // namespace

LevelMeter::LevelMeter(const DeckStatus& statusToShow) : status(statusToShow)
{
    startTimer(kTimerIntervalMs);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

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

    repaint();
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
