// Compressed files end where their decoder ends, not where their header says: every frame a file
// holds is loaded and analysed, a header that overstates or does not know the length changes
// nothing, and a header that claims hours for a file without audio costs no memory.

#include "AudioFixtures.h"
#include "analysis/AnalysisQueue.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackLoader.h"
#include "support/PeakHeapMeter.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using mv::test::AudioFormatKind;
constexpr double kRate = 44100.0;

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

juce::File withBytes(const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

// STREAMINFO follows "fLaC" and its 4-byte block header; its total sample count is the low 4
// bits of byte 13 and bytes 14 to 17.
void setFlacTotalSamples(juce::MemoryBlock& bytes, juce::uint64 total)
{
    auto* info = static_cast<std::uint8_t*>(bytes.getData()) + 8;
    info[13] = (std::uint8_t)((info[13] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        info[14 + i] = (std::uint8_t)(total >> (8 * (3 - i)));
}

class CompressedLengthTest : public ::testing::Test
{
protected:
    void SetUp() override { mv::registerTrackFormats(formats); }

    juce::File generate(const juce::String& name, AudioFormatKind kind, double seconds)
    {
        const auto file = temp.getChildFile(name + mv::test::getExtension(kind));
        return mv::test::writeAudioFile(file, kind, kRate, 2, seconds) ? file : juce::File();
    }

    // The frames the analysis queue's streaming pass measures, or -1 when it fails.
    juce::int64 analysedFrames(const juce::File& file)
    {
        const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr)
            return -1;

        mv::TrackBuffer::Ptr results(new mv::TrackBuffer(1, 0, kRate));
        if (mv::AnalysisQueue::analyseReader(*reader, *results) != mv::AnalysisQueue::Outcome::analysed)
            return -1;

        EXPECT_EQ(results->peaks.size(), (size_t)((results->lengthInSamples + 63) / 64));
        return results->lengthInSamples;
    }

    mv::test::TempFolder temp;
    juce::AudioFormatManager formats;
};
} // namespace

TEST_F(CompressedLengthTest, EveryFrameAFileHoldsIsLoadedAndAnalysedWhateverItsHeaderSays)
{
    const auto sourceFrames = (juce::int64)(3.0 * kRate);

    struct Case
    {
        juce::String name;
        juce::File file;
        juce::int64 minFrames, maxFrames;
    };
    std::vector<Case> cases;

    // lame -t leaves out the Info frame, so the length is an estimate from the size, which the
    // ID3v1 tag at the end inflates.
    const auto mp3 = temp.getChildFile("no info frame.mp3");
    if (mv::test::writeMp3(mp3, kRate, 2, 3.0, {"-t", "--id3v1-only", "--tt", "Title", "--ta", "Artist"}))
        cases.push_back(
            {"MP3 without an Info frame, ID3v1 at the end", mp3, sourceFrames, sourceFrames + 3 * 1152});
    else
        std::cout << "lame is not installed: the MP3 case is left out\n";

    auto ogg = bytesOf(generate("ogg", AudioFormatKind::oggVorbis, 3.0));
    ogg.setSize(ogg.getSize() * 3 / 4);
    cases.push_back({"Ogg Vorbis missing its last quarter", withBytes(temp.getChildFile("cut.ogg"), ogg),
                     (juce::int64)(0.2 * (double)sourceFrames), (juce::int64)(0.8 * (double)sourceFrames)});

    const auto flac = bytesOf(generate("flac", AudioFormatKind::flac, 3.0));
    auto overstated = flac;
    setFlacTotalSamples(overstated, (juce::uint64)(4 * sourceFrames));
    cases.push_back({"FLAC claiming four times its length",
                     withBytes(temp.getChildFile("over.flac"), overstated), sourceFrames, sourceFrames});

    auto unknown = flac;
    setFlacTotalSamples(unknown, 0);
    cases.push_back({"FLAC that does not know its length",
                     withBytes(temp.getChildFile("unknown.flac"), unknown), sourceFrames, sourceFrames});

    auto cutFlac = flac;
    cutFlac.setSize(flac.getSize() / 2);
    cases.push_back({"FLAC cut in half", withBytes(temp.getChildFile("cut.flac"), cutFlac),
                     (juce::int64)(0.3 * (double)sourceFrames), (juce::int64)(0.7 * (double)sourceFrames)});

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);

        const auto track = mv::TrackLoader::decodeFile(formats, c.file);
        ASSERT_NE(track, nullptr);
        const auto frames = (juce::int64)track->getNumFrames();
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        EXPECT_EQ(track->lengthInSamples, frames);

        // The end is real audio (a beat every half second), not padding.
        EXPECT_GT(track->audio.getMagnitude(0, (int)frames - (int)kRate / 2, (int)kRate / 2), 0.1f);

        EXPECT_EQ(analysedFrames(c.file), frames);
    }
}

TEST_F(CompressedLengthTest, AHeaderOnlyFileClaimingFourHoursFailsWithoutAllocating)
{
    // "fLaC" and a STREAMINFO block for four hours of 44.1 kHz stereo, and nothing else: 42 bytes.
    auto header = bytesOf(generate("source", AudioFormatKind::flac, 0.5));
    header.setSize(42);
    setFlacTotalSamples(header, (juce::uint64)(4 * 3600 * kRate));
    const auto file = withBytes(temp.getChildFile("four hours.flac"), header);

    const mv::test::PeakHeapMeter meter;

    EXPECT_EQ(mv::TrackLoader::decodeFile(formats, file), nullptr);
    EXPECT_EQ(analysedFrames(file), -1);

    if (!mv::test::PeakHeapMeter::isAvailable())
        GTEST_SKIP() << "the peak needs the address sanitizer's allocator hooks";

    constexpr long long kFewMegabytes = 4 << 20;
    std::cout << "peak heap while refusing it: " << meter.getPeakBytes() << " bytes\n";
    EXPECT_LT(meter.getPeakBytes(), kFewMegabytes);
}
