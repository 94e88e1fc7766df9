// Thousands of randomly damaged tags, cache files and audio headers go through the readers; under
// the sanitizers any out-of-bounds read, overflow or crash fails the run. The seeds are fixed so a
// failure reproduces.

#include "AudioFixtures.h"
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisQueue.h"
#include "analysis/Id3Tags.h"
#include "analysis/TrackFormats.h"
#include "analysis/TrackLoader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Flips bytes, writes boundary values into 32-bit fields, cuts or extends the data.
void mutate(Bytes& data, juce::Random& random)
{
    // One to four edits per call, applied in sequence so later edits see earlier ones.
    const int numEdits = 1 + random.nextInt(4);

    // A truncation to 0 empties the data; the loop then stops before calling nextInt with a zero
    // range.
    for (int e = 0; e < numEdits && !data.empty(); ++e)
    {
        const auto at = (size_t)random.nextInt((int)data.size());

        switch (random.nextInt(5))
        {
            case 0:
                data[at] = (std::uint8_t)random.nextInt(256);
                break;
            case 1:
                // Flips a single bit of the chosen byte.
                data[at] ^= (std::uint8_t)(1 << random.nextInt(8));
                break;
            case 2:
            {
                // Each value is written big-endian from at, so 0x80000000 becomes 80 00 00 00. The
                // write stops at the end of the data.
                static const std::uint32_t boundary[] = {0u,          1u,          0x7fu,       0x80u,
                                                         0x7fffffffu, 0x80000000u, 0xffffffffu, 0x0fffffffu};
                const auto v = boundary[random.nextInt(8)];
                for (size_t i = 0; i < 4 && at + i < data.size(); ++i)
                    data[at + i] = (std::uint8_t)(v >> (8 * (3 - i)));
                break;
            }
            case 3:
                // Cuts the data at at; with at = 0 it becomes empty.
                data.resize(at);
                break;
            default:
                // Inserts 0–15 copies of one random byte at at; a count of 0 leaves the data
                // unchanged.
                data.insert(data.begin() + (long)at, (size_t)random.nextInt(16),
                            (std::uint8_t)random.nextInt(256));
                break;
        }
    }
}

// Builds an undamaged ID3v2.4 tag with four text frames in different encodings, which the mutation
// tests then corrupt.
Bytes validTag()
{
    const auto frame = [](const char* id, Bytes payload)
    {
        Bytes b(id, id + 4);
        const auto n = (std::uint32_t)payload.size();
        // A frame header is the 4-byte id, a 4-byte size in 7-bit groups and two flag bytes. Only
        // the low two groups are written, which is exact while the payload is under 2^14 bytes.
        b.insert(b.end(), {0, 0, (std::uint8_t)(n >> 7), (std::uint8_t)(n & 0x7f), 0, 0});
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };

    Bytes body;
    for (const auto& f :
         {frame("TIT2", {3, 'T', 0xc3, 0xa9, 't', 0xe2, 0x82, 0xac}),
          frame("TPE1", {1, 0xff, 0xfe, 0x3d, 0xd8, 0x00, 0xde, 'A', 0}),
          frame("TBPM", {0, '1', '2', '8', ',', '5'}), frame("TXXX", {2, 0xd8, 0x3d, 0xde, 0x00})})
        body.insert(body.end(), f.begin(), f.end());
    // 32 zero bytes after the frames act as padding.
    body.resize(body.size() + 32, 0);

    const auto n = (std::uint32_t)body.size();
    // "ID3", major version 4, revision 0, no flags, then the body size in the same 7-bit form.
    Bytes tag{'I', 'D', '3', 4, 0, 0, 0, 0, (std::uint8_t)(n >> 7), (std::uint8_t)(n & 0x7f)};
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}
} // namespace

TEST(ReaderMutation, DamagedTagsNeverCrashTheTagReader)
{
    juce::Random random(6001);
    const auto original = validTag();
    // The undamaged tag must read as 128.5 BPM, so the comma is taken as a decimal point.
    ASSERT_EQ(mv::parseId3Tag(original.data(), original.size()).bpm, 128.5);

    for (int i = 0; i < 20000; ++i)
    {
        auto data = original;
        mutate(data, random);

        // The memory parser and the stream reader get the same bytes and must agree on the title.
        const auto fromMemory = mv::parseId3Tag(data.data(), data.size());
        juce::MemoryInputStream stream(data.data(), data.size(), false);
        const auto fromStream = mv::readId3Tags(stream);

        // A tempo either comes back as 0 or lies strictly between 20 and 400 BPM.
        EXPECT_TRUE(fromMemory.bpm == 0.0 || (fromMemory.bpm > 20.0 && fromMemory.bpm < 400.0));
        EXPECT_EQ(fromMemory.title, fromStream.title);

        // Feeds the damaged bytes after the first straight to the text decoder. Only a crash or
        // sanitizer report can fail this.
        if (data.size() > 1)
            mv::decodeId3Text(data.data() + 1, data.size() - 1);
    }
}

TEST(ReaderMutation, DamagedCacheFilesNeverCrashTheCacheReader)
{
    juce::Random random(6002);
    const mv::AnalysisCache::SourceStamp stamp{123456, 1700000000000};

    mv::TrackBuffer::Ptr original(new mv::TrackBuffer(1, 0, 48000.0));
    original->lengthInSamples = 40 * 64;
    original->bpm = 124.0;
    original->peaks.assign(40, 0.5f);
    for (auto& v : original->bandPeaks)
        v.assign(40, 0.25f);
    for (auto& v : original->bandRms)
        v.assign(40, 0.125f);

    juce::MemoryOutputStream image;
    // The valid image comes from the writer itself, so each mutation starts from a file that
    // readFrom would accept.
    ASSERT_TRUE(mv::AnalysisCache::writeTo(image, *original, stamp));
    const Bytes valid((const std::uint8_t*)image.getData(),
                      (const std::uint8_t*)image.getData() + image.getDataSize());

    int accepted = 0;

    for (int i = 0; i < 20000; ++i)
    {
        auto data = valid;
        mutate(data, random);

        mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, 48000.0));
        track->lengthInSamples = original->lengthInSamples;
        juce::MemoryInputStream stream(data.data(), data.size(), false);

        // readFrom gets the same stamp the file was written with.
        if (mv::AnalysisCache::readFrom(stream, stamp, *track))
        {
            ++accepted;
            // The peak and band-RMS columns of any accepted file must have the same length; ASSERT
            // ends the test at the first mismatch.
            ASSERT_EQ(track->peaks.size(), track->bandRms[2].size());
            EXPECT_TRUE(std::isfinite(track->bpm) && std::isfinite(track->gridOffset) &&
                        std::isfinite(track->loudness));
            // -1 is the absent key; any other pitch must be 0–11.
            EXPECT_TRUE(track->keyPitch >= -1 && track->keyPitch < 12);
        }
    }

    EXPECT_GT(accepted, 0); // a few edits land in the columns and leave the file valid
}

TEST(ReaderMutation, DamagedAudioHeadersNeverCrashTheDecoders)
{
    using mv::test::AudioFormatKind;

    mv::test::TempFolder temp;
    juce::AudioFormatManager formats;
    // Registers the project's track formats, so the decoders under test are the ones the app uses.
    mv::registerTrackFormats(formats);
    juce::Random random(6003);

    int decoded = 0, refused = 0;

    for (const auto kind : {AudioFormatKind::wav, AudioFormatKind::aiff, AudioFormatKind::flac,
                            AudioFormatKind::oggVorbis, AudioFormatKind::mp3})
    {
        const auto file = temp.getChildFile(juce::String("source") + mv::test::getExtension(kind));
        // Each format is written as a 0.25 s stereo 44.1 kHz file and then damaged in memory.
        if (!mv::test::writeAudioFile(file, kind, 44100.0, 2, 0.25))
        {
            // Only the MP3 writer may be unavailable; any other write failure ends the test.
            ASSERT_EQ(kind, AudioFormatKind::mp3);
            std::cout << "lame is not installed: the MP3 headers are not mutated\n";
            continue;
        }

        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        const Bytes original((const std::uint8_t*)bytes.getData(),
                             (const std::uint8_t*)bytes.getData() + bytes.getSize());

        for (int i = 0; i < 500; ++i)
        {
            // Mostly the header, where the sizes, rates and channel counts live.
            Bytes head(original.begin(), original.begin() + (long)std::min<size_t>(512, original.size()));
            mutate(head, random);
            Bytes data = head;
            if (original.size() > 512)
                data.insert(data.end(), original.begin() + 512, original.end());

            // Each damaged file is opened twice, with a fresh reader each time: once decoded by
            // TrackLoader and once analysed through AnalysisQueue.
            for (const bool viaQueue : {false, true})
            {
                std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
                    std::make_unique<juce::MemoryInputStream>(data.data(), data.size(), false)));

                if (reader == nullptr)
                {
                    // A refused file is counted once for each of the two passes.
                    ++refused;
                    continue;
                }

                if (viaQueue)
                {
                    mv::TrackBuffer::Ptr results(new mv::TrackBuffer(1, 0, 44100.0));
                    // The analysis result is ignored; only a crash or sanitizer report fails this
                    // pass.
                    mv::AnalysisQueue::analyseReader(*reader, *results);
                }
                else if (mv::TrackLoader::decodeReader(*reader, "mutated") != nullptr)
                {
                    ++decoded;
                }
            }
        }
    }

    // Some damaged files must still decode and some must be refused, so the mutations reach both
    // outcomes.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}
