#include "analysis/PcmAudioFormats.h"

#include "analysis/AudioSourceLimits.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace mv
{

namespace
{
using ChunkId = char[4];

// A chunk id no parser of the framework knows, so it skips the chunk.
const char kHiddenChunkId[] = "mvXX";

// WAV chunks the framework acts on. At a chunk of any other id that claims no bytes, its walk
// stops.
const char* const kFrameworkWavChunks[] = {"fmt ", "data", "bext", "smpl", "inst", "INST",
                                           "cue ", "axml", "iXML", "LIST", "acid", "Trkn"};

// An RF64 sample data size beyond this would overflow the framework's arithmetic with positions.
constexpr juce::int64 kMaxRf64DataBytes = std::numeric_limits<juce::int64>::max() / 2;

// The bytes of a WAV `fmt ` and an AIFF `COMM` chunk up to the end of the channel count. The
// framework reads that count at its place whatever size the chunk claims: from a shorter chunk it
// takes the next chunk's header, and so, when that chunk is hidden, the hidden id.
constexpr juce::uint32 kWavFormatBytesToChannelCount = 4;
constexpr juce::uint32 kAiffCommonBytesToChannelCount = 2;

bool isId(const ChunkId& id, const char* name) noexcept
{
    return std::memcmp(id, name, 4) == 0;
}

// Reads a chunk id as the framework's readInt() reads it: a short read leaves zeros.
void readId(juce::InputStream& in, ChunkId& id)
{
    std::memset(id, 0, sizeof(ChunkId));
    if (in.read(id, (int)sizeof(ChunkId)) != (int)sizeof(ChunkId))
        std::memset(id, 0, sizeof(ChunkId));
}

// What the framework's reader of a file is to be shown, found by walking the chunk headers the
// way that reader walks them, through the same stream calls, so that both visit the same chunks.
struct ChunkPlan
{
    // Where the ids of the chunks to hide begin, ascending.
    std::vector<juce::int64> hiddenIds;
    // Where the sample data the framework will play begins; -1 when there is none it can reach.
    juce::int64 sampleDataStart = -1;
    // A channel count above kMaxSourceChannels or missing from its chunk, or a size the framework
    // cannot compute with.
    bool refused = false;
};

class ChunkWalk
{
public:
    explicit ChunkWalk(juce::InputStream& streamToWalk) : in(streamToWalk), start(in.getPosition()) {}
    ~ChunkWalk() { in.setPosition(start); }

    juce::InputStream& in;
    ChunkPlan plan;

private:
    const juce::int64 start;
};

void checkChannels(ChunkPlan& plan, unsigned int numChannels)
{
    if (numChannels > (unsigned int)kMaxSourceChannels)
        plan.refused = true;
}

ChunkPlan planWavChunks(juce::InputStream& in)
{
    ChunkWalk walk(in);
    auto& plan = walk.plan;

    ChunkId id;
    readId(in, id);

    const bool rf64 = isId(id, "RF64");
    juce::uint64 end = 0;
    juce::int64 rf64DataBytes = 0;

    if (rf64)
        in.skipNextBytes(4); // the size is in the ds64 chunk
    else if (isId(id, "RIFF"))
        end = (juce::uint64)(juce::uint32)in.readInt() + (juce::uint64)in.getPosition();
    else
        return plan;

    const auto startOfRiff = in.getPosition();
    readId(in, id);
    if (!isId(id, "WAVE"))
        return plan;

    if (rf64)
    {
        readId(in, id);
        if (isId(id, "ds64"))
        {
            const auto length = (juce::uint32)in.readInt();
            if (length < 28)
                return plan;

            const auto chunkEnd = in.getPosition() + length + (length & 1);
            end = (juce::uint64)in.readInt64() + (juce::uint64)startOfRiff;
            rf64DataBytes = in.readInt64();
            in.setPosition(chunkEnd);

            if (rf64DataBytes > kMaxRf64DataBytes)
            {
                plan.refused = true;
                return plan;
            }
        }
    }

    bool seenFormat = false, seenData = false;

    while ((juce::uint64)in.getPosition() < end && !in.isExhausted())
    {
        const auto at = in.getPosition();
        readId(in, id);
        const auto length = (juce::uint32)in.readInt();
        const auto bodyStart = in.getPosition();
        auto chunkEnd = bodyStart + length + (length & 1);

        const bool isFormat = isId(id, "fmt "), isData = isId(id, "data");
        const bool kept =
            (isFormat && !seenFormat) || (isData && !seenData) || isId(id, "ds64") || isId(id, "fact");

        // A chunk that claims no bytes makes the framework read nothing it could be harmed by, and
        // is left as it is, since the framework's walk would stop at one it does not know.
        const bool hidden = !kept && (isFormat || isData || length > 0);
        if (hidden)
            plan.hiddenIds.push_back(at);

        const bool known =
            !hidden && std::any_of(std::begin(kFrameworkWavChunks), std::end(kFrameworkWavChunks),
                                   [&id](const char* name) { return isId(id, name); });

        if (kept && isFormat)
        {
            seenFormat = true;

            if (length < kWavFormatBytesToChannelCount)
            {
                plan.refused = true;
                return plan;
            }

            in.skipNextBytes(2); // the format tag
            checkChannels(plan, (unsigned int)in.readShort());
        }
        else if (kept && isData)
        {
            seenData = true;
            plan.sampleDataStart = bodyStart;

            if (rf64 && rf64DataBytes > 0)
                chunkEnd = bodyStart + rf64DataBytes + (rf64DataBytes & 1);
        }
        else if (!known && chunkEnd <= bodyStart)
        {
            break;
        }

        in.setPosition(chunkEnd);
    }

    return plan;
}

ChunkPlan planAiffChunks(juce::InputStream& in)
{
    ChunkWalk walk(in);
    auto& plan = walk.plan;

    ChunkId id;
    readId(in, id);
    if (!isId(id, "FORM"))
        return plan;

    const auto formBytes = in.readIntBigEndian();
    const auto end = in.getPosition() + formBytes;

    readId(in, id);
    if (!isId(id, "AIFF") && !isId(id, "AIFC"))
        return plan;

    bool seenCommon = false, seenSound = false, seenVersion = false;

    while (in.getPosition() < end)
    {
        const auto at = in.getPosition();
        readId(in, id);
        const auto length = (juce::uint32)in.readIntBigEndian();
        const auto bodyStart = in.getPosition();
        const auto chunkEnd = bodyStart + length;

        const bool isCommon = isId(id, "COMM"), isSound = isId(id, "SSND"), isVersion = isId(id, "FVER");
        const bool kept = (isCommon && !seenCommon) || (isSound && !seenSound) || (isVersion && !seenVersion);

        if (kept && isCommon)
        {
            seenCommon = true;

            if (length < kAiffCommonBytesToChannelCount)
            {
                plan.refused = true;
                return plan;
            }

            checkChannels(plan, (unsigned int)in.readShortBigEndian());
        }
        else if (kept && isSound)
        {
            seenSound = true;
            const auto offset = in.readIntBigEndian();

            // The framework reads the offset as signed: a negative one would point it before the
            // chunk's own sample data.
            if (offset >= 0)
                plan.sampleDataStart = bodyStart + 8 + offset;
        }
        else if (kept)
        {
            seenVersion = true;
        }
        else
        {
            // The framework stops at a chunk it does not know once the stream has run out; before
            // that, going on never stops this walk sooner than the framework's.
            plan.hiddenIds.push_back(at);
            if (chunkEnd < in.getPosition() || in.isExhausted())
                break;
        }

        in.setPosition(chunkEnd + (chunkEnd & 1));
    }

    return plan;
}

// Presents a stream with some four-byte chunk ids replaced.
class ChunkHidingStream final : public juce::InputStream
{
public:
    ChunkHidingStream(juce::InputStream* sourceToOwn, std::vector<juce::int64> ascendingIdPositions)
        : source(sourceToOwn), hidden(std::move(ascendingIdPositions))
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
        const auto to = from + std::max(0, got);

        // The sample data is read in many small blocks: only the ids that overlap this one.
        auto it = std::lower_bound(hidden.begin(), hidden.end(), from - 3);

        for (; it != hidden.end() && *it < to; ++it)
            for (juce::int64 i = 0; i < 4; ++i)
                if (*it + i >= from && *it + i < to)
                    static_cast<char*>(destination)[*it + i - from] = kHiddenChunkId[i];

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};

// The framework's reader of the source, shown what the plan leaves visible, when its samples
// can be converted; its length cut down to the whole frames stored after the sample data's
// start. Otherwise null, the source deleted only when the caller asked for that.
juce::AudioFormatReader* openPlanned(juce::InputStream* source, bool deleteStreamIfOpeningFails,
                                     ChunkPlan plan,
                                     const std::function<juce::AudioFormatReader*(juce::InputStream*)>& open)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<ChunkHidingStream> hiding;

    if (!plan.refused && plan.sampleDataStart >= 0)
    {
        auto* stream = source;
        if (!plan.hiddenIds.empty())
            stream = (hiding = std::make_unique<ChunkHidingStream>(source, std::move(plan.hiddenIds))).get();

        // Opened without handing over the stream, which stays the caller's until this succeeds.
        reader.reset(open(stream));
    }

    if (reader != nullptr && isConvertiblePcmDepth(reader->bitsPerSample, reader->usesFloatingPointData))
    {
        const auto total = reader->input->getTotalLength();
        const auto bytesPerFrame = (juce::int64)reader->numChannels * (reader->bitsPerSample / 8);

        if (total >= plan.sampleDataStart && bytesPerFrame > 0)
            reader->lengthInSamples =
                std::min(reader->lengthInSamples, (total - plan.sampleDataStart) / bytesPerFrame);

        hiding.release(); // now the reader's input
        return reader.release();
    }

    if (reader != nullptr)
        reader->input = nullptr;

    if (hiding != nullptr)
        hiding->releaseSource();

    if (deleteStreamIfOpeningFails)
        delete source;

    return nullptr;
}
} // namespace

juce::AudioFormatReader* CheckedWavAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    return openPlanned(sourceStream, deleteStreamIfOpeningFails, planWavChunks(*sourceStream),
                       [this](juce::InputStream* stream)
                       { return juce::WavAudioFormat::createReaderFor(stream, false); });
}

juce::AudioFormatReader* CheckedAiffAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                 bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    return openPlanned(sourceStream, deleteStreamIfOpeningFails, planAiffChunks(*sourceStream),
                       [this](juce::InputStream* stream)
                       { return juce::AiffAudioFormat::createReaderFor(stream, false); });
}

} // namespace mv
