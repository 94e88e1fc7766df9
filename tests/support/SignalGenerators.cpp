/*
 * Builds deterministic stereo test signals in zeroed JUCE buffers, and moves buffers to and from
 * audio files. Each generator gets its buffer from makeStereo, which sizes it by rounding seconds
 * times rate. It then sets or adds samples computed from closed-form expressions, a shared
 * wavetable or a seeded juce::Random, so the same arguments always give the same samples. Levels
 * in dBFS become amplitudes through 10^(dB/20). writeAudioFile hands its stream to a format
 * writer, and readWav returns an empty buffer when a file cannot be read.
 */
#include "support/SignalGenerators.h"

#include <cmath>

namespace mv::test
{

namespace
{
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;

juce::AudioBuffer<float> makeStereo(double seconds, double sampleRateHz)
{
    // Rounds to the nearest frame: 1.5 s at 44100 Hz gives 66150 frames.
    juce::AudioBuffer<float> audio(2, (int)std::llround(seconds * sampleRateHz));
    // Every sample starts at zero, which makeClickTrack relies on because it adds bursts rather
    // than setting samples.
    audio.clear();
    return audio;
}

double noteFrequency(int midiNote)
{
    // Equal temperament with note 69 at 440 Hz: note 60 gives 440 · 2^(-9/12) ≈ 261.63 Hz.
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}
} // namespace

float dbfsToGain(double dbfs)
{
    // -6 dBFS gives about 0.501, and 0 dBFS gives 1.0.
    return (float)std::pow(10.0, dbfs / 20.0);
}

juce::AudioBuffer<float> makeSine(double frequencyHz, double levelDbfs, double seconds, double sampleRateHz)
{
    auto audio = makeStereo(seconds, sampleRateHz);
    const double gain = std::pow(10.0, levelDbfs / 20.0);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // The phase comes from the absolute sample index rather than a running sum, so no rounding
        // error builds up over long buffers.
        const auto value = (float)(gain * std::sin(kTwoPi * frequencyHz * i / sampleRateHz));
        audio.setSample(0, i, value);
        audio.setSample(1, i, value);
    }
    return audio;
}

juce::AudioBuffer<float> makeSineSequence(const std::vector<SineSection>& sections, double sampleRateHz)
{
    double total = 0.0;
    for (const auto& section : sections)
        total += section.seconds;

    auto audio = makeStereo(total, sampleRateHz);
    juce::int64 start = 0;
    double sectionEndSeconds = 0.0;

    for (const auto& section : sections)
    {
        sectionEndSeconds += section.seconds;
        // Each end is rounded from the running total of durations, so per-section rounding never
        // accumulates. The min keeps the last end inside the buffer, whose length was rounded from
        // the same total. Two 0.5 s sections at 44100 Hz end at 22050 and 44100.
        const auto end = std::min((juce::int64)std::llround(sectionEndSeconds * sampleRateHz),
                                  (juce::int64)audio.getNumSamples());
        const double gain = std::pow(10.0, section.levelDbfs / 20.0);

        for (auto i = start; i < end; ++i)
        {
            // The global index i drives the phase, so the sine runs on unbroken across section
            // boundaries and only its gain jumps.
            const auto value = (float)(gain * std::sin(kTwoPi * 1000.0 * (double)i / sampleRateHz));
            audio.setSample(0, (int)i, value);
            audio.setSample(1, (int)i, value);
        }
        start = end;
    }
    return audio;
}

juce::AudioBuffer<float> makeClickTrack(const ClickTrack& spec)
{
    constexpr double kBurstHz = 60.0;
    constexpr double kDecaySeconds = 0.03;
    constexpr double kBurstSeconds = 0.15;

    auto audio = makeStereo(spec.seconds, spec.sampleRateHz);
    // At 120 bpm the period is 0.5 s, and at 44100 Hz a burst is 6615 samples long.
    const double period = 60.0 / spec.bpm;
    const int burstLength = (int)(kBurstSeconds * spec.sampleRateHz);

    for (int beat = 0;; ++beat)
    {
        const double onsetSeconds = spec.firstBeatSeconds + beat * period;
        const auto onset = (juce::int64)std::ceil(onsetSeconds * spec.sampleRateHz);
        // Beats are generated until one falls at or past the end. A burst near the end is cut off
        // at the buffer's last sample.
        if (onset >= audio.getNumSamples())
            break;

        // With accentEvery 4 and accentFirst 1, beats 1, 5, 9 … are accented.
        const bool accented = spec.accentEvery > 0 && beat >= spec.accentFirst &&
                              (beat - spec.accentFirst) % spec.accentEvery == 0;
        const double level = accented ? spec.accentLevel : spec.level;
        // The burst starts at the exact beat time, between samples.
        const double fraction = (double)onset / spec.sampleRateHz - onsetSeconds;

        for (int i = 0; i < burstLength && onset + i < audio.getNumSamples(); ++i)
        {
            // t is the time since the exact beat. ceil puts the onset at or after the beat, so t
            // starts in [0, 1/rate). A beat at 0.25001 s at 44100 Hz lands on sample 11026, and t
            // starts near 0.0000127 s.
            const double t = i / spec.sampleRateHz + fraction;
            const auto value =
                (float)(level * std::exp(-t / kDecaySeconds) * std::sin(kTwoPi * kBurstHz * t));
            // Adding rather than setting lets bursts overlap and sum when the period is shorter
            // than 0.15 s, above 400 bpm.
            audio.addSample(0, (int)(onset + i), value);
            audio.addSample(1, (int)(onset + i), value);
        }
    }
    return audio;
}

juce::AudioBuffer<float> makeCadence(int tonic, bool minor, double seconds, double sampleRateHz,
                                     int registerMidiNote)
{
    constexpr double kChordSeconds = 1.0;
    constexpr int kHarmonics = 6;
    constexpr double kLevel = 0.08;
    constexpr int kTableSize = 4096;

    // One period of a harmonic tone (partials falling as 1/h), read at each note's frequency.
    static const std::vector<float> table = []
    {
        // The extra entry repeats the start of the period, so interpolation at index 4095 can read
        // index 4096 without wrapping. Being static, the table is built once per process.
        std::vector<float> values(kTableSize + 1);
        for (int i = 0; i <= kTableSize; ++i)
        {
            double value = 0.0;
            for (int h = 1; h <= kHarmonics; ++h)
                value += std::sin(kTwoPi * h * i / kTableSize) / h;
            values[(size_t)i] = (float)value;
        }
        return values;
    }();

    // Chords as semitones above the tonic; the bass plays the chord root an octave lower.
    const std::vector<std::vector<int>> majorChords{{0, 4, 7}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
    const std::vector<std::vector<int>> minorChords{{0, 3, 7}, {5, 8, 12}, {7, 11, 14}, {0, 3, 7}};
    const auto& chords = minor ? minorChords : majorChords;

    auto audio = makeStereo(seconds, sampleRateHz);
    // At 44100 Hz each chord lasts 44100 samples.
    const int chordLength = (int)(kChordSeconds * sampleRateHz);
    const int baseNote = registerMidiNote + tonic;

    for (int start = 0, index = 0; start < audio.getNumSamples(); start += chordLength, ++index)
    {
        // The index cycles through the four chords, so 5 s plays I IV V I I.
        const auto& chord = chords[(size_t)index % chords.size()];
        std::vector<double> increments;
        for (const int interval : chord)
            increments.push_back(noteFrequency(baseNote + interval) * kTableSize / sampleRateHz);
        increments.push_back(noteFrequency(baseNote + chord.front() - 12) * kTableSize / sampleRateHz);
        // Phases restart at zero for each chord.
        std::vector<double> phases(increments.size(), 0.0);

        for (int i = 0; i < chordLength && start + i < audio.getNumSamples(); ++i)
        {
            const double t = i / sampleRateHz;
            // Soft attack and release avoid clicks that would smear the spectrum.
            const double envelope = std::min({1.0, t / 0.02, (kChordSeconds - t) / 0.05});
            double value = 0.0;
            for (size_t n = 0; n < phases.size(); ++n)
            {
                // Linear interpolation between neighbouring entries. A single subtraction keeps
                // the phase in [0, 4096) only while each increment is below the table size, that
                // is, while every note is below the sample rate.
                const auto index0 = (int)phases[n];
                const double fraction = phases[n] - index0;
                value +=
                    table[(size_t)index0] + fraction * (table[(size_t)index0 + 1] - table[(size_t)index0]);
                phases[n] += increments[n];
                if (phases[n] >= kTableSize)
                    phases[n] -= kTableSize;
            }

            const auto sample = (float)(kLevel * envelope * value);
            audio.setSample(0, start + i, sample);
            audio.setSample(1, start + i, sample);
        }
    }
    return audio;
}

juce::AudioBuffer<float> makeNoise(Noise kind, double levelDbfs, double seconds, double sampleRateHz,
                                   juce::int64 seed)
{
    auto audio = makeStereo(seconds, sampleRateHz);
    // The seed alone fixes the sequence, so equal seeds give identical noise.
    juce::Random random(seed);
    const double gain = std::pow(10.0, levelDbfs / 20.0);

    // Paul Kellet's economy pink filter, one per channel.
    double pink[2][3] = {};
    // The filter state in pink persists across samples for each channel and starts from rest.
    const auto pinkSample = [&](int channel, double white)
    {
        auto& b = pink[channel];
        b[0] = 0.99765 * b[0] + white * 0.0990460;
        b[1] = 0.96300 * b[1] + white * 0.2965164;
        b[2] = 0.57000 * b[2] + white * 1.0526913;
        return (b[0] + b[1] + b[2] + white * 0.1848) * 0.25;
    };

    const int numSamples = audio.getNumSamples();
    int burstRemaining = 0;
    bool burstOn = true;

    for (int i = 0; i < numSamples; ++i)
    {
        double scale = 1.0;
        if (kind == Noise::burstyPink)
        {
            // burstRemaining starts at zero, so the first sample flips burstOn to false and the
            // signal opens with a quiet gap. Each stretch then lasts 0.2 to 1.5 s. 0.003 is about
            // -50 dB.
            if (burstRemaining-- <= 0)
            {
                burstOn = !burstOn;
                burstRemaining = (int)((0.2 + 1.3 * random.nextDouble()) * sampleRateHz);
            }
            scale = burstOn ? 1.0 : 0.003;
        }
        else if (kind == Noise::widePinkSweep)
        {
            // Halfway through, the scale is 10^(-0.5) ≈ 0.316.
            scale = std::pow(10.0, (-20.0 * i / numSamples) / 20.0); // falls by 20 dB
        }

        for (int c = 0; c < 2; ++c)
        {
            // Draws alternate between channels, so left and right get independent noise. Uniform
            // white in [-1, 1) has RMS 1/√3, which the factor √3 raises to 1.
            const double white = 2.0 * random.nextDouble() - 1.0;
            double value = kind == Noise::white ? white * 1.7320508 : pinkSample(c, white) * 1.7320508;
            // The right channel is 6 dB quieter than the left.
            if (kind == Noise::widePinkSweep && c == 1)
                value *= 0.5;
            audio.setSample(c, i, (float)(gain * scale * value));
        }
    }
    return audio;
}

bool writeAudioFile(juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                    double sampleRateHz, int bitsPerSample, int qualityIndex)
{
    // An existing file is deleted first so the new data does not follow old content.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRateHz, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, qualityIndex));
    if (writer == nullptr)
        return false;

    // Ownership passes only once a writer exists. On the failure return above, the unique_ptr
    // still deletes the stream.
    stream.release(); // the writer owns it now
    // The writer is destroyed on return, which completes the file.
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz,
              int bitsPerSample)
{
    juce::WavAudioFormat wav;
    return writeAudioFile(wav, file, audio, sampleRateHz, bitsPerSample, 0);
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    // Reads every frame into all the buffer's channels from file position 0.
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace mv::test
