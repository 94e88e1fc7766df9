#include "engine/CatmullRom.h"
#include "support/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The spline reproduces a parabola through four equally spaced points exactly; a cubic it does
// not, and its values there show the spline's own shape.
float parabola(float x)
{
    return 0.3f * x * x - 0.5f * x + 0.125f;
}
} // namespace

TEST(CatmullRom, ValuesAtFractionalPositions)
{
    struct Case
    {
        const char* what;
        float xm1, x0, x1, x2, t, expected;
    };

    const Case cases[] = {
        {"constant", 0.7f, 0.7f, 0.7f, 0.7f, 0.37f, 0.7f},
        {"ramp, start", -1.0f, 0.0f, 1.0f, 2.0f, 0.0f, 0.0f},
        {"ramp, quarter", -1.0f, 0.0f, 1.0f, 2.0f, 0.25f, 0.25f},
        {"ramp, half", -1.0f, 0.0f, 1.0f, 2.0f, 0.5f, 0.5f},
        {"ramp, end", -1.0f, 0.0f, 1.0f, 2.0f, 1.0f, 1.0f},
        {"falling ramp", 3.0f, 1.0f, -1.0f, -3.0f, 0.75f, -0.5f},
        {"parabola, quarter", parabola(-1.0f), parabola(0.0f), parabola(1.0f), parabola(2.0f), 0.25f,
         parabola(0.25f)},
        {"parabola, 0.6", parabola(-1.0f), parabola(0.0f), parabola(1.0f), parabola(2.0f), 0.6f,
         parabola(0.6f)},
        // x^3 through -1, 0, 1, 8: the spline gives t - 3t^2 + 3t^3.
        {"cubic, half", -1.0f, 0.0f, 1.0f, 8.0f, 0.5f, 0.125f},
        {"cubic, quarter", -1.0f, 0.0f, 1.0f, 8.0f, 0.25f, 0.109375f},
        {"cubic, three quarters", -1.0f, 0.0f, 1.0f, 8.0f, 0.75f, 0.328125f},
        // A flat top between two zeros: the spline overshoots to 1.125 at the centre, symmetrically.
        {"peak, half", 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 1.125f},
        {"peak, quarter", 0.0f, 1.0f, 1.0f, 0.0f, 0.25f, 1.09375f},
        {"peak, three quarters", 0.0f, 1.0f, 1.0f, 0.0f, 0.75f, 1.09375f},
        {"step, quarter", 0.0f, 0.0f, 1.0f, 1.0f, 0.25f, 0.203125f},
        {"step, half", 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f},
    };

    for (const auto& c : cases)
        EXPECT_NEAR(mv::catmullRom(c.xm1, c.x0, c.x1, c.x2, c.t), c.expected, 1e-6f) << c.what;
}

TEST(CatmullRom, VarispeedReadsTheSplineBetweenFrames)
{
    // At half speed the deck reads every frame and every half frame of a curve. Beside it, a deck
    // at normal speed plays the spline's values at those positions as its frames: through the
    // same filters, the two must sound the same.
    constexpr double kRate = 44100.0;
    constexpr int kStartFrame = 4410;
    const auto curve = [](int frame) { return (float)(0.4 * std::sin(frame * 0.01) + 1e-9 * frame * frame); };

    mv::test::DeckRig halfSpeed, reference;
    halfSpeed.controls.tempo.store(0.5);
    halfSpeed.deck.prepare({kRate, 512, 2});
    halfSpeed.load(mv::test::makeTrack(kRate, 20000, 120.0, 0.0, [&](int i) { return curve(i); }));
    reference.load(mv::test::makeTrack(kRate, 20000, 120.0, 0.0,
                                       [&](int i)
                                       {
                                           // The spline between the frames of the sampled curve.
                                           const int f = kStartFrame + i / 2;
                                           const float t = (i % 2) * 0.5f;
                                           return mv::catmullRom(curve(f - 1), curve(f), curve(f + 1),
                                                                 curve(f + 2), t);
                                       }));

    for (auto* r : {&halfSpeed, &reference})
    {
        r->controls.quantise.store(false);
        r->controls.snap.store(false);
        r->render(512);
    }

    halfSpeed.send(mv::DeckCommand::seek, 0, kStartFrame / kRate);
    halfSpeed.send(mv::DeckCommand::play);
    reference.send(mv::DeckCommand::play);

    const auto out = halfSpeed.renderJoined(4096, {512});
    const auto expected = reference.renderJoined(4096, {512});
    ASSERT_GT(expected.getMagnitude(0, 0, 4096), 0.1f);
    for (int j = 0; j < 4096; ++j)
        ASSERT_NEAR(out.getSample(0, j), expected.getSample(0, j), 1e-6f) << j;
}
