#include "analysis/PcmAudioFormats.h"

#include "analysis/AudioSourceLimits.h"

#include <cstring>
#include <vector>

namespace mv
{

namespace
{
constexpr juce::uint32 chunkId(const char (&name)[5]) noexcept
{
    return ((juce::uint32)(std::uint8_t)name[0] << 24) | ((juce::uint32)(std::uint8_t)name[1] << 16) |
           ((juce::uint32)(std::uint8_t)name[2] << 8) | (juce::uint32)(std::uint8_t)name[3];
}

// Where the sample data begins: after the header of the first "data" chunk of a RIFF/RF64 WAV, or
// after the header and offset of the "SSND" chunk of an AIFF; -1 when it cannot be found. Only
// chunk headers are read.
juce::int64 findSampleDataStart(juce::InputStream& in, bool aiff)
{
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    juce::int64 found = -1;

    char head[12] = {};
    if (in.read(head, 12) == 12)
    {
        while (in.getPosition() + 8 <= total)
        {
            const auto at = in.getPosition();
            char id[4] = {};
            in.read(id, 4);
            const auto size = aiff ? (juce::int64)(juce::uint32)in.readIntBigEndian()
                                   : (juce::int64)(juce::uint32)in.readInt();

            if (!aiff && std::memcmp(id, "data", 4) == 0)
            {
                found = at + 8;
                break;
            }

            if (aiff && std::memcmp(id, "SSND", 4) == 0)
            {
                found = at + 16 + (juce::int64)(juce::uint32)in.readIntBigEndian();
                break;
            }

            const auto next = at + 8 + size + (size & 1);
            if (!in.setPosition(next))
                break;
        }
    }

    in.setPosition(start);
    return found;
}

// Takes the reader when its samples can be converted, its length cut down to the whole frames
// stored after dataStart; otherwise destroys it, leaving the stream to the caller unless the
// caller asked for the stream to go with a failed opening.
juce::AudioFormatReader* finishReader(juce::AudioFormatReader* reader, juce::int64 dataStart,
                                      bool deleteStreamIfOpeningFails)
{
    if (reader == nullptr)
        return nullptr;

    if (!isConvertiblePcmDepth(reader->bitsPerSample, reader->usesFloatingPointData))
    {
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr;

        delete reader;
        return nullptr;
    }

    const auto total = reader->input != nullptr ? reader->input->getTotalLength() : -1;
    const auto bytesPerFrame = (juce::int64)reader->numChannels * (reader->bitsPerSample / 8);

    if (dataStart >= 0 && total >= dataStart && bytesPerFrame > 0)
        reader->lengthInSamples = std::min(reader->lengthInSamples, (total - dataStart) / bytesPerFrame);

    return reader;
}

// The smallest MARK entry: id, position and an empty padded name; the smallest COMT entry:
// time stamp, marker id and an empty text.
constexpr juce::int64 kMinMarkerBytes = 2 + 4 + 2;
constexpr juce::int64 kMinCommentBytes = 4 + 2 + 2;

// A chunk id the framework does not know, so it skips the chunk.
const char kHiddenChunkId[] = "mvXX";

// Positions of MARK and COMT chunk ids whose entry count cannot fit in the chunk as stored.
std::vector<juce::int64> findOverclaimingChunks(juce::InputStream& in)
{
    std::vector<juce::int64> found;
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();

    if (in.readIntBigEndian() == (int)chunkId("FORM"))
    {
        const auto formEnd =
            std::min(total, in.getPosition() + (juce::int64)(juce::uint32)in.readIntBigEndian());
        in.readInt(); // AIFF or AIFC

        while (in.getPosition() + 8 <= formEnd)
        {
            const auto at = in.getPosition();
            const auto id = (juce::uint32)in.readIntBigEndian();
            const auto size = (juce::int64)(juce::uint32)in.readIntBigEndian();
            const auto bodyEnd = at + 8 + size;

            if (id == chunkId("MARK") || id == chunkId("COMT"))
            {
                const auto stored = std::min(bodyEnd, total) - (at + 8);
                const auto count = (juce::int64)(juce::uint16)in.readShortBigEndian();
                const auto entryBytes = id == chunkId("MARK") ? kMinMarkerBytes : kMinCommentBytes;

                if (stored < 2 || count * entryBytes > stored - 2)
                    found.push_back(at);
            }

            if (!in.setPosition(bodyEnd + (bodyEnd & 1)))
                break;
        }
    }

    in.setPosition(start);
    return found;
}

// Presents a stream with some four-byte chunk ids replaced.
class ChunkHidingStream final : public juce::InputStream
{
public:
    ChunkHidingStream(juce::InputStream* sourceToOwn, std::vector<juce::int64> idPositions)
        : source(sourceToOwn), hidden(std::move(idPositions))
    {
    }

    juce::InputStream* releaseSource() { return source.release(); }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return source->setPosition(newPosition); }

    int read(void* destination, int maxBytes) override
    {
        const auto from = source->getPosition();
        const int got = source->read(destination, maxBytes);

        for (const auto at : hidden)
            for (juce::int64 i = 0; i < 4; ++i)
                if (at + i >= from && at + i < from + got)
                    static_cast<char*>(destination)[at + i - from] = kHiddenChunkId[i];

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};
} // namespace

juce::AudioFormatReader* CheckedWavAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto dataStart = findSampleDataStart(*sourceStream, false);
    return finishReader(juce::WavAudioFormat::createReaderFor(sourceStream, deleteStreamIfOpeningFails),
                        dataStart, deleteStreamIfOpeningFails);
}

juce::AudioFormatReader* CheckedAiffAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                 bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    const auto dataStart = findSampleDataStart(*sourceStream, true);
    auto overclaiming = findOverclaimingChunks(*sourceStream);

    if (overclaiming.empty())
        return finishReader(juce::AiffAudioFormat::createReaderFor(sourceStream, deleteStreamIfOpeningFails),
                            dataStart, deleteStreamIfOpeningFails);

    auto* hiding = new ChunkHidingStream(sourceStream, std::move(overclaiming));
    std::unique_ptr<juce::AudioFormatReader> reader(juce::AiffAudioFormat::createReaderFor(hiding, false));

    if (reader != nullptr && isConvertiblePcmDepth(reader->bitsPerSample, reader->usesFloatingPointData))
        return finishReader(reader.release(), dataStart, deleteStreamIfOpeningFails);

    if (reader != nullptr)
        reader->input = nullptr;

    // The caller's stream goes with a failed opening only when the caller asked for that.
    if (!deleteStreamIfOpeningFails)
        hiding->releaseSource();

    delete hiding;
    return nullptr;
}

} // namespace mv
