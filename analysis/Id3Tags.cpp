/*
 * Reads the title, artist and tempo from an ID3v2.3 or v2.4 tag. The stream reader takes the
 * 10-byte header and checks the "ID3" mark, the version and the size against what the stream still
 * holds. It then copies the whole tag into memory for parseId3Tag, which skips any extended header
 * and walks the frames. Each payload goes through decodeId3Text, which picks a Latin-1, UTF-16 or
 * UTF-8 decoder by the encoding byte. Each decoder fills a bounded TagText and stops at a zero
 * terminator, at the end of the bytes or when the text takes no more; a later TIT2, TPE1 or TBPM
 * frame overwrites an earlier one.
 */
#include "analysis/Id3Tags.h"

#include "analysis/DecimalText.h"

#include <cstring>
#include <vector>

namespace mv
{

namespace
{
constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::size_t kId3FrameHeaderBytes = 10;
constexpr std::uint32_t kMaxId3TagBytes = 16 * 1024 * 1024;
constexpr std::uint8_t kExtendedHeaderFlag = 0x40;
constexpr double kMinTagBpm = 20.0;
constexpr double kMaxTagBpm = 400.0;
constexpr juce::juce_wchar kReplacementCharacter = 0xfffd;

// Syncsafe integers carry 7 bits per byte with the top bit dropped, so bytes 00 00 02 01 give 2 ×
// 128 + 1 = 257, and the largest value is 2^28 − 1.
std::uint32_t readSyncsafe(const std::uint8_t* b) noexcept
{
    return ((std::uint32_t)(b[0] & 0x7f) << 21) | ((std::uint32_t)(b[1] & 0x7f) << 14) |
           ((std::uint32_t)(b[2] & 0x7f) << 7) | (std::uint32_t)(b[3] & 0x7f);
}

std::uint32_t readBigEndian32(const std::uint8_t* b) noexcept
{
    return ((std::uint32_t)b[0] << 24) | ((std::uint32_t)b[1] << 16) | ((std::uint32_t)b[2] << 8) |
           (std::uint32_t)b[3];
}

// Decodes strictly: anything that is not well-formed UTF-8 (stray continuation bytes, overlong
// forms, surrogates, values above U+10FFFF, sequences cut short by the end) becomes U+FFFD, one per
// maximal bad subsequence, and nothing past `end` is ever read.
void decodeUtf8(const std::uint8_t* p, const std::uint8_t* end, TagText& out)
{
    while (p < end && *p != 0 && !out.isFull())
    {
        const std::uint8_t lead = *p++;

        if (lead < 0x80)
        {
            out.add(lead);
            continue;
        }

        int numContinuation = 0;
        std::uint32_t value = 0;
        std::uint8_t lowest = 0x80, highest = 0xbf; // allowed range of the first continuation byte

        // 0xc0 and 0xc1 could only start overlong two-byte forms, so valid two-byte leads begin at
        // 0xc2.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            numContinuation = 1;
            value = lead & 0x1f;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            numContinuation = 2;
            value = lead & 0x0f;
            if (lead == 0xe0)
                lowest = 0xa0; // overlong
            if (lead == 0xed)
                highest = 0x9f; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            numContinuation = 3;
            value = lead & 0x07;
            if (lead == 0xf0)
                lowest = 0x90; // overlong
            if (lead == 0xf4)
                highest = 0x8f; // above U+10FFFF
        }
        else
        {
            // Lone continuation bytes (0x80 to 0xbf), and 0xc0, 0xc1 and 0xf5 to 0xff as leads,
            // each give one U+FFFD.
            out.add(kReplacementCharacter);
            continue;
        }

        bool wellFormed = true;

        for (int i = 0; i < numContinuation; ++i)
        {
            const std::uint8_t lo = i == 0 ? lowest : 0x80;
            const std::uint8_t hi = i == 0 ? highest : 0xbf;

            // A bad continuation byte is not consumed, so it is read again as a new lead: E2 28
            // gives U+FFFD and then "(".
            if (p >= end || *p < lo || *p > hi)
            {
                wellFormed = false;
                break;
            }

            value = (value << 6) | (*p++ & 0x3f);
        }

        out.add(wellFormed ? (juce::juce_wchar)value : kReplacementCharacter);
    }
}

void decodeUtf16(const std::uint8_t* p, const std::uint8_t* end, bool bigEndian, TagText& out)
{
    const auto readUnit = [bigEndian](const std::uint8_t* b) -> std::uint32_t
    { return bigEndian ? ((std::uint32_t)b[0] << 8) | b[1] : ((std::uint32_t)b[1] << 8) | b[0]; };

    const auto isHigh = [](std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; };
    const auto isLow = [](std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; };

    // A lone trailing byte of an odd-length payload is dropped.
    while (end - p >= 2 && !out.isFull())
    {
        const auto unit = readUnit(p);
        if (unit == 0)
            break;

        p += 2;

        if (isHigh(unit))
        {
            // A high surrogate without a low one after it gives U+FFFD and leaves the next unit to
            // be read on its own; D83D DE00 pairs to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            if (end - p >= 2 && isLow(readUnit(p)))
            {
                const auto low = readUnit(p);
                p += 2;
                out.add((juce::juce_wchar)(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
            }
            else
            {
                out.add(kReplacementCharacter);
            }
        }
        else if (isLow(unit))
        {
            out.add(kReplacementCharacter);
        }
        else
        {
            out.add((juce::juce_wchar)unit);
        }
    }
}

// Each byte becomes the code point of the same value, U+0000 to U+00FF.
void decodeLatin1(const std::uint8_t* p, const std::uint8_t* end, TagText& out)
{
    while (p < end && *p != 0 && out.add(*p))
        ++p;
}
} // namespace

juce::String decodeId3Text(const std::uint8_t* payload, std::size_t numBytes)
{
    // Fewer than two bytes leave no text after the encoding byte.
    if (payload == nullptr || numBytes < 2)
        return {};

    const auto encoding = payload[0];
    const auto* text = payload + 1;
    const auto* end = payload + numBytes;

    TagText result;

    // Encoding 0 is Latin-1, 1 is UTF-16 with an optional byte order mark and 2 is UTF-16
    // big-endian; 3 and every unknown value are read as UTF-8.
    switch (encoding)
    {
        case 0:
            decodeLatin1(text, end, result);
            break;

        case 1:
        {
            // Without a byte order mark the text is taken as little-endian.
            bool bigEndian = false;

            if (end - text >= 2)
            {
                if (text[0] == 0xff && text[1] == 0xfe)
                    text += 2;
                else if (text[0] == 0xfe && text[1] == 0xff)
                {
                    bigEndian = true;
                    text += 2;
                }
            }

            decodeUtf16(text, end, bigEndian, result);
            break;
        }

        case 2:
            decodeUtf16(text, end, true, result);
            break;

        default:
            decodeUtf8(text, end, result);
            break;
    }

    return result.toString();
}

TagText decodeUtf8Text(const std::uint8_t* bytes, std::size_t numBytes)
{
    TagText text;
    if (bytes != nullptr)
        decodeUtf8(bytes, bytes + numBytes, text);
    return text;
}

double parseId3Bpm(const juce::String& text)
{
    // A comma separator becomes a point before parsing, so "128,5" is parsed as "128.5"; the
    // bounds are exclusive, so exactly 20 or 400 gives 0.
    const auto value = parseLeadingDecimal(text.trim().replace(",", "."));
    return (value > kMinTagBpm && value < kMaxTagBpm) ? value : 0.0;
}

Id3Tags parseId3Tag(const std::uint8_t* data, std::size_t numBytes)
{
    Id3Tags tags;

    if (data == nullptr || numBytes < kId3HeaderBytes)
        return tags;

    if (data[0] != 'I' || data[1] != 'D' || data[2] != '3')
        return tags;

    // data[3] is the major version; the revision in data[4] is not checked.
    const int majorVersion = data[3];
    if (majorVersion != 3 && majorVersion != 4)
        return tags;

    const auto flags = data[5];
    const std::size_t tagSize = readSyncsafe(data + 6);

    // The size excludes the 10-byte header, so it must fit in the bytes after it; numBytes is at
    // least 10 here, so the subtraction cannot wrap.
    if (tagSize < 1 || tagSize > kMaxId3TagBytes || tagSize > numBytes - kId3HeaderBytes)
        return tags;

    const auto* tag = data + kId3HeaderBytes;
    std::size_t position = 0;

    if ((flags & kExtendedHeaderFlag) != 0)
    {
        // The extended header's length field takes 4 bytes, which must lie inside the tag.
        if (tagSize < 4)
            return tags;

        // 64-bit so that a version 3 length near 2^32 cannot wrap when its own 4 bytes are added.
        const std::uint64_t extendedBytes =
            majorVersion == 4 ? (std::uint64_t)readSyncsafe(tag) : (std::uint64_t)readBigEndian32(tag) + 4;

        if (extendedBytes == 0 || extendedBytes >= tagSize)
            return tags;

        position = (std::size_t)extendedBytes;
    }

    // Every comparison below subtracts from tagSize after checking, so a frame size near 2^31
    // (or 2^32) can never wrap the bounds test.
    while (tagSize - position >= kId3FrameHeaderBytes)
    {
        const auto* frame = tag + position;

        if (frame[0] == 0)
            break; // padding

        // Frame sizes are syncsafe in version 4 and plain big-endian in version 3; neither counts
        // the 10-byte frame header.
        const std::uint32_t frameSize =
            majorVersion == 4 ? readSyncsafe(frame + 4) : readBigEndian32(frame + 4);

        if (frameSize == 0 || (frameSize & 0x80000000u) != 0)
            break;

        const std::size_t payloadStart = position + kId3FrameHeaderBytes;
        if (frameSize > tagSize - payloadStart)
            break;

        // Every frame's payload is decoded as text, whatever its ID; only three IDs are kept
        // below.
        const auto text = decodeId3Text(tag + payloadStart, frameSize);

        if (text.isNotEmpty())
        {
            const auto is = [frame](const char* id) { return std::memcmp(frame, id, 4) == 0; };

            if (is("TIT2"))
                tags.title = text;
            else if (is("TPE1"))
                tags.artist = text;
            else if (is("TBPM"))
                tags.bpm = parseId3Bpm(text);
        }

        // The next frame starts right after this payload; the loop test stops once fewer than 10
        // bytes of the tag are left.
        position = payloadStart + frameSize;
    }

    return tags;
}

Id3Tags readId3Tags(juce::InputStream& input)
{
    std::uint8_t header[kId3HeaderBytes];

    if (input.read(header, (int)kId3HeaderBytes) != (int)kId3HeaderBytes)
        return {};

    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || (header[3] != 3 && header[3] != 4))
        return {};

    const std::size_t tagSize = readSyncsafe(header + 6);
    if (tagSize < 1 || tagSize > kMaxId3TagBytes)
        return {};

    // Never trust the size before the file confirms it: a short file must not cost 16 MiB.
    const auto remaining = input.getTotalLength() - input.getPosition();
    // remaining is negative when the stream's length is unknown, and then the tag size is not
    // checked against it here.
    if (remaining >= 0 && (juce::int64)tagSize > remaining)
        return {};

    try
    {
        // The buffer keeps the header so that parseId3Tag can check it again; a failed allocation
        // is caught below, so nothing is thrown.
        std::vector<std::uint8_t> data(kId3HeaderBytes + tagSize);
        std::memcpy(data.data(), header, kId3HeaderBytes);

        // The int cast cannot overflow because tagSize is at most 16 MiB; a stream that ends early
        // gives empty tags.
        if (input.read(data.data() + kId3HeaderBytes, (int)tagSize) != (int)tagSize)
            return {};

        return parseId3Tag(data.data(), data.size());
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

Id3Tags readId3Tags(const juce::File& audioFile)
{
    juce::FileInputStream input(audioFile);

    if (!input.openedOk())
        return {};

    return readId3Tags(input);
}

} // namespace mv
