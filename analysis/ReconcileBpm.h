#pragma once

namespace mv
{

// The tempo to keep when a detected tempo meets the tag's: the tag decides the precision and the
// detection the octave. The tag's tempo, its double or its half wins when it lies within
// toleranceRatio of the detection (relative to the larger of the two); a missing value (<= 0)
// on either side yields the other.
double reconcileBpm(double detectedBpm, double tagBpm, double toleranceRatio);

// Every caller reconciles within 2 %.
constexpr double kBpmReconcileTolerance = 0.02;

} // namespace mv
