#pragma once

namespace mv
{

// The sample rates the analysers work at. Below 8 kHz the band and K-weighting filters would
// sit above the Nyquist frequency; above 768 kHz no real audio file exists, and a rate read from
// a damaged header must not size the loudness window or the tempo lags. NaN fails both tests.
inline constexpr double kMinAnalysisSampleRateHz = 8000.0;
inline constexpr double kMaxAnalysisSampleRateHz = 768000.0;

inline bool isAnalysableSampleRate(double sampleRateHz) noexcept
{
    return sampleRateHz >= kMinAnalysisSampleRateHz && sampleRateHz <= kMaxAnalysisSampleRateHz;
}

} // namespace mv
