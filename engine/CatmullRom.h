#pragma once

namespace mv
{

// The 4-point Catmull-Rom spline through xm1, x0, x1, x2 at fraction t of the way from x0 to
// x1. The deck's varispeed read and the key-lock grains use this one spline, so switching key
// lock on or off never changes how the track is interpolated.
inline float catmullRom(float xm1, float x0, float x1, float x2, float t) noexcept
{
    return x0 + t * (0.5f * (x1 - xm1) + t * ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) +
                                              t * 0.5f * (3.0f * x0 - xm1 - 3.0f * x1 + x2)));
}

} // namespace mv
