/*
 * Generates the click-track audio the analysis tests use and writes it to disk. JUCE's writers
 * handle WAV, AIFF, FLAC and Ogg Vorbis; MP3 is made by writing a temporary WAV and running the
 * lame encoder found on the PATH over it. clickTrackSample is the single sample source for both
 * the writers and FailingReader, so files and readers carry the same tempo.
 */
#include "AudioFixtures.h"

#include <cmath>

namespace mv::test
{

const char* getExtension(AudioFormatKind kind)
{
    switch (kind)
    {
        case AudioFormatKind::wav:
            return ".wav";
        case AudioFormatKind::aiff:
            return ".aiff";
        case AudioFormatKind::flac:
            return ".flac";
        case AudioFormatKind::oggVorbis:
            return ".ogg";
        case AudioFormatKind::mp3:
            return ".mp3";
    }
    // Reached only for a value outside the enum, which gets an empty extension.
    return "";
}

float clickTrackSample(int channel, juce::int64 frame, double sampleRate, double bpm)
{
    const double t = (double)frame / sampleRate;
    const double beat = 60.0 / bpm;
    // The kick restarts at each beat: at 120 bpm a beat is 0.5 s, so t = 1.3 s is 0.3 s past the
    // third beat, where the envelope exp(-9) has all but died away.
    const double sinceBeat = std::fmod(t, beat);
    const double kick =
        std::exp(-sinceBeat * 30.0) * std::sin(2.0 * juce::MathConstants<double>::pi * 60.0 * sinceBeat);
    const double tone = 0.05 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t);
    return (float)((0.7 * kick + tone) * (channel == 0 ? 1.0 : 0.8));
}

juce::String findLame()
{
    juce::StringArray path;
    // Falls back to "/usr/bin:/bin" when PATH is unset; relative entries are skipped below, so any
    // path returned is absolute.
    path.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin"), ":", "");

    for (const auto& folder : path)
    {
        const auto candidate = juce::File(folder).getChildFile("lame");
        if (folder.startsWithChar('/') && candidate.existsAsFile())
            return candidate.getFullPathName();
    }
    return {};
}

namespace
{
std::unique_ptr<juce::AudioFormat> makeFormat(AudioFormatKind kind)
{
    switch (kind)
    {
        case AudioFormatKind::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case AudioFormatKind::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case AudioFormatKind::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case AudioFormatKind::oggVorbis:
            return std::make_unique<juce::OggVorbisAudioFormat>();
        case AudioFormatKind::mp3:
            // MP3 has no JUCE writer here; the null format makes writeWithJuce return false.
            break;
    }
    return nullptr;
}

bool writeWithJuce(const juce::File& file, AudioFormatKind kind, double sampleRate, int numChannels,
                   double seconds, double bpm)
{
    auto format = makeFormat(kind);
    // The old file is removed first because a FileOutputStream opened on an existing file appends
    // to it.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (format == nullptr || !stream->openedOk())
        return false;

    const int quality = kind == AudioFormatKind::oggVorbis ? 4 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), sampleRate, (unsigned int)numChannels, 16, {}, quality));
    if (writer == nullptr)
        return false;
    // Released only once a writer exists, so when createWriterFor fails the unique_ptr still frees
    // the stream.
    stream.release(); // the writer owns it now

    // Three seconds at 44100 Hz rounds to 132300 frames, written as 16 full blocks of 8192 and a
    // last one of 1228.
    const auto total = (juce::int64)std::llround(seconds * sampleRate);
    constexpr int block = 8192;
    juce::AudioBuffer<float> buffer(numChannels, block);

    for (juce::int64 start = 0; start < total; start += block)
    {
        const int n = (int)juce::jmin<juce::int64>(block, total - start);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, clickTrackSample(c, start + i, sampleRate, bpm));

        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
            return false;
    }
    return true;
}
} // namespace

bool writeAudioFile(const juce::File& file, AudioFormatKind kind, double sampleRate, int numChannels,
                    double seconds, double bpm)
{
    if (kind != AudioFormatKind::mp3)
        return writeWithJuce(file, kind, sampleRate, numChannels, seconds, bpm);

    return writeMp3(file, sampleRate, numChannels, seconds, {}, bpm);
}

bool writeMp3(const juce::File& file, double sampleRate, int numChannels, double seconds,
              const juce::StringArray& lameOptions, double bpm)
{
    const auto lame = findLame();
    if (lame.isEmpty())
        return false;

    // The source WAV sits beside the target as "<name>-source.wav" and is deleted whether or not
    // encoding succeeds.
    const auto wav = file.getSiblingFile(file.getFileNameWithoutExtension() + "-source.wav");
    if (!writeWithJuce(wav, AudioFormatKind::wav, sampleRate, numChannels, seconds, bpm))
        return false;

    juce::ChildProcess encoder;
    juce::StringArray command{lame, "--quiet", "-b", "192"};
    command.addArray(lameOptions);
    command.addArray(juce::StringArray{wav.getFullPathName(), file.getFullPathName()});
    // Success needs the process to start, finish within 120 s and exit with 0; the output file
    // must also exist.
    const bool ok =
        encoder.start(command) && encoder.waitForProcessToFinish(120000) && encoder.getExitCode() == 0;
    wav.deleteFile();
    return ok && file.existsAsFile();
}

FailingReader::FailingReader(double rate, juce::int64 length, juce::int64 failFromFrame)
    : juce::AudioFormatReader(nullptr, "failing"), failFrom(failFromFrame)
{
    sampleRate = rate;
    lengthInSamples = length;
    numChannels = 2;
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

bool FailingReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                juce::int64 startSampleInFile, int numSamples)
{
    // A read fails as a whole once any frame reaches failFrom: with failFrom 90000, 4096 frames
    // from 88000 end at 92096 and fail. With failFrom 0 every read fails, and with failFrom equal
    // to the length none does.
    if (startSampleInFile + numSamples > failFrom)
        return false;

    for (int c = 0; c < numDestChannels; ++c)
        if (auto* dest = reinterpret_cast<float*>(destChannels[c]))
            for (int i = 0; i < numSamples; ++i)
                dest[startOffsetInDestBuffer + i] =
                    clickTrackSample(c, startSampleInFile + i, sampleRate, 120.0);

    return true;
}

} // namespace mv::test
