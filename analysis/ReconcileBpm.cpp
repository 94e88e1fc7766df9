/*
 * Tries the tag's tempo before its double and its half, so the first candidate within tolerance
 * wins.
 */
#include "analysis/ReconcileBpm.h"

#include <algorithm>
#include <cmath>

namespace mv
{

double reconcileBpm(double detectedBpm, double tagBpm, double toleranceRatio)
{
    // The negated test also treats NaN as missing.
    if (!(tagBpm > 0.0))
        return detectedBpm;

    if (!(detectedBpm > 0.0))
        return tagBpm;

    // Detected 63.5 against tag 128: only 64 lies within 0.02 × 64 = 1.28, so 64 is returned.
    for (const double candidate : {tagBpm, tagBpm * 2.0, tagBpm * 0.5})
        if (std::abs(detectedBpm - candidate) <= toleranceRatio * std::max(candidate, detectedBpm))
            return candidate;

    return detectedBpm;
}

} // namespace mv
