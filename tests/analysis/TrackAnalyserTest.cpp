/*
 * Checks that analysing a whole decoded buffer (TrackBuffer::analyse) and streaming from a reader
 * (TrackAnalyser::analyseReader) give the same results bit for bit, since both feed one cache.
 * decodeWhole builds the decoded side the way the loader does, expectSameAnalysis compares every
 * result exactly, and hasNoResults checks that nothing was written. makeMusic and FakeReader
 * supply input: accented clicks over a chord cadence with a known tempo and key, or a quiet sine
 * behind any header a test wants. The remaining tests cover the downbeat choice, short and
 * unusable input, partial last columns, mono, non-finite samples, arbitrary block sizes, and
 * stopping during streaming or the final phase.
 */
#include "analysis/TrackAnalyser.h"
#include "analysis/TrackFormats.h"
#include "support/SignalGenerators.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using mv::TrackBuffer;

// What the loader does: the whole file into a 2-channel buffer, a mono file copied to both sides.
TrackBuffer::Ptr decodeWhole(juce::AudioFormatReader& reader)
{
    // The buffer is sized to the file's whole length, so one read fills it.
    const int length = (int)reader.lengthInSamples;
    TrackBuffer::Ptr track(new TrackBuffer(2, length, reader.sampleRate));
    reader.read(&track->audio, 0, length, 0, true, true);
    if (reader.numChannels == 1)
        track->audio.copyFrom(1, 0, track->audio, 0, 0, length);
    return track;
}

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(new juce::FileInputStream(file), true));
}

// Vectors are compared with ==, so both their lengths and every element must match; a near match
// fails.
void expectSameAnalysis(const TrackBuffer& a, const TrackBuffer& b)
{
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.lengthInSamples, b.lengthInSamples);
    EXPECT_EQ(a.samplesPerColumn, b.samplesPerColumn);
    // One peak per 64-sample column; the band vectors hold the same per-column values for each of
    // the three bands.
    EXPECT_TRUE(a.peaks == b.peaks);
    for (size_t band = 0; band < 3; ++band)
    {
        EXPECT_TRUE(a.bandPeaks[band] == b.bandPeaks[band]) << band;
        EXPECT_TRUE(a.bandRms[band] == b.bandRms[band]) << band;
    }
    // Exact equality: both results go into the same cache file.
    EXPECT_EQ(a.bpm, b.bpm);
    EXPECT_EQ(a.gridOffset, b.gridOffset);
    EXPECT_EQ(a.keyPitch, b.keyPitch);
    EXPECT_EQ(a.keyMinor, b.keyMinor);
    EXPECT_EQ(a.loudness, b.loudness);
}

bool hasNoResults(const TrackBuffer& t)
{
    // keyPitch -1 and every other value at zero or empty is what an untouched buffer holds; only
    // the first band's vectors are checked.
    return t.peaks.empty() && t.bandPeaks[0].empty() && t.bandRms[0].empty() && t.bpm == 0.0 &&
           t.gridOffset == 0.0 && t.keyPitch == -1 && !t.keyMinor && t.loudness == 0.0;
}

// Clicks at the given tempo, with beat 1 of each four (counting from 0) at twice the level of the
// rest, plus chords from makeCadence; StreamedFileAndDecodedBufferGiveIdenticalResults expects
// keyPitch 7, the cadence's first argument.
juce::AudioBuffer<float> makeMusic(double bpm, double firstBeatSeconds, double seconds, double sampleRate)
{
    mv::test::ClickTrack spec;
    spec.bpm = bpm;
    spec.firstBeatSeconds = firstBeatSeconds;
    spec.seconds = seconds;
    spec.sampleRateHz = sampleRate;
    spec.accentEvery = 4;
    spec.accentFirst = 1;
    spec.level = 0.35f;
    spec.accentLevel = 0.7f;

    auto audio = mv::test::makeClickTrack(spec);
    const auto chords = mv::test::makeCadence(7, false, seconds, sampleRate);
    for (int c = 0; c < 2; ++c)
        audio.addFrom(c, 0, chords, c, 0, std::min(audio.getNumSamples(), chords.getNumSamples()));
    return audio;
}

// A reader that serves a quiet sine and reports whatever header values a test gives it.
class FakeReader : public juce::AudioFormatReader
{
public:
    // The header fields are set directly, so a test can hand over zero, negative, NaN or huge
    // values that a real file could not produce; the reader has no input stream.
    FakeReader(juce::int64 length, double rate, unsigned int channels)
        : juce::AudioFormatReader(nullptr, "fake")
    {
        lengthInSamples = length;
        sampleRate = rate;
        numChannels = channels;
        bitsPerSample = 32;
        // With usesFloatingPointData set, the int pointers passed to readSamples carry floats,
        // hence the reinterpret_cast below.
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // Each sample depends only on its absolute position in the file, so any split into reads
        // gives the same signal; null destination channels are skipped, and every channel gets the
        // same sine.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    reinterpret_cast<float*>(destChannels[c])[startOffsetInDestBuffer + i] =
                        0.1f * (float)std::sin(0.05 * (double)(startSampleInFile + i));
        // Reads never fail, whatever range is asked for.
        return true;
    }
};

} // namespace

TEST(TrackAnalyser, StreamedFileAndDecodedBufferGiveIdenticalResults)
{
    juce::WavAudioFormat wav;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        const char* name;
        juce::AudioFormat& format;
        double sampleRate;
        int channels;
        int bits;
        double seconds;
    };
    // Lengths that are multiples of neither the 64-sample column nor the 32768-frame read block.
    // (FLAC is left out: the framework's FLAC reader shifts negative values, which the
    // sanitizer build stops on.)
    const Case cases[] = {
        {"stereo 16-bit WAV 44.1 kHz", wav, 44100.0, 2, 16, 20.0 + 12345.0 / 44100.0},
        {"mono 24-bit WAV 48 kHz", wav, 48000.0, 1, 24, 12.0 + 77.0 / 48000.0},
        {"stereo float WAV 44.1 kHz", wav, 44100.0, 2, 32, 16.0 + 1.0 / 44100.0},
        {"stereo Ogg Vorbis 44.1 kHz", ogg, 44100.0, 2, 16, 12.0 + 5.0 / 44100.0},
    };

    mv::test::TempFolder temp;
    juce::AudioFormatManager formats;
    // Registers the formats the app reads, so createReaderFor below can open both the WAV and the
    // Ogg files.
    mv::registerTrackFormats(formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto audio = makeMusic(123.45, 0.2, c.seconds, c.sampleRate);
        if (c.channels == 1)
            audio.setSize(1, audio.getNumSamples(), true);

        const auto file = temp.getChildFile(juce::String(c.name).replaceCharacter(' ', '_') +
                                            c.format.getFileExtensions()[0]);
        ASSERT_TRUE(mv::test::writeAudioFile(c.format, file, audio, c.sampleRate, c.bits));

        // Two separate readers, so the stream starts at the beginning of the file and does not
        // depend on reads already made by the decode.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        auto decoded = decodeWhole(*reader);
        decoded->analyse();

        std::unique_ptr<juce::AudioFormatReader> streamReader(formats.createReaderFor(file));
        // The streamed buffer starts with one channel and no samples; analyseReader must set its
        // length and every result on its own.
        TrackBuffer::Ptr streamed(new TrackBuffer(1, 0, streamReader->sampleRate));
        ASSERT_TRUE(mv::TrackAnalyser::analyseReader(*streamReader, *streamed));

        expectSameAnalysis(*decoded, *streamed);
        EXPECT_EQ(streamed->lengthInSamples, reader->lengthInSamples);
        // Columns round up: 894345 samples give (894345 + 63) / 64 = 13975, the last column
        // holding 9 samples.
        EXPECT_EQ(streamed->peaks.size(), (size_t)((reader->lengthInSamples + 63) / 64));
        EXPECT_NEAR(streamed->bpm, 123.45, 0.02);
        EXPECT_EQ(streamed->keyPitch, 7);
        EXPECT_LT(streamed->loudness, 0.0);
    }
}

TEST(TrackAnalyser, AccentedBeatMovesTheGridToTheDownbeat)
{
    constexpr double kBpm = 128.0;
    constexpr double kFirstBeat = 0.3;
    const double period = 60.0 / kBpm;

    // accentFirst picks which of the first four beats is accented; the grid must move to it, e.g.
    // accentFirst 2 gives 0.3 + 2 × 0.46875 = 1.2375 s, more than one period in.
    for (const int accentFirst : {0, 1, 2, 3})
    {
        mv::test::ClickTrack spec;
        spec.bpm = kBpm;
        spec.firstBeatSeconds = kFirstBeat;
        spec.seconds = 30.0;
        spec.accentEvery = 4;
        spec.accentFirst = accentFirst;
        spec.level = 0.3f;
        spec.accentLevel = 0.9f;

        TrackBuffer::Ptr track(new TrackBuffer(2, 0, spec.sampleRateHz));
        track->audio = mv::test::makeClickTrack(spec);
        track->analyse();

        EXPECT_NEAR(track->bpm, kBpm, 0.02) << accentFirst;
        EXPECT_NEAR(track->gridOffset, kFirstBeat + accentFirst * period, 0.006) << accentFirst;
    }
}

TEST(TrackAnalyser, TooFewBeatsKeepTheDetectorsOffsetAndTooShortGivesNoTempo)
{
    mv::test::ClickTrack spec;
    spec.bpm = 128.0;
    spec.firstBeatSeconds = 0.1;
    // Clicks from 0.1 s at 0.46875 s fall at beats 0 to 7; beats 1 to 7 are seven, below the eight
    // findDownbeat needs, so the accent on beat 2 is ignored and the offset stays within the first
    // period.
    spec.seconds = 3.5; // about 7 beats after the offset
    spec.accentEvery = 4;
    spec.accentFirst = 2;
    spec.level = 0.3f;

    TrackBuffer::Ptr few(new TrackBuffer(2, 0, 44100.0));
    few->audio = mv::test::makeClickTrack(spec);
    few->analyse();
    EXPECT_NEAR(few->bpm, 128.0, 0.5);
    EXPECT_LT(few->gridOffset, 60.0 / few->bpm);
    EXPECT_EQ(few->findDownbeat(few->bpm, few->gridOffset, few->lengthInSamples), 0);

    // 16383 samples fill 256 columns (16383 / 64 rounded up), enough for peaks but too short for a
    // tempo, so bpm and offset stay at zero.
    TrackBuffer::Ptr shortTrack(new TrackBuffer(2, 16383, 44100.0));
    for (int c = 0; c < 2; ++c)
        shortTrack->audio.copyFrom(c, 0, few->audio, c, 0, 16383);
    shortTrack->analyse();
    EXPECT_EQ(shortTrack->bpm, 0.0);
    EXPECT_EQ(shortTrack->gridOffset, 0.0);
    EXPECT_EQ(shortTrack->peaks.size(), 256u);
}

TEST(TrackAnalyser, LastPartialColumnIsAveragedOverItsRealLength)
{
    constexpr double kRate = 44100.0;
    // 100 samples make one full 64-sample column and a last one of 36.
    TrackBuffer::Ptr track(new TrackBuffer(2, 100, kRate));
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 2; ++c)
            track->audio.setSample(c, i, 0.5f * (float)std::sin(0.3 * i));
    track->analyse();

    ASSERT_EQ(track->peaks.size(), 2u);
    EXPECT_EQ(track->samplesPerColumn, 64);
    EXPECT_EQ(track->lengthInSamples, 100);

    // The same band filter run by hand: column 1 holds samples 64..99, 36 of them.
    juce::dsp::IIR::Filter<float> high;
    // A fresh high-pass at 3000 Hz over the left channel is expected to match the analyser's high
    // band exactly; both channels hold the same signal, so one is enough.
    high.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass(kRate, 3000.0f);
    float sums[2] = {};
    for (int i = 0; i < 100; ++i)
    {
        const float y = high.processSample(track->audio.getSample(0, i));
        // Integer division sends samples 0..63 to column 0 and 64..99 to column 1.
        sums[i / 64] += y * y;
    }
    EXPECT_FLOAT_EQ(track->bandRms[mv::TrackAnalyser::highBand][0], std::sqrt(sums[0] * (1.0f / 64.0f)));
    // Dividing by 36 rather than 64 is what proves the last column is averaged over its real
    // length.
    EXPECT_FLOAT_EQ(track->bandRms[mv::TrackAnalyser::highBand][1], std::sqrt(sums[1] * (1.0f / 36.0f)));
}

TEST(TrackAnalyser, MonoBufferAnalysesLikeTheSameSignalOnBothChannels)
{
    // Six seconds of the same music as the other tests, short enough to keep this one quick.
    const auto music = makeMusic(128.0, 0.1, 6.0, 44100.0);

    TrackBuffer::Ptr mono(new TrackBuffer(1, music.getNumSamples(), 44100.0));
    mono->audio.copyFrom(0, 0, music, 0, 0, music.getNumSamples());
    TrackBuffer::Ptr stereo(new TrackBuffer(2, music.getNumSamples(), 44100.0));
    stereo->audio.copyFrom(0, 0, music, 0, 0, music.getNumSamples());
    stereo->audio.copyFrom(1, 0, music, 0, 0, music.getNumSamples());

    mono->analyse();
    stereo->analyse();
    // Exact equality: one channel must count as the same signal on both sides, not as a stereo
    // pair with a silent side.
    expectSameAnalysis(*mono, *stereo);
}

TEST(TrackAnalyser, UnusableInputLeavesTheBufferUntouched)
{
    struct Case
    {
        const char* name;
        juce::int64 length;
        double rate;
        unsigned int channels;
    };
    const Case cases[] = {
        {"no samples", 0, 44100.0, 2},
        {"negative length", -5, 44100.0, 2},
        {"rate 0", 44100, 0.0, 2},
        {"negative rate", 44100, -44100.0, 2},
        {"NaN rate", 44100, std::nan(""), 2},
        {"infinite rate", 44100, HUGE_VAL, 2},
        {"absurd rate", 44100, 1.0e12, 2},
        {"rate below 8 kHz", 44100, 4000.0, 2},
        {"no channels", 44100, 44100.0, 0},
        {"longer than any cache can hold", mv::TrackAnalyser::kMaxSamples + 1, 44100.0, 2},
    };

    for (const auto& c : cases)
    {
        FakeReader reader(c.length, c.rate, c.channels);
        // The buffer starts with a rate of 12345 and length 777 that no case uses, so any write
        // from analyseReader before it refuses would show.
        TrackBuffer::Ptr track(new TrackBuffer(1, 0, 12345.0));
        track->lengthInSamples = 777;

        EXPECT_FALSE(mv::TrackAnalyser::analyseReader(reader, *track)) << c.name;
        EXPECT_EQ(track->sampleRate, 12345.0) << c.name;
        EXPECT_EQ(track->lengthInSamples, 777) << c.name;
        EXPECT_TRUE(hasNoResults(*track)) << c.name;
    }

    for (const double rate : {0.0, -1.0, std::nan(""), 1.0e12})
    {
        TrackBuffer::Ptr track(new TrackBuffer(2, 1000, rate));
        // Cleared so the buffer's samples are defined; analyse must refuse on the rate alone and
        // leave the preset length of 5 untouched.
        track->audio.clear();
        track->lengthInSamples = 5;
        track->analyse();
        EXPECT_EQ(track->lengthInSamples, 5) << rate;
        EXPECT_TRUE(hasNoResults(*track)) << rate;
    }

    TrackBuffer::Ptr empty(new TrackBuffer(2, 0, 44100.0));
    // A buffer with no samples also yields nothing.
    empty->analyse();
    EXPECT_TRUE(hasNoResults(*empty));
}

TEST(TrackAnalyser, MonoReaderIsAnalysedOnBothChannels)
{
    // The sine is the same on every channel, so a mono and a stereo file of it should give
    // identical results.
    FakeReader monoReader(100000, 44100.0, 1);
    FakeReader stereoReader(100000, 44100.0, 2);
    TrackBuffer::Ptr mono(new TrackBuffer(1, 0, 44100.0));
    TrackBuffer::Ptr stereo(new TrackBuffer(1, 0, 44100.0));

    ASSERT_TRUE(mv::TrackAnalyser::analyseReader(monoReader, *mono));
    ASSERT_TRUE(mv::TrackAnalyser::analyseReader(stereoReader, *stereo));
    expectSameAnalysis(*mono, *stereo);
    EXPECT_LT(mono->loudness, 0.0);
}

TEST(TrackAnalyser, NonFiniteSamplesCountAsSilence)
{
    auto music = makeMusic(128.0, 0.1, 10.0, 44100.0);
    TrackBuffer::Ptr clean(new TrackBuffer(2, music.getNumSamples(), 44100.0));
    TrackBuffer::Ptr damaged(new TrackBuffer(2, music.getNumSamples(), 44100.0));
    for (int c = 0; c < 2; ++c)
    {
        clean->audio.copyFrom(c, 0, music, c, 0, music.getNumSamples());
        damaged->audio.copyFrom(c, 0, music, c, 0, music.getNumSamples());
    }
    // One NaN and two infinities on different channels; results must stay finite and within small
    // tolerances of the undamaged copy.
    damaged->audio.setSample(0, 1000, std::nanf(""));
    damaged->audio.setSample(1, 2000, HUGE_VALF);
    damaged->audio.setSample(0, 3000, -HUGE_VALF);

    clean->analyse();
    damaged->analyse();

    EXPECT_TRUE(std::isfinite(damaged->loudness));
    EXPECT_NEAR(damaged->loudness, clean->loudness, 0.01);
    EXPECT_NEAR(damaged->bpm, clean->bpm, 0.01);
    EXPECT_EQ(damaged->keyPitch, clean->keyPitch);
    for (const float peak : damaged->peaks)
        ASSERT_TRUE(std::isfinite(peak));
    for (const auto& band : damaged->bandRms)
        for (const float rms : band)
            ASSERT_TRUE(std::isfinite(rms));
}

TEST(TrackAnalyser, StoppedStreamingReportsFailure)
{
    FakeReader reader(10 * mv::TrackAnalyser::kReadBlockFrames, 44100.0, 2);
    TrackBuffer::Ptr track(new TrackBuffer(1, 0, 44100.0));
    int blocks = 0;
    // The callback returns true, meaning stop, on its fourth call; the count of 4 shows that
    // streaming asks at most once more before giving up and returns false.
    EXPECT_FALSE(mv::TrackAnalyser::analyseReader(reader, *track, [&] { return ++blocks > 3; }));
    EXPECT_EQ(blocks, 4);
}

TEST(TrackAnalyser, DownbeatScoresTieToTheFirstBeatAndNeedEightBeats)
{
    TrackBuffer::Ptr track(new TrackBuffer(1, 0, 44100.0));
    track->samplesPerColumn = 64;
    // 41 beats at 120 BPM: beats 1 to 40 are scored, ten for each beat of the bar.
    const juce::int64 numSamples = 44100 * 41 / 2;
    const auto columns = (size_t)(numSamples / 64);
    for (size_t b = 0; b < 3; ++b)
    {
        track->bandPeaks[b].assign(columns, 0.25f); // perfectly even: every beat of the bar scores the same
        track->bandRms[b].assign(columns, 0.1f);
    }

    // With every beat of the bar scoring the same, the tie goes to beat 0.
    EXPECT_EQ(track->findDownbeat(120.0, 0.0, numSamples), 0);
    // A zero tempo gives no downbeat to move to.
    EXPECT_EQ(track->findDownbeat(0.0, 0.0, numSamples), 0);
    // Three seconds hold only six beats, fewer than eight, so the result is 0 even though the
    // content is unchanged.
    EXPECT_EQ(track->findDownbeat(120.0, 0.0, 44100 * 3), 0); // 6 beats

    // Every fourth beat from beat 3 on jumps in the low band.
    const double beatColumns = 0.5 * 44100.0 / 64.0;
    // Beats 3, 7, ..., 39: ten raised beats, each 20 columns long in the low band, so beat 3 of
    // the bar scores highest.
    for (int beat = 3; beat < 40; beat += 4)
    {
        const auto first = (size_t)(beat * beatColumns);
        for (size_t c = first; c < first + 20 && c < columns; ++c)
            track->bandPeaks[0][c] = 0.9f;
    }
    EXPECT_EQ(track->findDownbeat(120.0, 0.0, numSamples), 3);
}

// The block path filters a chunk at a time; fed sample by sample or in blocks of any size, across
// chunk boundaries and with out-of-range samples, every result is the same to the last bit.
TEST(TrackAnalyser, BlocksOfAnySizeGiveTheSameResultsAsSingleSamples)
{
    constexpr double kRate = 44100.0;
    auto audio = makeMusic(126.0, 0.05, 12.3, kRate);
    // A NaN and a huge finite sample check that out-of-range handling is also the same on both
    // paths.
    audio.setSample(0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample(1, 70000, 1.0e30f);
    const int n = audio.getNumSamples();
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(1);

    TrackBuffer::Ptr bySample(new TrackBuffer(2, 0, kRate)), byBlock(new TrackBuffer(2, 0, kRate));
    {
        mv::TrackAnalyser analyser(*bySample, n, kRate);
        for (int i = 0; i < n; ++i)
            analyser.processSample(left[i], right[i]);
        analyser.finish(n);
    }
    {
        mv::TrackAnalyser analyser(*byBlock, n, kRate);
        // Sizes cycle through 1, 4095, 4097, 10000, 32768 and 3, so block edges fall both on and
        // off any internal chunk boundary; the last block is cut to what remains.
        const int blockSizes[] = {1, 4095, 4097, 10000, 32768, 3};
        for (int position = 0, k = 0; position < n; ++k)
        {
            const int size = std::min(blockSizes[k % 6], n - position);
            analyser.processBlock(left + position, right + position, size);
            position += size;
        }
        analyser.finish(n);
    }

    // Both paths must have produced a real tempo and loudness, so the comparison below is not one
    // of two empty results.
    ASSERT_GT(bySample->bpm, 0.0);
    ASSERT_LT(bySample->loudness, 0.0);
    expectSameAnalysis(*bySample, *byBlock);
}

// Tempo, grid and key come at the end, after the last sample, and take a second and more for a
// long mix: meanwhile the last phase keeps asking whether to go on (which shows the loader and
// the analysis queue that it is alive), and gives up when told.
TEST(TrackAnalyser, TheLastPhaseKeepsAskingWhetherToGoOnAndGivesUpWhenTold)
{
    constexpr double kRate = 44100.0;
    const auto audio = makeMusic(128.0, 0.1, 30.0, kRate);
    const int n = audio.getNumSamples();

    for (const bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "told to stop" : "left to finish");
        TrackBuffer::Ptr track(new TrackBuffer(2, 0, kRate));
        mv::TrackAnalyser analyser(*track, n, kRate);
        // All 30 s go in as one block; only finish is then under test.
        analyser.processBlock(audio.getReadPointer(0), audio.getReadPointer(1), n);

        int questions = 0;
        const bool finished = analyser.finish(n,
                                              [&questions, stop]
                                              {
                                                  ++questions;
                                                  return stop;
                                              });

        EXPECT_EQ(finished, !stop);
        if (stop)
        {
            // Told to stop on the first question, finish may ask at most once more, writes no
            // tempo and returns false.
            EXPECT_LE(questions, 2);
            EXPECT_EQ(track->bpm, 0.0);
        }
        else
        {
            // Left to finish, it asks more than 100 times over the final phase of 30 s of music
            // and returns true with the tempo set.
            EXPECT_GT(questions, 100);
            EXPECT_NEAR(track->bpm, 128.0, 0.5);
        }
    }
}
