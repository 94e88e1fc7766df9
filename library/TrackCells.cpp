/*
 * Helpers for track table cells: time and tempo text that shows a dash when the value is missing,
 * a lock icon scaled to its area, and a text colour chosen from the background's brightness.
 */
#include "library/TrackCells.h"

#include "decks/Theme.h"

#include <cmath>

namespace mv
{

namespace
{
constexpr int kSecondsPerMinute = 60;
constexpr float kLockSizeShare = 0.62f;
constexpr float kBrightBackground = 0.55f;
constexpr juce::uint8 kDarkTextAlpha = 217;
} // namespace

juce::String formatTime(double seconds)
{
    // The negated test also catches NaN, so zero, negatives and NaN all show a dash.
    if (!(seconds > 0.0))
        return "-";

    // Lengths beyond any real track are still shown, never overflowed.
    const auto whole = (juce::int64)std::trunc(juce::jmin(seconds, 1.0e15));
    // 125.9 seconds truncates to 125, giving "2:05".
    return juce::String(whole / kSecondsPerMinute) + ":" +
           juce::String(whole % kSecondsPerMinute).paddedLeft('0', 2);
}

juce::String formatBpm(double bpm)
{
    if (!(bpm > 0.0))
        return "-";

    return juce::String(bpm, 2);
}

void drawLockIcon(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // The lock's size is 62% of the area's shorter side: a 20-by-16 area gives 9.92.
    const auto s = kLockSizeShare * juce::jmin(area.getWidth(), area.getHeight());
    const auto centre = area.getCentre();
    const auto bodyTop = centre.y - 0.2f * s;

    juce::Path shackle;
    shackle.addCentredArc(centre.x, bodyTop, 0.3f * s, 0.3f * s, 0.0f, -juce::MathConstants<float>::halfPi,
                          juce::MathConstants<float>::halfPi, true);

    g.setColour(colour);
    g.strokePath(shackle, juce::PathStrokeType(juce::jmax(0.16f * s, 1.0f), juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
    g.fillRoundedRectangle(centre.x - s / 2.0f, bodyTop, s, 0.72f * s, 0.14f * s);
}

juce::Colour textColourOn(juce::Colour background)
{
    const auto r = background.getFloatRed();
    const auto g = background.getFloatGreen();
    const auto b = background.getFloatBlue();
    // Weighted brightness: white gives sqrt(1.0) = 1, while pure red gives about 0.49, under 0.55,
    // so it gets white text.
    const auto brightness = std::sqrt(0.241f * r * r + 0.691f * g * g + 0.068f * b * b);

    return brightness > kBrightBackground ? Theme::black.withAlpha(kDarkTextAlpha) : Theme::white;
}

} // namespace mv
