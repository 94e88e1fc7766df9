#pragma once

#include "analysis/MusicalKey.h"
#include "engine/TrackBuffer.h"

#include <juce_core/juce_core.h>

namespace mv
{

// One little-endian ".mva" file per audio file in the data folder's "analysis" folder, holding
// the whole analysis of that file so that a track is analysed once. A cache file is valid for as
// long as the audio file keeps the size and modification time recorded in it.
//
// Stateless and reentrant: every call computes the path, opens, reads or writes, and closes.
// Writers never interleave, because each writes a temporary file of its own and moves it over the
// target (base/SafeFiles.h); readers therefore see either a whole old file or a whole new one.
namespace AnalysisCache
{
constexpr juce::int32 kMagic = 0x4D564131; // "MVA1", on disk 31 41 56 4D
constexpr juce::int32 kVersion = 11;
constexpr int kHeaderBytes = 80;
constexpr int kNumColumnArrays = 7;
constexpr int kBytesPerColumn = kNumColumnArrays * 4;
constexpr int kMaxColumns = 39'999'999;

// The fields from offset 8 to 79, in file order.
struct Header
{
    juce::int64 sourceFileSize = 0;
    juce::int64 sourceModificationTime = 0; // ms since 1970, 0 when unavailable
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    double bpm = 0.0;
    double gridOffset = 0.0;
    juce::int32 samplesPerColumn = 0;
    juce::int32 numColumns = 0;
    juce::int32 keyPitch = -1;
    juce::int32 keyMinor = 0;
    double loudness = 0.0;
};

// What the header alone says about a track; the folder scan and the analysis queue use it to
// decide what needs analysis without reading the columns.
struct Summary
{
    bool valid = false;
    double bpm = 0.0;
    double gridOffset = 0.0;
    double durationSeconds = 0.0;
    MusicalKey key;
};

// The audio file's size and modification time, taken before its audio is read so that a file
// that changes during a long decode or analysis is never recorded as analysed.
struct SourceStamp
{
    juce::int64 fileSize = 0;
    juce::int64 modificationTime = 0; // ms since 1970, 0 when unavailable

    bool operator==(const SourceStamp& other) const noexcept
    {
        return fileSize == other.fileSize && modificationTime == other.modificationTime;
    }
    bool operator!=(const SourceStamp& other) const noexcept { return !(*this == other); }
};

SourceStamp getStamp(const juce::File& audioFile);

// The "analysis" folder of the data folder, created when missing; an empty File when the data
// folder cannot be found, which turns the cache off.
juce::File getFolder();

// The cache file name: the 64-bit string hash of the full path in lower-case hex, then ".mva".
// Where file names ignore case, the path is lower-cased first, so the same path in any letter
// case gives the same name; where they do not, "A.wav" and "a.wav" get names of their own.
juce::String getFileNameFor(const juce::File& audioFile);

// The cache file for an audio file; an empty File when the cache is off.
juce::File getFileFor(const juce::File& audioFile);

// Writes the buffer's analysis for the audio file as it was when `stampBeforeReading` was
// taken. Writes nothing (and leaves any existing cache file alone) when the buffer has no
// overview columns, when its seven column arrays differ in length, when a value is out of range,
// or when the audio file no longer matches the stamp. Returns true when a cache file was written.
bool write(const juce::File& audioFile, const TrackBuffer& track, const SourceStamp& stampBeforeReading);

// The whole file image of the buffer's analysis, as write would store it; false when the buffer
// cannot be stored (see write).
bool writeTo(juce::OutputStream& output, const TrackBuffer& track, const SourceStamp& stamp);

// Writes an image made by writeTo as the audio file's cache file, as write does.
bool writeImage(const juce::File& audioFile, const juce::MemoryBlock& image,
                const SourceStamp& stampBeforeReading);

// Fills the buffer's analysis from a valid cache file. The buffer's lengthInSamples must already
// be set by decoding and must match the cache. The stored sample rate is not applied.
bool read(const juce::File& audioFile, TrackBuffer& track);

// The same, checked against the stamp taken before the audio was decoded, so that a cache written
// for a newer version of the file never lands on audio decoded from the old one.
bool read(const juce::File& audioFile, TrackBuffer& track, const SourceStamp& stampBeforeReading);

// The same from a stream holding a cache file image, checked against the given stamp.
bool readFrom(juce::InputStream& input, const SourceStamp& stamp, TrackBuffer& track);

// Reads and checks the header from a stream positioned at 0. Valid only when the magic, version
// and stamp match, every number is finite and in range, and the stream's length is exactly
// 80 + 28 n bytes.
bool readHeader(juce::InputStream& input, const juce::File& audioFile, Header& header);
bool readHeader(juce::InputStream& input, const SourceStamp& stamp, Header& header);

// The tempo, grid offset, duration and key from the header alone; invalid when there is no
// valid cache file for the audio file as it is now.
Summary readSummary(const juce::File& audioFile);
} // namespace AnalysisCache

} // namespace mv
