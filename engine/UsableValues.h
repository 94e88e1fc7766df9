#pragma once

#include <cmath>

namespace mv
{

// Levels, gains and tempos that other threads store for the audio thread pass through here where
// they are read, so that a value no control can produce (not a number, an infinity, an absurd
// magnitude from a bug or a hostile source) never reaches the mix, the limiters' state or the
// play position. Audio thread; no allocation, no locks.

// Far above any gain a control gives (trim 1.5 x auto gain 4): +18 dB.
constexpr float kMaxUsableGain = 8.0f;
// Manual tempos beyond this are not music.
constexpr double kMaxUsableBpm = 1000.0;
// Far beyond any control (sync stops at 2): a larger rate, a negative one or one that is not a
// finite number can only be a corrupt value, and the deck plays at rate 1 instead.
constexpr double kMaxUsableRate = 16.0;

// The value within 0 ... maxValue; `whenUnusable` for a value that is not a number.
inline float usableWithin(float value, float maxValue, float whenUnusable) noexcept
{
    if (std::isnan(value))
        return whenUnusable;
    return value < 0.0f ? 0.0f : (value > maxValue ? maxValue : value);
}

// A gain factor within 0 ... kMaxUsableGain; `whenUnusable` for a value that is not a number.
inline float usableGain(float gain, float whenUnusable) noexcept
{
    return usableWithin(gain, kMaxUsableGain, whenUnusable);
}

// A position on a 0 ... 1 control (crossfader, blend); `whenUnusable` for a value that is not a number.
inline float usableUnit(float value, float whenUnusable) noexcept
{
    return usableWithin(value, 1.0f, whenUnusable);
}

// A tempo in BPM, or 0 (none) for anything that is not a finite tempo up to kMaxUsableBpm.
inline double usableBpm(double bpm) noexcept
{
    return bpm > 0.0 && bpm <= kMaxUsableBpm ? bpm : 0.0;
}

// A play rate, or 1 for a rate that cannot be played (see kMaxUsableRate).
inline double usableRate(double rate) noexcept
{
    return rate >= 0.0 && rate <= kMaxUsableRate ? rate : 1.0;
}

} // namespace mv
