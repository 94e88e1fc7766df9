#include "library/GuardedXml.h"

#include <cstring>
#include <limits>
#include <vector>

namespace mv
{

namespace
{
using TextPointer = juce::String::CharPointerType;

// Our files never need more than a root, its children and theirs; anything much deeper is not one
// of them, and the framework's recursive parser must not be handed it.
constexpr int kMaxElementDepth = 32;

// Character references name Unicode code points. Our writer writes them in decimal without
// leading zeros; the framework's reader mis-steps on longer digit runs than these.
constexpr juce::int64 kMaxCodePoint = 0x10FFFF;
constexpr int kMaxDecimalReferenceDigits = 7;
constexpr int kMaxHexReferenceDigits = 6;

// The first code point above those the framework's parser looks up in its table of name
// characters; from here on it asks the platform whether the character is a letter or digit.
constexpr juce::juce_wchar kFirstNameCharLookedUp = 160;

// Every distinct tag and attribute name goes into the framework's global string pool, a sorted
// array that shifts its tail for each new entry (and again when it collects unused entries): the
// cost grows with the square of the number of distinct names. Our files use fewer than thirty.
constexpr size_t kMaxDistinctNames = 256;

// The parser builds an attribute value by appending each reference and each run of text between
// references to it, and every append copies the value built so far into a new allocation: a value
// of many references costs the square of its length. Counted as the bytes those appends copy, this
// work may grow only in proportion to the document. The writer stores every character outside
// ASCII as a character reference: a path as long as the system allows (4,096 bytes) written in
// Japanese copies about 250 bytes per byte it takes in the file, and the allowance covers a few
// titles of thousands of such characters.
constexpr juce::uint64 kValueCopyBytesPerDocumentByte = 256;
constexpr juce::uint64 kValueCopyBytesAllowance = juce::uint64(64) << 20;

bool isXmlSpace(juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Exactly the characters the framework's parser takes into a tag or attribute name, so that a
// name ends at the same place here and there.
bool isNameChar(juce::juce_wchar c) noexcept
{
    if (c >= kFirstNameCharLookedUp)
        return juce::CharacterFunctions::isLetterOrDigit(c);

    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.';
}

// XML lets a name start with neither a digit, '-' nor '.'.
bool isNameStartChar(juce::juce_wchar c) noexcept
{
    return isNameChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

// Strict UTF-8: no stray continuation bytes, no truncated, overlong or surrogate sequences, nothing
// beyond U+10FFFF. The framework steps over a lead byte by the length it announces, whatever
// follows, so on a truncated sequence both this check and the parser would step past the end of
// the text.
bool isValidUtf8(const char* text, size_t numBytes) noexcept
{
    constexpr juce::uint32 kFirstSurrogate = 0xD800, kLastSurrogate = 0xDFFF;
    constexpr juce::uint64 kHighBits = 0x8080808080808080ull;
    static constexpr juce::uint32 kSmallestCodePointForLength[] = {0, 0x80, 0x800, 0x10000};

    const auto* b = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = b + numBytes;

    while (b < end)
    {
        // Our files are nearly all ASCII: eight bytes at a time.
        if (end - b >= 8)
        {
            juce::uint64 eightBytes = 0;
            std::memcpy(&eightBytes, b, 8);

            if ((eightBytes & kHighBits) == 0)
            {
                b += 8;
                continue;
            }
        }

        const juce::uint32 lead = *b;

        if (lead < 0x80)
        {
            ++b;
            continue;
        }

        const int numContinuationBytes = (lead & 0xe0) == 0xc0   ? 1
                                         : (lead & 0xf0) == 0xe0 ? 2
                                         : (lead & 0xf8) == 0xf0 ? 3
                                                                 : 0;
        if (numContinuationBytes == 0 || end - b <= numContinuationBytes)
            return false;

        juce::uint32 codePoint = lead & (0x3fu >> numContinuationBytes);

        for (int i = 1; i <= numContinuationBytes; ++i)
        {
            if ((b[i] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (b[i] & 0x3f);
        }

        if (codePoint < kSmallestCodePointForLength[numContinuationBytes] ||
            codePoint > (juce::uint32)kMaxCodePoint ||
            (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate))
            return false;

        b += 1 + numContinuationBytes;
    }

    return true;
}

// The distinct names seen so far. A name is looked up at every tag and attribute, which makes this
// the check's busiest part: an open-addressed table, kept at most a quarter full.
class DistinctNames
{
public:
    // False once the name would be distinct name number kMaxDistinctNames + 1.
    bool add(const char* start, size_t numBytes) noexcept
    {
        const auto hash = hashOf(start, numBytes);

        for (auto slot = (size_t)hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1))
        {
            auto& entry = entries[slot];

            if (entry.start == nullptr)
            {
                if (numNames == kMaxDistinctNames)
                    return false;

                entry = {start, numBytes, hash};
                ++numNames;
                return true;
            }

            if (entry.hash == hash && entry.numBytes == numBytes &&
                std::memcmp(entry.start, start, numBytes) == 0)
                return true;
        }
    }

private:
    static constexpr size_t kSlots = 4 * kMaxDistinctNames;
    static_assert((kSlots & (kSlots - 1)) == 0, "the slot index is masked");

    struct Entry
    {
        const char* start = nullptr;
        size_t numBytes = 0;
        juce::uint64 hash = 0;
    };

    static juce::uint64 hashOf(const char* start, size_t numBytes) noexcept
    {
        constexpr juce::uint64 kFnvOffsetBasis = 0xcbf29ce484222325ull, kFnvPrime = 0x100000001b3ull;

        juce::uint64 hash = kFnvOffsetBasis;
        for (size_t i = 0; i < numBytes; ++i)
            hash = (hash ^ (unsigned char)start[i]) * kFnvPrime;
        return hash;
    }

    std::vector<Entry> entries = std::vector<Entry>(kSlots);
    size_t numNames = 0;
};

bool startsWith(TextPointer p, const char* prefix)
{
    return p.compareUpTo(juce::CharPointer_ASCII(prefix), (int)std::strlen(prefix)) == 0;
}

// Accepts one well-formed XML document made of the plain markup our files use, which the
// framework's parser reads exactly as XML says, and refuses everything else, whatever the parser
// would make of it: a DTD or other markup declaration, a reference to any entity but the five
// predefined ones (character references excepted), a processing instruction inside the document
// element, attributes that are not name="value" or name='value', end tags that do not match,
// elements nested deeper than kMaxElementDepth, and anything but white space and comments after
// the document element. On what it accepts the parser builds exactly the elements counted here,
// so the depth limit holds for the parser's recursion too. It also refuses what would make the
// parser's work grow faster than the document: more than kMaxDistinctNames names, and attribute
// values whose appends would copy more than the budget for a document of `numBytes` bytes.
class WellFormedDocument
{
public:
    WellFormedDocument(TextPointer text, size_t numBytes)
        : p(text), valueCopyBudget(kValueCopyBytesAllowance + kValueCopyBytesPerDocumentByte * numBytes)
    {
    }

    bool check()
    {
        // Before the root: the XML declaration, other processing instructions and comments.
        for (;;)
        {
            skipSpace();

            if (startsWith(p, "<!--"))
            {
                if (!skipPast(4, "-->"))
                    return false;
            }
            else if (startsWith(p, "<?"))
            {
                if (!skipPast(2, "?>"))
                    return false;
            }
            else
            {
                break;
            }
        }

        if (*p != '<' || !readStartTag())
            return false;

        while (!openElements.empty())
            if (!readContent())
                return false;

        // After the root the parser reads nothing, so nothing may hide there.
        for (;;)
        {
            skipSpace();

            if (p.isEmpty())
                return true;

            if (!startsWith(p, "<!--") || !skipPast(4, "-->"))
                return false;
        }
    }

private:
    struct Name
    {
        TextPointer start;
        int length;
    };

    bool skipSpace()
    {
        const auto before = p;
        while (isXmlSpace(*p))
            ++p;
        return p != before;
    }

    // Moves past the opening of `prefixLength` characters and then past the terminator; false when
    // the text ends first.
    bool skipPast(int prefixLength, const char* terminator)
    {
        p += prefixLength;
        const auto found = p.indexOf(juce::CharPointer_ASCII(terminator));
        if (found < 0)
            return false;

        p += found + (int)std::strlen(terminator);
        return true;
    }

    // Moves past the name at p and returns its length in characters; 0 when no name starts there.
    int readName()
    {
        if (!isNameStartChar(*p))
            return 0;

        int length = 0;
        for (; isNameChar(*p); ++p)
            ++length;
        return length;
    }

    // The name just read, from `start`, as the parser will pool it; false once there are too many
    // distinct ones. End tags are not pooled.
    bool notePooledName(TextPointer start)
    {
        return distinctNames.add(start.getAddress(), (size_t)(p.getAddress() - start.getAddress()));
    }

    // One append to an attribute value of `numBytes` more bytes, which copies the whole value.
    bool noteValueAppend(juce::uint64 numBytes)
    {
        valueBytes += numBytes;
        valueCopyBytes += valueBytes;
        return valueCopyBytes <= valueCopyBudget;
    }

    // A reference the framework resolves without a DTD: one of the five predefined entities, or a
    // character reference to a code point, which is stored in `referenced`. Moves from the '&' past
    // the ';'. Anything else would send the parser looking for a DTD entity, whose expansion it
    // neither bounds nor checks for cycles, or past text it takes for an entity's name.
    bool readReference(juce::juce_wchar& referenced)
    {
        ++p;

        struct Predefined
        {
            const char* name;
            char character;
        };

        for (const auto& entity : {Predefined{"amp;", '&'}, Predefined{"lt;", '<'}, Predefined{"gt;", '>'},
                                   Predefined{"quot;", '"'}, Predefined{"apos;", '\''}})
        {
            if (startsWith(p, entity.name))
            {
                p += (int)std::strlen(entity.name);
                referenced = entity.character;
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const bool hex = *p == 'x';
        if (hex)
            ++p;

        juce::int64 codePoint = 0;
        int numDigits = 0;

        for (;; ++p)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue(*p)
                                  : (*p >= '0' && *p <= '9' ? (int)(*p - '0') : -1);
            if (digit < 0)
                break;

            if (++numDigits > (hex ? kMaxHexReferenceDigits : kMaxDecimalReferenceDigits))
                return false;

            codePoint = codePoint * (hex ? 16 : 10) + digit;
        }

        if (*p != ';' || codePoint < 1 || codePoint > kMaxCodePoint)
            return false;

        ++p;
        referenced = (juce::juce_wchar)codePoint;
        return true;
    }

    // name="value" or name='value', with optional white space around the '='.
    bool readAttribute()
    {
        const auto nameStart = p;
        if (readName() == 0 || !notePooledName(nameStart))
            return false;

        skipSpace();
        if (*p != '=')
            return false;

        ++p;
        skipSpace();

        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;

        // The parser appends the runs of text between references as they are, each reference as
        // the character it stands for.
        valueBytes = 0;
        auto runStart = ++p;

        auto endRun = [&]
        {
            const auto runBytes = (juce::uint64)(p.getAddress() - runStart.getAddress());
            return runBytes == 0 || noteValueAppend(runBytes);
        };

        for (;;)
        {
            const auto c = *p;

            if (c == quote)
            {
                if (!endRun())
                    return false;

                ++p;
                return true;
            }

            if (c == 0 || c == '<')
                return false;

            if (c == '&')
            {
                juce::juce_wchar referenced = 0;
                if (!endRun() || !readReference(referenced) ||
                    !noteValueAppend(juce::CharPointer_UTF8::getBytesRequiredFor(referenced)))
                    return false;

                runStart = p;
            }
            else
            {
                ++p;
            }
        }
    }

    // From the '<' of a start tag past its '>'; an element that is not empty stays open.
    bool readStartTag()
    {
        ++p;

        const auto nameStart = p;
        const Name name{nameStart, readName()};
        if (name.length == 0 || !notePooledName(nameStart))
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith(p, "/>"))
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;

                if ((int)openElements.size() >= kMaxElementDepth)
                    return false;

                openElements.push_back(name);
                return true;
            }

            if (!spaced || !readAttribute())
                return false;
        }
    }

    // From the "</" past the '>' of the end tag of the innermost open element.
    bool readEndTag()
    {
        p += 2;

        const auto nameStart = p;
        const Name name{nameStart, readName()};
        const auto& open = openElements.back();
        if (name.length != open.length || name.start.compareUpTo(open.start, open.length) != 0)
            return false;

        skipSpace();
        if (*p != '>')
            return false;

        ++p;
        openElements.pop_back();
        return true;
    }

    // One piece of an open element's content: text up to the next markup, a reference, a comment,
    // a CDATA section, a child's start tag or the element's end tag.
    bool readContent()
    {
        const auto c = *p;

        if (c == 0)
            return false; // elements left open

        // Text is built in a growing stream, each reference on its own: no copying to count.
        if (c == '&')
        {
            juce::juce_wchar referenced = 0;
            return readReference(referenced);
        }

        if (c != '<')
        {
            ++p;
            return true;
        }

        if (startsWith(p, "<!--"))
            return skipPast(4, "-->");

        if (startsWith(p, "<![CDATA["))
            return skipPast(9, "]]>");

        if (startsWith(p, "</"))
            return readEndTag();

        // A processing instruction here makes the parser skip it in one place and rewind to before
        // it in another, for ever; any other "<!" or "<?" is not ours either.
        if (startsWith(p, "<!") || startsWith(p, "<?"))
            return false;

        return readStartTag();
    }

    TextPointer p;
    std::vector<Name> openElements;
    DistinctNames distinctNames;

    const juce::uint64 valueCopyBudget;
    juce::uint64 valueCopyBytes = 0;
    juce::uint64 valueBytes = 0; // of the attribute value being read
};
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text)
{
    const auto numBytes = std::strlen(text.toRawUTF8());

    if (numBytes == 0 || !isValidUtf8(text.toRawUTF8(), numBytes) ||
        !WellFormedDocument(text.getCharPointer(), numBytes).check())
        return nullptr;

    return juce::XmlDocument::parse(text);
}

juce::File fileFromStoredPath(const juce::String& path)
{
    // The framework resolves the components only when the path holds "./", and then removes a
    // ".." with the component before it unless that is ".." too, and a "." alone; a component
    // that becomes the first by a removal is kept as it is. One pass with a stack does the same.
    if (!path.contains("./"))
        return juce::File(path);

    struct Component
    {
        const char* start;
        size_t numBytes;

        bool is(const char* name) const noexcept
        {
            return numBytes == std::strlen(name) && std::memcmp(start, name, numBytes) == 0;
        }
    };

    const char* const text = path.toRawUTF8();
    const char* const end = text + path.getNumBytesAsUTF8();
    std::vector<Component> kept;

    for (const char* start = text;;)
    {
        const auto* separator = static_cast<const char*>(std::memchr(start, '/', (size_t)(end - start)));
        const auto* componentEnd = separator != nullptr ? separator : end;
        const Component component{start, (size_t)(componentEnd - start)};

        if (kept.empty())
            kept.push_back(component);
        else if (component.is("..") && !kept.back().is(".."))
            kept.pop_back();
        else if (!component.is("."))
            kept.push_back(component);

        if (separator == nullptr)
            break;
        start = separator + 1;
    }

    juce::MemoryOutputStream resolved(path.getNumBytesAsUTF8() + 1);
    for (size_t i = 0; i < kept.size(); ++i)
    {
        if (i > 0)
            resolved << '/';
        resolved.write(kept[i].start, kept[i].numBytes);
    }

    // The framework reads a path that resolved to nothing as the current folder.
    if (resolved.getDataSize() == 0)
        return juce::File::getCurrentWorkingDirectory();

    // What is left has nothing to resolve, so the framework's own pass over it is linear.
    return juce::File(resolved.toUTF8());
}

int parseLeadingInt(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    constexpr juce::int64 kSaturation = juce::int64(std::numeric_limits<int>::max()) + 1;
    juce::int64 magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = juce::jmin(kSaturation, magnitude * 10 + (*p - '0'));

    const auto value = negative ? -magnitude : magnitude;
    return static_cast<int>(juce::jlimit(juce::int64(std::numeric_limits<int>::min()),
                                         juce::int64(std::numeric_limits<int>::max()), value));
}

} // namespace mv
