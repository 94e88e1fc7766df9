/*
 * Synthesises a stereo test song from a SongSpec: a looped chord progression, drums, a bass line,
 * a chord part and an optional lead, each rendered into its own buffer by one Synth. The Synth's
 * seeded random source also makes every arrangement choice, in a fixed order, so the same spec
 * gives the same audio. makeSong lays bars out from the first downbeat and may first play drums in
 * a pickup bar. It then mixes the parts with per-part gains, adds optional reverb on the chords
 * and lead, and normalises the peak. The result also reports the beat length and the time of the
 * first downbeat.
 */
#include "support/GeneratedSong.h"

#include <cmath>
#include <map>
#include <vector>

namespace mv::test
{

namespace
{

constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
// The number of sixteenth steps in a four-beat bar; makeSong derives its own stepsPerBar for
// three-beat bars.
constexpr int kStepsPerBar = 16;
constexpr int kStepsPerBeat = 4;
constexpr int kBarsPerProgression = 8;
// The length of the sine and wavetable cycle. Wavetables get one extra sample so that
// interpolation at the top index can read one past it.
constexpr int kTableSize = 2048;

struct Chord
{
    int rootSemitones; // above the tonic
    bool minor;
};

// Eight bars each; every progression returns to the tonic at its end, so the loop states the key.
const std::vector<std::vector<Chord>>& progressions(bool minor)
{
    // Each inner vector holds one chord per bar, and makeSong indexes it by bar modulo
    // kBarsPerProgression, so every entry must hold eight chords.
    static const std::vector<std::vector<Chord>> major{
        {{0, false}, {7, false}, {9, true}, {5, false}, {0, false}, {7, false}, {5, false}, {0, false}},
        {{0, false}, {5, false}, {7, false}, {0, false}, {0, false}, {5, false}, {7, false}, {0, false}},
        {{0, false}, {9, true}, {5, false}, {7, false}, {0, false}, {9, true}, {7, false}, {0, false}},
        {{0, false}, {2, true}, {7, false}, {0, false}, {5, false}, {7, false}, {0, false}, {0, false}},
        {{0, false}, {5, false}, {9, true}, {7, false}, {0, false}, {5, false}, {7, false}, {0, false}},
    };
    // Natural minor (Aeolian) except where a major V brings the leading tone.
    static const std::vector<std::vector<Chord>> minorKeys{
        {{0, true}, {8, false}, {3, false}, {10, false}, {0, true}, {8, false}, {10, false}, {0, true}},
        {{0, true}, {5, true}, {7, true}, {0, true}, {0, true}, {5, true}, {7, true}, {0, true}},
        {{0, true}, {10, false}, {8, false}, {10, false}, {0, true}, {10, false}, {8, false}, {0, true}},
        {{0, true}, {5, true}, {7, false}, {0, true}, {0, true}, {8, false}, {5, true}, {7, false}},
        {{0, true}, {8, false}, {5, true}, {7, true}, {0, true}, {8, false}, {7, true}, {0, true}},
    };
    return minor ? minorKeys : major;
}

// Semitone offsets of the seven scale degrees above the tonic; the lead moves through these by
// degree index.
const std::vector<int>& scale(bool minor)
{
    static const std::vector<int> major{0, 2, 4, 5, 7, 9, 11};
    static const std::vector<int> naturalMinor{0, 2, 3, 5, 7, 8, 10};
    return minor ? naturalMinor : major;
}

// Converts decibels to linear amplitude; for example, -6 dB gives about 0.501 and -12 dB about
// 0.251.
double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

struct Note
{
    double startSeconds;
    double lengthSeconds;
    double midiPitch;
    float velocity;
    float pan; // -1 left .. +1 right
};

struct Instrument
{
    Timbre timbre;
    double brightness;    // low-pass corner as a multiple of the note's fundamental
    double attackSeconds; // linear rise
    double releaseSeconds;
    double unisonCents; // saw: the second voice's detune
};

// Equal-power pan gains for the left and right channel.
std::pair<double, double> panGains(float pan)
{
    // Pan -1 maps to angle 0 (gains 1 and 0), pan 0 to pi/4 (both about 0.707), and pan +1 to pi/2
    // (0 and 1). The squared gains always sum to 1.
    const double angle = (pan + 1.0) * juce::MathConstants<double>::pi / 4.0;
    return {std::cos(angle), std::sin(angle)};
}

// exp(-t / seconds) advanced one sample at a time.
struct Decay
{
    // The factor shrinks the value by e once every `seconds`; for example, 0.1 s at 48 kHz gives
    // exp(-1/4800), about 0.99979 per sample.
    Decay(double seconds, double sampleRate) : factor(std::exp(-1.0 / (seconds * sampleRate))) {}
    double next()
    {
        // Returns the value before decaying it, so the first call yields exactly 1.
        const double now = value;
        value *= factor;
        return now;
    }
    double factor, value = 1.0;
};

// Renders notes and drum hits additively into stereo buffers. It owns the random source that every
// render draws noise and phases from, one shared sine cycle, and a cache of band-limited
// wavetables.
class Synth
{
public:
    Synth(double rate, double tuningCents, juce::int64 seed)
        : sampleRate(rate), cents(tuningCents), random(seed)
    {
        // One sine cycle with no wrap sample; the (h * i) modulo index in tableFor keeps every
        // read inside it.
        sine.resize(kTableSize);
        for (int i = 0; i < kTableSize; ++i)
            sine[(size_t)i] = (float)std::sin(kTwoPi * i / kTableSize);
    }

    double frequencyOf(double midiPitch) const
    {
        // Equal temperament from 440 Hz at MIDI 69, shifted by the tuning offset. For example,
        // pitch 60 at 0 cents gives about 261.63 Hz, and +100 cents raises every note by a
        // semitone.
        return 440.0 * std::pow(2.0, (midiPitch - 69.0 + cents / 100.0) / 12.0);
    }

    // Lets makeSong draw its arrangement choices from the same sequence as the noise and phases,
    // so everything hangs on the one seed.
    juce::Random& rng() { return random; }

    void renderNote(juce::AudioBuffer<float>& out, const Note& note, const Instrument& instrument)
    {
        // Piano notes come from a bank of decaying resonators; every other timbre reads a
        // wavetable.
        if (instrument.timbre == Timbre::piano)
            renderPiano(out, note, instrument);
        else
            renderTable(out, note, instrument);
    }

    void renderKick(juce::AudioBuffer<float>& out, double startSeconds, float velocity, double endHz)
    {
        // The pitch sweeps from 150 Hz down to endHz. The sweep factor starts at 1 and falls by e
        // every 35 ms, the body fades over 0.28 s, and the hit lasts 0.45 s.
        constexpr double kStartHz = 150.0, kSweepSeconds = 0.035, kDecaySeconds = 0.28, kLength = 0.45;
        double phase = 0.0;
        Decay sweep(kSweepSeconds, sampleRate), body(kDecaySeconds, sampleRate), click(0.002, sampleRate);
        forEachSample(
            out, startSeconds, kLength,
            [&](double)
            {
                // At t = 0 the frequency is exactly kStartHz, and it approaches endHz as the sweep
                // decays.
                const double frequency = endHz + (kStartHz - endHz) * sweep.next();
                phase += frequency / sampleRate;
                // The click's noise stops once its envelope falls below 1e-4, about 18 ms at 2 ms
                // per e-fold. From then on it also stops drawing random numbers.
                const double clickValue = click.value > 1e-4 ? 0.3 * noise() * click.next() : 0.0;
                return velocity * (std::sin(kTwoPi * phase) * body.next() + clickValue);
            },
            0.0f);
    }

    void renderSnare(juce::AudioBuffer<float>& out, double startSeconds, float velocity)
    {
        // Two drum-head modes and the wires: noise through a broad resonance around 2.5 kHz plus
        // some of it unfiltered, so the snare sounds from 200 Hz up to the hats.
        const double r = 0.9, w = kTwoPi * 2500.0 / sampleRate;
        double y1 = 0.0, y2 = 0.0;
        Decay body(0.06, sampleRate), wires(0.15, sampleRate);
        forEachSample(
            out, startSeconds, 0.35,
            [&](double t)
            {
                const double white = noise();
                // A two-pole resonator, y[n] = x[n] + 2r cos(w) y[n-1] - r^2 y[n-2]. With r = 0.9
                // the poles sit inside the unit circle and the peak stays broad.
                const double y = white + 2.0 * r * std::cos(w) * y1 - r * r * y2;
                y2 = y1;
                y1 = y;
                const double head = 0.5 * std::sin(kTwoPi * 185.0 * t) + 0.3 * std::sin(kTwoPi * 330.0 * t);
                return velocity * (head * body.next() + (0.08 * y + 0.25 * white) * wires.next());
            },
            -0.05f);
    }

    void renderClap(juce::AudioBuffer<float>& out, double startSeconds, float velocity)
    {
        // A two-pole resonator around 1.2 kHz colours the noise; three quick bursts then a tail.
        const double r = 0.97, w = kTwoPi * 1200.0 / sampleRate;
        double y1 = 0.0, y2 = 0.0;
        Decay tail(0.09, sampleRate);
        Decay bursts[3] = {{0.006, sampleRate}, {0.006, sampleRate}, {0.006, sampleRate}};
        forEachSample(
            out, startSeconds, 0.35,
            [&](double t)
            {
                // Bursts start at 0, 11 and 22 ms, and each Decay only advances once its burst has
                // begun, so each starts at full level. The tail joins after 22 ms.
                double envelope = t > 0.022 ? tail.next() : 0.0;
                for (int b = 0; b < 3; ++b)
                    if (t >= 0.011 * b)
                        envelope += bursts[b].next();
                const double y = noise() + 2.0 * r * std::cos(w) * y1 - r * r * y2;
                y2 = y1;
                y1 = y;
                return velocity * 0.12 * y * envelope;
            },
            0.05f);
    }

    // A hand drum: a sine that drops a little in pitch as it dies away, with a short slap of noise.
    void renderConga(juce::AudioBuffer<float>& out, double startSeconds, float velocity, double pitchHz)
    {
        double phase = 0.0;
        Decay body(0.09, sampleRate), bend(0.02, sampleRate), slap(0.004, sampleRate);
        forEachSample(
            out, startSeconds, 0.3,
            [&](double)
            {
                // The frequency starts 30 % above pitchHz and settles onto it as the bend decays
                // with a 20 ms time constant.
                phase += pitchHz * (1.0 + 0.3 * bend.next()) / sampleRate;
                return velocity * 0.5 *
                       (std::sin(kTwoPi * phase) * body.next() + 0.4 * noise() * slap.next());
            },
            -0.4f);
    }

    void renderHat(juce::AudioBuffer<float>& out, double startSeconds, float velocity, bool open)
    {
        // Open hats decay over 0.22 s instead of 0.03 s and last 0.5 s instead of 0.1 s.
        Decay decay(open ? 0.22 : 0.03, sampleRate);
        double a = 0.0, b = 0.0;
        forEachSample(
            out, startSeconds, open ? 0.5 : 0.1,
            [&](double)
            {
                // Two first differences push the noise up to where hats live.
                const double white = noise();
                const double once = white - a;
                a = white;
                const double twice = once - b;
                b = once;
                return velocity * 0.25 * twice * decay.next();
            },
            0.3f);
    }

private:
    // Uniform white noise in [-1, 1).
    double noise() { return 2.0 * random.nextDouble() - 1.0; }

    template <typename Fn>
    void forEachSample(juce::AudioBuffer<float>& out, double startSeconds, double lengthSeconds, Fn&& value,
                       float pan)
    {
        // The start is rounded up to a whole sample so a sound never begins early; the sample
        // count truncates.
        const auto first = (juce::int64)std::ceil(startSeconds * sampleRate);
        const auto count = (juce::int64)(lengthSeconds * sampleRate);
        const auto [left, right] = panGains(pan);
        float* l = out.getWritePointer(0);
        float* r = out.getWritePointer(1);
        // Samples before the start of the buffer are computed (the decays advance) but dropped.
        for (juce::int64 i = first; i < first + count && i < out.getNumSamples(); ++i)
        {
            // The value function receives the time since the sound's start. For example, at 48 kHz
            // a start of 1.00001 s gives first = 48001 and a first t of about 0.0000108 s.
            const double v = value((double)i / sampleRate - startSeconds);
            if (i >= 0)
            {
                l[i] += (float)(v * left);
                r[i] += (float)(v * right);
            }
        }
    }

    // One period of the timbre with as many partials as fit under the limit, built from the sine
    // table (partial h of sample i is sine[h * i mod size]).
    const std::vector<float>& tableFor(Timbre timbre, int numPartials)
    {
        // operator[] inserts an empty vector on first use, and the emptiness check tells that
        // fresh entry from a table already built.
        auto& table = tables[{(int)timbre, numPartials}];
        if (!table.empty())
            return table;

        // kTableSize + 1 samples, all starting at zero, so partials can be summed in.
        table.assign(kTableSize + 1, 0.0f);
        for (int h = 1; h <= numPartials; ++h)
        {
            double amplitude = 0.0;
            // Saw uses every harmonic at 1/h. Square uses only odd harmonics at 1/h, so a table
            // with 4 partials sums h = 1 and 3.
            if (timbre == Timbre::saw)
                amplitude = 1.0 / h;
            else if (timbre == Timbre::square)
                amplitude = h % 2 == 1 ? 1.0 / h : 0.0;
            else
            {
                // Drawbars 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'.
                static const std::map<int, double> drawbars{{1, 1.0}, {2, 0.7}, {3, 0.55}, {4, 0.45},
                                                            {5, 0.2}, {6, 0.3}, {8, 0.25}};
                const auto found = drawbars.find(h);
                // Harmonic 7 and those above 8 have no drawbar, get amplitude 0 and are skipped
                // below.
                amplitude = found != drawbars.end() ? found->second : 0.0;
            }

            if (amplitude == 0.0)
                continue;
            for (int i = 0; i < kTableSize; ++i)
                table[(size_t)i] += (float)(amplitude * sine[(size_t)((h * i) % kTableSize)]);
        }
        // The wrap sample is copied only after every partial is summed, since sample 0 is final
        // only then; it lets interpolation read index + 1 at the top index without wrapping.
        table[kTableSize] = table[0];
        return table;
    }

    void renderTable(juce::AudioBuffer<float>& out, const Note& note, const Instrument& instrument)
    {
        const double f0 = frequencyOf(note.midiPitch);
        // Partials stop at 7 kHz or 40 % of the sample rate, whichever is lower, and the count is
        // clamped to 1..96. For example, at 48 kHz a 220 Hz note gets (int)(7000 / 220) = 31
        // partials, and an 8 kHz note still gets 1.
        const double partialLimitHz = std::min(7000.0, 0.4 * sampleRate);
        const int numPartials = juce::jlimit(1, 96, (int)(partialLimitHz / f0));
        const auto& table = tableFor(instrument.timbre, numPartials);

        // A one-pole low-pass whose corner follows the note at brightness times f0, capped at 45 %
        // of the sample rate. smoothing is the per-sample coefficient 1 - exp(-2 pi fc / fs).
        const double corner = std::min(instrument.brightness * f0, 0.45 * sampleRate);
        const double smoothing = 1.0 - std::exp(-kTwoPi * corner / sampleRate);
        // Saw notes use two voices detuned half the unison cents each way, each at half velocity.
        const int voices = instrument.timbre == Timbre::saw ? 2 : 1;

        for (int v = 0; v < voices; ++v)
        {
            const double detune = voices == 1 ? 0.0 : (v == 0 ? -0.5 : 0.5) * instrument.unisonCents;
            const double increment = f0 * std::pow(2.0, detune / 1200.0) * kTableSize / sampleRate;
            // Each voice starts at a random phase, so every note takes random numbers and shifts
            // all later draws.
            double phase = random.nextDouble() * kTableSize;
            double lowPass = 0.0;
            const double gain = note.velocity / voices;
            // settle decays over 0.3 s, which in envelope slides the sustain from 1.0 down towards
            // 0.75.
            Decay settle(0.3, sampleRate);

            forEachSample(
                out, note.startSeconds, note.lengthSeconds + instrument.releaseSeconds,
                [&](double t)
                {
                    // Linear interpolation between index and index + 1. The phase wraps below
                    // kTableSize, so index + 1 reaches at most the extra wrap sample.
                    const auto index = (int)phase;
                    const double fraction = phase - index;
                    const double raw =
                        table[(size_t)index] + fraction * (table[(size_t)index + 1] - table[(size_t)index]);
                    phase += increment;
                    if (phase >= kTableSize)
                        phase -= kTableSize;
                    lowPass += (raw - lowPass) * smoothing;
                    return gain * lowPass * envelope(t, note.lengthSeconds, instrument, settle.next());
                },
                note.pan);
        }
    }

    // Stretched partials f_h = h f0 sqrt(1 + B h^2), struck a seventh of the way along the
    // string (the seventh partial is missing), each dying away faster than the one below.
    void renderPiano(juce::AudioBuffer<float>& out, const Note& note, const Instrument& instrument)
    {
        const double f0 = frequencyOf(note.midiPitch);
        // Each note draws its own inharmonicity B in 1e-4..4e-4; for example, B = 1e-4 raises
        // partial 10 by a factor of sqrt(1.01), about 0.5 %.
        const double inharmonicity = 1.0e-4 + 3.0e-4 * random.nextDouble();
        // Low notes ring longer: 3 s at 110 Hz and below, 3 sqrt(110 / f0) above that. So 440 Hz
        // gives 1.5 s, and no note goes below 0.6 s.
        const double baseDecaySeconds = juce::jlimit(0.6, 3.0, 3.0 * std::pow(110.0 / f0, 0.5));

        struct Partial
        {
            double twoCos, y1, y2, amplitude, decayFactor;
        };
        std::vector<Partial> partials;
        // At most 14 partials, ending at the first one above 40 % of the sample rate. The
        // stretched frequency only grows with h, so every later partial would be higher still.
        for (int h = 1; h <= 14; ++h)
        {
            const double frequency = h * f0 * std::sqrt(1.0 + inharmonicity * h * h);
            if (frequency > 0.4 * sampleRate)
                break;
            // sin(pi h / 7) is zero at h = 7 and h = 14, so those partials are silent; the others
            // follow that shape divided by h.
            const double amplitude = std::abs(std::sin(juce::MathConstants<double>::pi * h / 7.0)) / h;
            const double w = kTwoPi * frequency / sampleRate;
            const double phase = random.nextDouble() * kTwoPi;
            // The recurrence y[n] = 2 cos(w) y[n-1] - y[n-2] continues sin(phase + n w).
            const double decaySeconds = baseDecaySeconds / (1.0 + 0.5 * (h - 1));
            // y1 and y2 are the two samples before n = 0, so the first output is sin(phase).
            // Partial h decays 1 + 0.5(h - 1) times faster than the fundamental, so partial 3
            // lasts half as long.
            partials.push_back({2.0 * std::cos(w), std::sin(phase - w), std::sin(phase - 2.0 * w), amplitude,
                                std::exp(-1.0 / (decaySeconds * sampleRate))});
        }

        forEachSample(
            out, note.startSeconds, note.lengthSeconds + instrument.releaseSeconds,
            [&](double t)
            {
                double value = 0.0;
                for (auto& p : partials)
                {
                    const double y = p.twoCos * p.y1 - p.y2;
                    p.y2 = p.y1;
                    p.y1 = y;
                    value += p.amplitude * y;
                    p.amplitude *= p.decayFactor;
                }
                // After the note's length a damper fades the sound with a 50 ms time constant; the
                // 2 ms linear ramp on the next line softens the onset.
                const double damper =
                    t < note.lengthSeconds ? 1.0 : std::exp(-(t - note.lengthSeconds) / 0.05);
                return note.velocity * value * std::min(1.0, t / 0.002) * damper;
            },
            note.pan);
    }

    static double envelope(double t, double lengthSeconds, const Instrument& instrument, double settling)
    {
        // A linear attack to full level, then a sustain sliding from 1 to 0.75 as settling decays,
        // then a linear release that reaches 0 at lengthSeconds + releaseSeconds.
        const double rise = std::min(1.0, t / instrument.attackSeconds);
        const double sustain = 0.75 + 0.25 * settling;
        const double release =
            t < lengthSeconds ? 1.0 : std::max(0.0, 1.0 - (t - lengthSeconds) / instrument.releaseSeconds);
        return rise * sustain * release;
    }

    double sampleRate;
    double cents;
    juce::Random random;
    std::vector<float> sine;
    // Keyed by (timbre, partial count), so notes with the same count reuse one table for the
    // synth's lifetime.
    std::map<std::pair<int, int>, std::vector<float>> tables;
};

// Hits for each drum voice as sixteenth-step positions in a bar, except tripletHat.
struct DrumPattern
{
    std::vector<std::pair<int, float>> kick, snare, clap, hat, openHat; // step, velocity
    std::vector<std::pair<int, float>> tripletHat; // triplet eighth of the bar (three a beat), velocity
};

// Picks the style's hits and draws booleans for its variants. How many draws are made depends on
// the style, so the style shifts every later random value.
DrumPattern patternFor(DrumStyle style, juce::Random& random)
{
    DrumPattern p;
    switch (style)
    {
        case DrumStyle::fourOnTheFloor:
            p.kick = {{0, 1.0f}, {4, 1.0f}, {8, 1.0f}, {12, 1.0f}};
            p.clap = {{4, 0.8f}, {12, 0.8f}};
            if (random.nextBool())
                p.openHat = {{2, 0.5f}, {6, 0.5f}, {10, 0.5f}, {14, 0.5f}};
            else
                p.hat = {{2, 0.6f}, {6, 0.6f}, {10, 0.6f}, {14, 0.6f}};
            if (random.nextBool())
                for (int s = 1; s < kStepsPerBar; s += 2)
                    p.hat.push_back({s, 0.25f});
            break;
        case DrumStyle::breakbeat:
            p.kick = {{0, 1.0f}, {10, 0.9f}};
            if (random.nextBool())
                p.kick.push_back({7, 0.6f});
            p.snare = {{4, 1.0f}, {12, 1.0f}, {7, 0.2f}, {15, 0.25f}};
            for (int s = 0; s < kStepsPerBar; s += 2)
                p.hat.push_back({s, s % 4 == 0 ? 0.5f : 0.35f});
            break;
        case DrumStyle::halfTime:
            p.kick = {{0, 1.0f}, {random.nextBool() ? 11 : 14, 0.7f}};
            p.snare = {{8, 1.0f}};
            // Each hat steps one or two sixteenths on at random, so the gaps vary across the bar.
            for (int s = 0; s < kStepsPerBar; s += random.nextBool() ? 1 : 2)
                p.hat.push_back({s, s % 2 == 0 ? 0.45f : 0.25f});
            break;
        case DrumStyle::dembow:
            p.kick = {{0, 1.0f}, {4, 1.0f}, {8, 1.0f}, {12, 1.0f}};
            p.snare = {{3, 0.8f}, {6, 0.8f}, {11, 0.8f}, {14, 0.8f}};
            for (int s = 0; s < kStepsPerBar; s += 2)
                p.hat.push_back({s, 0.3f});
            break;
        case DrumStyle::twoStep:
            p.kick = {{0, 1.0f}, {7, 0.6f}, {10, 0.9f}};
            p.snare = {{4, 1.0f}, {12, 1.0f}};
            for (const int s : {2, 3, 6, 10, 11, 14})
                p.hat.push_back({s, 0.4f});
            break;
        case DrumStyle::shuffle:
        {
            p.kick = {{0, 1.0f}, {8, 0.85f}};
            if (random.nextBool())
                p.kick.push_back({10, 0.5f});
            p.snare = {{4, 1.0f}, {12, 1.0f}};
            // Every triplet, or the shuffle's long-short pairs (the middle triplet left out).
            const bool everyTriplet = random.nextBool();
            // t % 3 gives the place within a beat: the first gets 0.5, the middle 0.3 and the last
            // 0.4. Leaving out t % 3 == 1 leaves long-short pairs.
            for (int t = 0; t < 12; ++t)
                if (everyTriplet || t % 3 != 1)
                    p.tripletHat.push_back({t, t % 3 == 0 ? 0.5f : (t % 3 == 2 ? 0.4f : 0.3f)});
            break;
        }
        // Steps 0, 4 and 8 are the three beats; makeSong always gives this style three beats a
        // bar, and the hat loop stops at step 12.
        case DrumStyle::waltz:
            p.kick = {{0, 1.0f}};
            if (random.nextBool())
                p.snare = {{4, 0.6f}, {8, 0.6f}};
            else
            {
                p.kick.push_back({8, 0.6f});
                p.snare = {{4, 0.8f}};
            }
            for (int s = 0; s < 12; s += 2)
                p.hat.push_back({s, s % 4 == 0 ? 0.45f : 0.3f});
            break;
    }
    return p;
}

struct BassStep
{
    int step, lengthSteps, interval; // interval above the chord root
};

std::vector<BassStep> bassPatternFor(DrumStyle style, juce::Random& random)
{
    // Each pattern is written for sixteen steps; makeSong drops steps beyond a shorter bar and
    // trims note lengths to the bar's end.
    const std::vector<BassStep> sustain{{0, 8, 0}, {8, 8, 0}};
    const std::vector<BassStep> eighths{{0, 2, 0}, {2, 2, 0},  {4, 2, 12},  {6, 2, 0},
                                        {8, 2, 0}, {10, 2, 0}, {12, 2, 12}, {14, 2, 0}};
    const std::vector<BassStep> offbeat{{0, 2, 0}, {2, 2, 0}, {6, 2, 0}, {10, 2, 0}, {14, 2, 0}};
    const std::vector<BassStep> tresillo{{0, 5, 0}, {6, 5, 0}, {12, 4, 12}};
    const std::vector<BassStep> walk{{0, 4, 0}, {4, 4, 7}, {8, 4, 12}, {12, 4, 7}};

    std::vector<const std::vector<BassStep>*> choices;
    switch (style)
    {
        case DrumStyle::fourOnTheFloor:
            choices = {&offbeat, &eighths, &sustain};
            break;
        case DrumStyle::breakbeat:
            choices = {&sustain, &tresillo, &walk};
            break;
        case DrumStyle::halfTime:
            choices = {&sustain, &tresillo};
            break;
        case DrumStyle::dembow:
            choices = {&tresillo, &eighths};
            break;
        case DrumStyle::twoStep:
            choices = {&tresillo, &offbeat};
            break;
        case DrumStyle::shuffle:
            choices = {&walk, &sustain};
            break;
        case DrumStyle::waltz:
            choices = {&walk, &sustain};
            break;
    }
    // Picks one of the style's patterns uniformly and returns a copy.
    return *choices[(size_t)random.nextInt((int)choices.size())];
}

// Chord tones as MIDI notes, each folded into one octave above the voicing floor.
std::vector<int> voicing(int tonicMidi, const Chord& chord, int floorMidi, bool addSeventh)
{
    // Root, third and fifth, plus a minor seventh (10 semitones) when asked for.
    std::vector<int> intervals{0, chord.minor ? 3 : 4, 7};
    if (addSeventh)
        intervals.push_back(10);

    std::vector<int> notes;
    for (const int interval : intervals)
    {
        int note = tonicMidi + chord.rootSemitones + interval;
        // Each tone is folded into [floorMidi, floorMidi + 12). For example, root 0 on tonicMidi
        // 48 with floor 54 turns 48, 52, 55 into 60, 64, 55.
        while (note < floorMidi)
            note += 12;
        while (note >= floorMidi + 12)
            note -= 12;
        notes.push_back(note);
    }
    // Sorted low to high; the chord pan spread and the arpeggio walk the notes in this order.
    std::sort(notes.begin(), notes.end());
    return notes;
}

} // namespace

int numProgressions(bool minor)
{
    return (int)progressions(minor).size();
}

const char* toString(DrumStyle style)
{
    switch (style)
    {
        case DrumStyle::fourOnTheFloor:
            return "four-on-the-floor";
        case DrumStyle::breakbeat:
            return "breakbeat";
        case DrumStyle::halfTime:
            return "half-time";
        case DrumStyle::dembow:
            return "dembow";
        case DrumStyle::twoStep:
            return "two-step";
        case DrumStyle::shuffle:
            return "shuffle";
        case DrumStyle::waltz:
            return "waltz";
    }
    // Reached only for values outside the listed cases.
    return "";
}

const char* toString(Timbre timbre)
{
    switch (timbre)
    {
        case Timbre::saw:
            return "saw";
        case Timbre::square:
            return "square";
        case Timbre::organ:
            return "organ";
        case Timbre::piano:
            return "piano";
    }
    return "";
}

GeneratedSong makeSong(const SongSpec& spec)
{
    GeneratedSong song;
    const double rate = spec.sampleRateHz;
    // The length is rounded to whole samples and every part buffer gets it; sound past the end is
    // dropped in forEachSample.
    const int numSamples = (int)std::llround(spec.seconds * rate);
    song.beatSeconds = 60.0 / spec.bpm;
    // For example, 120 bpm with a 1 s lead-in and 2 pickup beats puts the first downbeat at 1 + 2
    // x 0.5 = 2 s.
    song.firstDownbeatSeconds = spec.leadInSeconds + spec.pickupBeats * song.beatSeconds;

    // Waltz always gets three beats; other styles clamp the requested count to 3 or 4.
    const int beatsPerBar = spec.drums == DrumStyle::waltz ? 3 : juce::jlimit(3, 4, spec.beatsPerBar);
    const int stepsPerBar = beatsPerBar * kStepsPerBeat;
    const double step = song.beatSeconds / kStepsPerBeat;
    const double bar = song.beatSeconds * beatsPerBar;

    // Where a sixteenth step of the bar sounds: swing moves the off-beat eighth later and the
    // sixteenths on either side of it stay half-way between their neighbours.
    const double swungEighth = 0.5 + juce::jlimit(0.0, 1.0, spec.swing) / 6.0;
    // Positions as fractions of a beat. Swing 0 gives 0, 0.25, 0.5 and 0.75; swing 1 moves the
    // off-beat eighth to 2/3, with the sixteenths at 1/3 and 5/6.
    const double stepPositions[kStepsPerBeat] = {0.0, 0.5 * swungEighth, swungEighth,
                                                 0.5 * (swungEighth + 1.0)};
    const auto stepTime = [&](int s)
    {
        // Unswung steps bypass the table; at swing 0 both paths give the same times.
        if (spec.swing == 0.0)
            return s * step;
        return (s / kStepsPerBeat + stepPositions[s % kStepsPerBeat]) * song.beatSeconds;
    };

    // Built before any arrangement choice, because its generator supplies them all in the order
    // that follows.
    Synth synth(rate, spec.tuningCents, spec.seed);
    auto& random = synth.rng();

    juce::AudioBuffer<float> drums(2, numSamples), bass(2, numSamples), music(2, numSamples),
        lead(2, numSamples);
    drums.clear();
    bass.clear();
    music.clear();
    lead.clear();

    // spec.progression wraps modulo the number of progressions; for example, 7 of 5 picks index 2.
    const auto& chords = progressions(spec.minor)[(size_t)(spec.progression % numProgressions(spec.minor))];
    const auto& keyScale = scale(spec.minor);
    const int tonic = spec.tonicPitchClass;

    // Registers: the bass root between E1 and D#2 or a little higher, chords around middle C.
    const int bassFloor = 28 + random.nextInt(6);
    // The bass tonic starts low and rises by octaves until it reaches the floor; for example,
    // tonic 2 with floor 31 goes from 26 to 38.
    int bassTonic = 24 + tonic;
    while (bassTonic < bassFloor)
        bassTonic += 12;
    const int chordFloor = 52 + random.nextInt(6);
    const int tonicMidi = 48 + tonic;

    const auto drumPattern = patternFor(spec.drums, random);
    const auto bassPattern = bassPatternFor(spec.drums, random);
    const int chordRhythm = random.nextInt(4); // pad, offbeat stabs, quarters, arpeggio
    const bool seventhOnDominant = random.nextBool();
    const double kickHz = 45.0 + 12.0 * random.nextDouble();
    // A conga pitch is drawn only when offbeat percussion is on, so that setting also shifts every
    // later random draw.
    const double congaHz = spec.offbeatPercussion ? 180.0 + 170.0 * random.nextDouble() : 0.0;

    const auto instrumentFor = [&](Timbre timbre, double brightness)
    {
        // Braced initialisation evaluates the attack, release and unison draws left to right, so
        // their order is fixed.
        return Instrument{timbre, brightness, 0.003 + 0.02 * random.nextDouble(),
                          0.03 + 0.08 * random.nextDouble(), 6.0 + 8.0 * random.nextDouble()};
    };
    auto chordInstrument = instrumentFor(spec.chordTimbre, 4.0 + 8.0 * random.nextDouble());
    // Pads get a slower attack of 20 to 80 ms.
    if (chordRhythm == 0)
        chordInstrument.attackSeconds = 0.02 + 0.06 * random.nextDouble();
    const auto leadInstrument = instrumentFor(spec.leadTimbre, 3.0 + 6.0 * random.nextDouble());
    const auto bassInstrument = instrumentFor(spec.bassTimbre, 2.0 + 4.0 * random.nextDouble());

    // A timing offset of up to ±3 ms for hats, congas, chords and the lead.
    const auto jitter = [&] { return 0.003 * (2.0 * random.nextDouble() - 1.0); };

    const auto playDrumsInBar = [&](double barStart, int fromStep)
    {
        // fromStep lets the pickup bar play only its last beats, and the bound drops steps beyond
        // a three-beat bar.
        const auto plays = [&](int s) { return s >= fromStep && s < stepsPerBar; };
        for (const auto& [s, v] : drumPattern.kick)
            if (plays(s))
                synth.renderKick(drums, barStart + stepTime(s), v, kickHz);
        for (const auto& [s, v] : drumPattern.snare)
            if (plays(s))
                synth.renderSnare(drums, barStart + stepTime(s), v);
        for (const auto& [s, v] : drumPattern.clap)
            if (plays(s))
                synth.renderClap(drums, barStart + stepTime(s), v);
        for (const auto& [s, v] : drumPattern.hat)
            if (plays(s))
                synth.renderHat(drums, barStart + stepTime(s) + jitter(), v, false);
        for (const auto& [s, v] : drumPattern.openHat)
            if (plays(s))
                synth.renderHat(drums, barStart + stepTime(s) + jitter(), v, true);
        // Triplet t falls at 4t/3 sixteenths, so it plays once that is at or after fromStep; for
        // example, fromStep 8 admits t = 6 and later.
        for (const auto& [t, v] : drumPattern.tripletHat)
            if (3 * fromStep <= 4 * t && t < 3 * beatsPerBar)
                synth.renderHat(drums, barStart + t * song.beatSeconds / 3.0 + jitter(), v, false);

        if (!spec.offbeatPercussion)
            return;
        for (const int s : {3, 6, 11, 14})
            if (plays(s))
                synth.renderConga(drums, barStart + stepTime(s) + jitter(), s == 6 ? 0.7f : 0.5f, congaHz);
        // Extra quiet hats on every odd sixteenth.
        for (int s = 1; s < stepsPerBar; s += 2)
            if (plays(s))
                synth.renderHat(drums, barStart + stepTime(s) + jitter(), 0.2f, false);
    };

    // The bar before the first downbeat plays only its last pickupBeats beats; for example, 4/4
    // with 1 pickup beat starts at step 12.
    if (spec.pickupBeats > 0)
        playDrumsInBar(song.firstDownbeatSeconds - bar, stepsPerBar - spec.pickupBeats * kStepsPerBeat);

    // A two-bar lead rhythm in eighths, always starting on the one, repeated throughout.
    std::vector<int> leadSteps;
    // Eighths over two bars: each bar's downbeat always plays, and the other eighths each play
    // with probability 0.55.
    for (int s = 0; s < 2 * stepsPerBar; s += 2)
        if (s % stepsPerBar == 0 || random.nextDouble() < 0.55)
            leadSteps.push_back(s);
    // The lead starts two octaves above tonicMidi, on scale degree 0, 2 or 4.
    int leadNote = tonicMidi + 24 + keyScale[(size_t)random.nextInt(3) * 2];

    for (int b = 0;; ++b)
    {
        const double barStart = song.firstDownbeatSeconds + b * bar;
        // Bars are added until one would start at or after the song's end; the last bar may be cut
        // short.
        if (barStart >= spec.seconds)
            break;

        const auto& chord = chords[(size_t)(b % kBarsPerProgression)];
        // Only a major chord on the fifth counts as the dominant that may take the seventh.
        const bool isDominant = chord.rootSemitones == 7 && !chord.minor;
        const auto notes = voicing(tonicMidi, chord, chordFloor, isDominant && seventhOnDominant);

        // Drums and lead wait out introBars, while bass and chords play from bar 0.
        if (b >= spec.introBars)
            playDrumsInBar(barStart, 0);

        int root = bassTonic + chord.rootSemitones;
        // A root an octave or more above the floor drops one octave; for example, floor 30,
        // bassTonic 33 and chord root 9 give 42, lowered to 30.
        if (root >= bassFloor + 12)
            root -= 12;
        // Steps beyond the bar are skipped, and each length is trimmed to the bar's end and then
        // shortened to 90 %.
        for (const auto& bassStep : bassPattern)
            if (bassStep.step < stepsPerBar)
                synth.renderNote(bass,
                                 {barStart + stepTime(bassStep.step),
                                  std::min(bassStep.lengthSteps, stepsPerBar - bassStep.step) * step * 0.9,
                                  (double)(root + bassStep.interval), bassStep.step == 0 ? 1.0f : 0.8f, 0.0f},
                                 bassInstrument);

        const auto playChord = [&](double start, double length, float velocity)
        {
            // Chord notes pan from -0.3 rightwards in steps of 0.6 / count; three notes sit at
            // -0.3, -0.1 and 0.1.
            for (size_t n = 0; n < notes.size(); ++n)
                synth.renderNote(music,
                                 {start + jitter(), length, (double)notes[n], velocity,
                                  (float)(-0.3 + 0.6 * (double)n / (double)notes.size())},
                                 chordInstrument);
        };
        switch (chordRhythm)
        {
            case 0:
                playChord(barStart, bar * 0.98, 0.5f);
                break;
            case 1:
                // Stabs on the off-beat eighths, each one and a half sixteenths long.
                for (const int s : {2, 6, 10, 14})
                    if (s < stepsPerBar)
                        playChord(barStart + stepTime(s), 1.5 * step, 0.55f);
                break;
            case 2:
                for (const int s : {0, 4, 8, 12})
                    if (s < stepsPerBar)
                        playChord(barStart + stepTime(s), 3.0 * step, s == 0 ? 0.6f : 0.45f);
                break;
            default:
                // The arpeggio cycles through the sorted chord tones, one per eighth.
                for (int s = 0, n = 0; s < stepsPerBar; s += 2, ++n)
                    synth.renderNote(music,
                                     {barStart + stepTime(s), 2.0 * step,
                                      (double)notes[(size_t)n % notes.size()], s == 0 ? 0.7f : 0.5f, 0.2f},
                                     chordInstrument);
                break;
        }

        if (!spec.hasLead || b < spec.introBars)
            continue;

        for (const int s : leadSteps)
        {
            // Even bars play the first bar of the two-bar rhythm and odd bars the second.
            if ((s >= stepsPerBar) != (b % 2 == 1))
                continue;
            const int stepInBar = s % stepsPerBar;
            // On the downbeat of the last bar of each eight-bar progression, the lead returns to
            // the tonic two octaves up.
            const bool lastNoteOfPhrase =
                b % kBarsPerProgression == kBarsPerProgression - 1 && stepInBar == 0;

            if (lastNoteOfPhrase)
                leadNote = tonicMidi + 24;
            else if (stepInBar % 8 == 0)
            {
                // Strong beats land on the chord tone nearest the previous note.
                int best = notes[0] + 24;
                // Searches the chord tones one, two and three octaves above the voicing; on a tie
                // the earlier candidate is kept.
                for (const int n : notes)
                    for (const int octave : {12, 24, 36})
                        if (std::abs(n + octave - leadNote) < std::abs(best - leadNote))
                            best = n + octave;
                leadNote = best;
            }
            else
            {
                // Otherwise a step or a skip along the scale.
                const int degreeMove = random.nextInt(5) - 2;
                int degree = 0;
                // Finds the scale degree whose pitch class matches the current note; with no match
                // it stays 0.
                for (size_t d = 0; d < keyScale.size(); ++d)
                    if ((leadNote - tonicMidi - keyScale[d]) % 12 == 0)
                        degree = (int)d;
                const int octave = (leadNote - tonicMidi - keyScale[(size_t)degree]) / 12;
                int target = degree + degreeMove;
                // floor moves past either end of the scale into the next or previous octave. For
                // example, degree 5 plus 2 becomes degree 0 an octave up, and degree 0 minus 1
                // becomes degree 6 an octave down.
                const int octaveShift = (int)std::floor(target / 7.0);
                target -= octaveShift * 7;
                leadNote = tonicMidi + 12 * (octave + octaveShift) + keyScale[(size_t)target];
            }

            // Keeps the lead between MIDI 65 and 86.
            while (leadNote > 86)
                leadNote -= 12;
            while (leadNote < 65)
                leadNote += 12;
            synth.renderNote(
                lead, {barStart + stepTime(stepInBar) + jitter(), 1.8 * step, (double)leadNote, 0.45f, 0.1f},
                leadInstrument);
        }
    }

    // Chords and lead are combined first so the reverb treats them together; both sit 12 dB below
    // their gain settings.
    music.applyGain((float)dbToGain(spec.chordsGainDb - 12.0));
    for (int c = 0; c < 2; ++c)
        music.addFrom(c, 0, lead, c, 0, numSamples, (float)dbToGain(spec.leadGainDb - 12.0));

    if (spec.reverbWet > 0.0f)
    {
        juce::Reverb reverb;
        juce::Reverb::Parameters parameters;
        // The room size is drawn only when the reverb is on.
        parameters.roomSize = 0.5f + 0.3f * (float)random.nextDouble();
        parameters.damping = 0.5f;
        parameters.wetLevel = spec.reverbWet;
        parameters.dryLevel = 0.5f; // the reverb doubles its dry level
        reverb.setSampleRate(rate);
        reverb.setParameters(parameters);
        reverb.processStereo(music.getWritePointer(0), music.getWritePointer(1), numSamples);
    }

    song.audio.setSize(2, numSamples);
    song.audio.clear();
    for (int c = 0; c < 2; ++c)
    {
        // Drums are added at their gain, bass 6 dB below its gain, and the already scaled music at
        // unity.
        song.audio.addFrom(c, 0, drums, c, 0, numSamples, (float)dbToGain(spec.drumsGainDb));
        song.audio.addFrom(c, 0, bass, c, 0, numSamples, (float)dbToGain(spec.bassGainDb - 6.0));
        song.audio.addFrom(c, 0, music, c, 0, numSamples);
    }

    // Normalises so the loudest sample across both channels equals peakLevel; a silent mix is left
    // as it is.
    const float peak = song.audio.getMagnitude(0, numSamples);
    if (peak > 0.0f)
        song.audio.applyGain(spec.peakLevel / peak);
    return song;
}

} // namespace mv::test
