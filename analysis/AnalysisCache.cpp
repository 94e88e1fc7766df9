/*
 * Stores a track's analysis as an 80-byte header followed by seven equal-length float arrays, and
 * reads it back only while the audio file keeps the recorded size and modification time. writeTo
 * builds the whole image in a stream and refuses any buffer whose lengths or values a reader would
 * reject. writeImage moves that image into place through replaceFileAtomically, but only while the
 * audio file still matches the stamp. Every reader goes through readHeader, which checks the
 * magic, version, stamp, ranges and exact length before readFrom fills the column arrays.
 */
#include "analysis/AnalysisCache.h"

#include "analysis/AudioSourceLimits.h"
#include "analysis/DataFolder.h"
#include "base/SafeFiles.h"

#include <cmath>
#include <cstring>

namespace mv::AnalysisCache
{

namespace
{
// Far outside anything the analysis produces (tempo after tag reconciliation stays below 800,
// loudness gates at -70 LUFS, and the analysis holds samples within +24 dBFS, so no track
// measures above about +31 LUFS), yet a damaged file with a wild value is still caught.
constexpr double kMaxStoredBpm = 1000.0;
// These bounds, like the others in hasValuesInRange, are applied both when writing and when
// reading, so the writer never stores a value the reader would refuse.
constexpr double kMinStoredLoudness = -200.0;
constexpr double kMaxStoredLoudness = 40.0;

juce::int64 expectedFileBytes(juce::int64 numColumns) noexcept
{
    // For example, 1000 columns give 80 + 28 * 1000 = 28080 bytes.
    return kHeaderBytes + (juce::int64)kBytesPerColumn * numColumns;
}

// Everything but the stamp and the file length: the numbers a reader would refuse.
bool hasValuesInRange(const Header& h) noexcept
{
    // keyPitch -1 is accepted alongside 0 to 11, and keyMinor must be exactly 0 or 1, because it
    // is stored as an int32 rather than a bool.
    return h.numColumns >= 1 && h.numColumns <= kMaxColumns && h.samplesPerColumn > 0 &&
           isPlausibleSourceLength(h.lengthInSamples, h.sampleRate) && std::isfinite(h.bpm) && h.bpm >= 0.0 &&
           h.bpm <= kMaxStoredBpm && std::isfinite(h.gridOffset) && h.gridOffset >= 0.0 && h.keyPitch >= -1 &&
           h.keyPitch <= 11 && (h.keyMinor == 0 || h.keyMinor == 1) && std::isfinite(h.loudness) &&
           h.loudness >= kMinStoredLoudness && h.loudness <= kMaxStoredLoudness;
}

const std::vector<float>* columnArray(const TrackBuffer& track, int index) noexcept
{
    // Index 0 is the overall peaks, the next kNumBands indices are bandPeaks and the rest are
    // bandRms; writeTo and readFrom both walk 0 to kNumColumnArrays - 1 in this order, which fixes
    // the on-disk layout.
    if (index == 0)
        return &track.peaks;
    if (index <= TrackBuffer::kNumBands)
        return &track.bandPeaks[(size_t)index - 1];
    return &track.bandRms[(size_t)index - 1 - TrackBuffer::kNumBands];
}

std::vector<float>& columnArray(TrackBuffer& track, int index) noexcept
{
    // The non-const overload reuses the const mapping; the cast is sound because the caller's
    // buffer is itself non-const.
    return const_cast<std::vector<float>&>(*columnArray(static_cast<const TrackBuffer&>(track), index));
}

bool readFully(juce::InputStream& input, void* destination, juce::int64 numBytes)
{
    auto* out = static_cast<char*>(destination);

    while (numBytes > 0)
    {
        // Reads in chunks of at most 16 MiB so the int count passed to read cannot overflow; 40
        // million floats, 160 MB, take ten chunks.
        const int chunk = (int)juce::jmin<juce::int64>(numBytes, 1 << 24);
        const int got = input.read(out, chunk);
        // A zero or negative count means end of stream or an error, so a truncated file fails here
        // instead of leaving part of the array unread.
        if (got <= 0)
            return false;
        out += got;
        numBytes -= got;
    }

    return true;
}

bool readColumns(juce::InputStream& input, std::vector<float>& values, int numColumns)
{
    values.resize((size_t)numColumns);

    // The bytes land straight in the floats, which already match the little-endian file order on a
    // little-endian host.
    if (!readFully(input, values.data(), (juce::int64)numColumns * 4))
        return false;

#if JUCE_BIG_ENDIAN
    for (auto& v : values)
    {
        auto bits = juce::ByteOrder::swap(juce::bit_cast<juce::uint32>(v));
        v = juce::bit_cast<float>(bits);
    }
#endif

    // Peaks and RMS are magnitudes: a negative or non-finite one only comes from damage.
    for (const auto v : values)
        if (!(std::isfinite(v) && v >= 0.0f))
            return false;

    return true;
}
} // namespace

SourceStamp getStamp(const juce::File& audioFile)
{
    return {audioFile.getSize(), audioFile.getLastModificationTime().toMilliseconds()};
}

juce::File getFolder()
{
    const auto dataFolder = getDataFolder();
    // An empty data folder yields an empty File, which each caller below treats as the cache being
    // off.
    if (dataFolder == juce::File())
        return {};

    auto folder = dataFolder.getChildFile("analysis");
    folder.createDirectory();
    return folder;
}

juce::String getFileNameFor(const juce::File& audioFile)
{
    // Where "A.wav" and "a.wav" are two files, they must not share (and fight over) one cache.
    const auto& path = audioFile.getFullPathName();
    // The name depends only on the path string, so a moved or renamed audio file gets a new cache
    // file.
    const auto hash = (juce::File::areFileNamesCaseSensitive() ? path : path.toLowerCase()).hashCode64();
    return juce::String::toHexString(hash) + ".mva";
}

juce::File getFileFor(const juce::File& audioFile)
{
    const auto folder = getFolder();
    if (folder == juce::File())
        return {};

    return folder.getChildFile(getFileNameFor(audioFile));
}

bool writeTo(juce::OutputStream& output, const TrackBuffer& track, const SourceStamp& stamp)
{
    const auto numColumns = track.peaks.size();

    // The column count comes from peaks, and every other array must match it; an empty buffer
    // writes nothing.
    if (numColumns < 1 || numColumns > (size_t)kMaxColumns)
        return false;

    for (int i = 1; i < kNumColumnArrays; ++i)
        if (columnArray(track, i)->size() != numColumns)
            return false;

    // The header is filled and checked before any byte goes out, so a refused buffer leaves the
    // output untouched.
    Header header;
    header.sourceFileSize = stamp.fileSize;
    header.sourceModificationTime = stamp.modificationTime;
    header.sampleRate = track.sampleRate;
    header.lengthInSamples = track.lengthInSamples;
    header.bpm = track.bpm;
    header.gridOffset = track.gridOffset;
    header.samplesPerColumn = track.samplesPerColumn;
    header.numColumns = (juce::int32)numColumns;
    header.keyPitch = track.keyPitch;
    header.keyMinor = track.keyMinor ? 1 : 0;
    header.loudness = track.loudness;

    // A file that every reader would refuse is not worth writing.
    if (!hasValuesInRange(header))
        return false;

    // The field order must match readHeader exactly: 4 + 4 for magic and version, then 8 bytes
    // each for size, time, rate, length, bpm and offset, 4 each for the four int32s, and 8 for
    // loudness, totalling 80.
    bool ok = output.writeInt(kMagic) && output.writeInt(kVersion) &&
              output.writeInt64(header.sourceFileSize) && output.writeInt64(header.sourceModificationTime) &&
              output.writeDouble(header.sampleRate) && output.writeInt64(header.lengthInSamples) &&
              output.writeDouble(header.bpm) && output.writeDouble(header.gridOffset) &&
              output.writeInt(header.samplesPerColumn) && output.writeInt(header.numColumns) &&
              output.writeInt(header.keyPitch) && output.writeInt(header.keyMinor) &&
              output.writeDouble(header.loudness);

    // Each array is written whole before the next, numColumns floats each, which gives the 28
    // bytes per column.
    for (int i = 0; ok && i < kNumColumnArrays; ++i)
        for (const auto v : *columnArray(track, i))
            if (!(ok = output.writeFloat(v)))
                break;

    return ok;
}

bool write(const juce::File& audioFile, const TrackBuffer& track, const SourceStamp& stampBeforeReading)
{
    juce::MemoryOutputStream image;
    // Building the image in memory first means nothing touches the disk when writeTo refuses the
    // buffer.
    return writeTo(image, track, stampBeforeReading) &&
           writeImage(audioFile, image.getMemoryBlock(), stampBeforeReading);
}

bool writeImage(const juce::File& audioFile, const juce::MemoryBlock& image,
                const SourceStamp& stampBeforeReading)
{
    const auto target = getFileFor(audioFile);
    if (target == juce::File())
        return false;

    AtomicWriteOptions options;

    // The analysis describes the audio as it was read; if the file changed meanwhile, a cache
    // stamped with the old size and time would be rejected anyway, and one stamped with the new
    // would describe audio that was never analysed.
    options.stillWanted = [&]
    { return audioFile.existsAsFile() && getStamp(audioFile) == stampBeforeReading; };

    // The folder holds a file per track of the collection and is written for every analysed track.
    options.leftoverSweep = AtomicWriteOptions::LeftoverSweep::oncePerFolder;

    // The callback writes the whole image at once; only the result's ok flag is returned to the
    // caller.
    return replaceFileAtomically(
               target,
               [&](juce::OutputStream& output) { return output.write(image.getData(), image.getSize()); },
               options)
        .ok;
}

bool readHeader(juce::InputStream& input, const SourceStamp& stamp, Header& header)
{
    // If the magic differs, the version is never read, because the second comparison is skipped.
    if (input.readInt() != kMagic || input.readInt() != kVersion)
        return false;

    header.sourceFileSize = input.readInt64();
    header.sourceModificationTime = input.readInt64();

    // The stamp is compared before the rest is read, so a stale cache is refused without parsing
    // further.
    if (header.sourceFileSize != stamp.fileSize || header.sourceModificationTime != stamp.modificationTime)
        return false;

    header.sampleRate = input.readDouble();
    header.lengthInSamples = input.readInt64();
    header.bpm = input.readDouble();
    header.gridOffset = input.readDouble();
    header.samplesPerColumn = input.readInt();
    header.numColumns = input.readInt();
    header.keyPitch = input.readInt();
    header.keyMinor = input.readInt();
    header.loudness = input.readDouble();

    // The stream readers return zeros past the end, so the position tells a short header apart.
    if (input.getPosition() != kHeaderBytes || !hasValuesInRange(header))
        return false;

    // A file even one byte short or padded fails, so readColumns can trust that every column is
    // present.
    return input.getTotalLength() == expectedFileBytes(header.numColumns);
}

bool readHeader(juce::InputStream& input, const juce::File& audioFile, Header& header)
{
    return readHeader(input, getStamp(audioFile), header);
}

bool readFrom(juce::InputStream& input, const SourceStamp& stamp, TrackBuffer& track)
{
    Header header;

    // lengthInSamples must already match what decoding set; a cache for a different length is
    // refused before any array is resized.
    if (!readHeader(input, stamp, header) || header.lengthInSamples != track.lengthInSamples)
        return false;

    try
    {
        // Each readColumns call resizes its array to numColumns; an allocation failure for a huge
        // count becomes an ordinary false.
        for (int i = 0; i < kNumColumnArrays; ++i)
            if (!readColumns(input, columnArray(track, i), header.numColumns))
                return false;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    // The scalar fields are assigned only after every column has been read and checked.
    track.samplesPerColumn = header.samplesPerColumn;
    track.bpm = header.bpm;
    track.gridOffset = header.gridOffset;
    track.keyPitch = header.keyPitch;
    track.keyMinor = header.keyMinor != 0;
    track.loudness = header.loudness;
    return true;
}

bool read(const juce::File& audioFile, TrackBuffer& track)
{
    // The stamp is taken at this moment, so it describes the file as it is now.
    return read(audioFile, track, getStamp(audioFile));
}

bool read(const juce::File& audioFile, TrackBuffer& track, const SourceStamp& stampBeforeReading)
{
    const auto cacheFile = getFileFor(audioFile);
    // Both an unavailable cache folder and an absent file count as no cache.
    if (cacheFile == juce::File() || !cacheFile.existsAsFile())
        return false;

    juce::FileInputStream input(cacheFile);
    if (!input.openedOk())
        return false;

    return readFrom(input, stampBeforeReading, track);
}

Summary readSummary(const juce::File& audioFile)
{
    const auto cacheFile = getFileFor(audioFile);
    if (cacheFile == juce::File() || !cacheFile.existsAsFile())
        return {};

    juce::FileInputStream input(cacheFile);
    if (!input.openedOk())
        return {};

    Header header;
    if (!readHeader(input, audioFile, header))
        return {};

    Summary summary;
    summary.valid = true;
    summary.bpm = header.bpm;
    summary.gridOffset = header.gridOffset;
    // For example, 13,230,000 samples at 44,100 Hz give 300 seconds; the guard keeps a zero rate
    // from dividing.
    summary.durationSeconds =
        header.sampleRate > 0.0 ? (double)header.lengthInSamples / header.sampleRate : 0.0;
    summary.key = {header.keyPitch, header.keyMinor != 0};
    return summary;
}

} // namespace mv::AnalysisCache
