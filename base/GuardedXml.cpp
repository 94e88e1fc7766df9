#include "base/GuardedXml.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace mv
{

namespace
{
using TextPointer = juce::String::CharPointerType;

// Our files never need more than a root, its children and theirs; anything much deeper is not one
// of them, and code that walks the elements recursively (the framework's copy and destructor among
// it) must not be handed it.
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
// follows, so on a truncated sequence both this check and the reader would step past the end of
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

// The distinct names seen so far, each pooled once. A name is looked up at every tag and
// attribute, which makes this the reader's busiest part: an open-addressed table, kept at most a
// quarter full.
class DistinctNames
{
public:
    // The pooled name; null once it would be distinct name number kMaxDistinctNames + 1.
    const juce::Identifier* add(TextPointer start, TextPointer end)
    {
        const auto* bytes = start.getAddress();
        const auto numBytes = (size_t)(end.getAddress() - bytes);
        const auto hash = hashOf(bytes, numBytes);

        for (auto slot = (size_t)hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1))
        {
            auto& entry = entries[slot];

            if (entry.start == nullptr)
            {
                if (numNames == kMaxDistinctNames)
                    return nullptr;

                entry = {bytes, numBytes, hash, juce::Identifier(start, end)};
                ++numNames;
                return &entry.name;
            }

            if (entry.hash == hash && entry.numBytes == numBytes &&
                std::memcmp(entry.start, bytes, numBytes) == 0)
                return &entry.name;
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
        juce::Identifier name;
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

void appendUtf8(std::string& bytes, juce::juce_wchar c)
{
    char encoded[8] = {};
    juce::CharPointer_UTF8 writer(encoded);
    writer.write(c);
    bytes.append(encoded, (size_t)(writer.getAddress() - encoded));
}

juce::String stringOf(const std::string& bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes.data()),
                        juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}

// Reads one well-formed XML document made of the plain markup our files use and builds the
// elements the framework's parser would build from it (its attributes, child elements and text
// elements, in order), in one pass. Refuses everything else: a DTD or other markup declaration, a
// reference to any entity but the five predefined ones (character references excepted), a
// processing instruction inside the document element, attributes that are not name="value" or
// name='value', end tags that do not match, elements nested deeper than kMaxElementDepth, more
// than kMaxDistinctNames names, and anything but white space and comments after the document
// element.
//
// The framework's parser rebuilds an attribute value at each reference in it, which costs the
// square of the value's length, and inserts every new name into the sorted global pool; here each
// value is built once and each name pooled once, so a document costs time and memory in proportion
// to its size, whatever it holds.
class GuardedReader
{
public:
    explicit GuardedReader(TextPointer text) : p(text) {}

    std::unique_ptr<juce::XmlElement> read()
    {
        // Before the root: the XML declaration, other processing instructions and comments.
        for (;;)
        {
            skipSpace();

            if (startsWith(p, "<!--"))
            {
                if (!skipPast(4, "-->"))
                    return nullptr;
            }
            else if (startsWith(p, "<?"))
            {
                if (!skipPast(2, "?>"))
                    return nullptr;
            }
            else
            {
                break;
            }
        }

        if (*p != '<' || !readStartTag())
            return nullptr;

        while (!openElements.empty())
            if (!readContent())
                return nullptr;

        // After the root the parser reads nothing, so nothing may hide there.
        for (;;)
        {
            skipSpace();

            if (p.isEmpty())
                return std::move(children.front());

            if (!startsWith(p, "<!--") || !skipPast(4, "-->"))
                return nullptr;
        }
    }

private:
    struct OpenElement
    {
        TextPointer nameStart;
        int nameLength;
        std::unique_ptr<juce::XmlElement> element;
        size_t firstChild; // its children so far are children[firstChild ...]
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

    // name="value" or name='value', with optional white space around the '='. Of two attributes
    // with one name the first counts, as it does for the framework's lookups.
    bool readAttribute(juce::XmlElement& element)
    {
        const auto nameStart = p;
        if (readName() == 0)
            return false;

        const auto* name = distinctNames.add(nameStart, p);
        if (name == nullptr)
            return false;

        skipSpace();
        if (*p != '=')
            return false;

        ++p;
        skipSpace();

        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;

        // The runs of text between references as they are, each reference as the character it
        // stands for.
        value.clear();
        auto runStart = ++p;

        auto endRun = [&]
        { value.append(runStart.getAddress(), (size_t)(p.getAddress() - runStart.getAddress())); };

        for (;;)
        {
            const auto c = *p;

            if (c == quote)
            {
                endRun();
                ++p;
                break;
            }

            if (c == 0 || c == '<')
                return false;

            if (c == '&')
            {
                endRun();
                juce::juce_wchar referenced = 0;
                if (!readReference(referenced))
                    return false;

                appendUtf8(value, referenced);
                runStart = p;
            }
            else
            {
                ++p;
            }
        }

        for (const auto* seen : namesInThisTag)
            if (*seen == *name)
                return true;

        namesInThisTag.push_back(name);
        element.setAttribute(*name, stringOf(value));
        return true;
    }

    // From the '<' of a start tag past its '>'; an element that is not empty stays open.
    bool readStartTag()
    {
        ++p;

        const auto nameStart = p;
        const int nameLength = readName();
        if (nameLength == 0)
            return false;

        const auto* name = distinctNames.add(nameStart, p);
        if (name == nullptr)
            return false;

        auto element = std::make_unique<juce::XmlElement>(*name);
        namesInThisTag.clear();

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith(p, "/>"))
            {
                p += 2;
                children.push_back(std::move(element));
                return true;
            }

            if (*p == '>')
            {
                ++p;

                if ((int)openElements.size() >= kMaxElementDepth)
                    return false;

                openElements.push_back({nameStart, nameLength, std::move(element), children.size()});
                return true;
            }

            if (!spaced || !readAttribute(*element))
                return false;
        }
    }

    // From the "</" past the '>' of the end tag of the innermost open element, which then takes its
    // children and becomes a child of its own parent.
    bool readEndTag()
    {
        p += 2;

        const auto nameStart = p;
        const int nameLength = readName();
        auto& open = openElements.back();
        if (nameLength != open.nameLength || nameStart.compareUpTo(open.nameStart, nameLength) != 0)
            return false;

        skipSpace();
        if (*p != '>')
            return false;

        ++p;

        // Prepending from the last keeps this linear; appending walks the list of children.
        for (auto i = children.size(); i > open.firstChild; --i)
            open.element->prependChildElement(children[i - 1].release());

        children.resize(open.firstChild);
        children.push_back(std::move(open.element));
        openElements.pop_back();
        return true;
    }

    // The framework's parser makes a text element of each stretch of content between tags and CDATA
    // sections (comments do not end one) that holds more than white space, with its line ends made
    // line feeds.
    void addCharacterToText(juce::juce_wchar c, TextPointer from, TextPointer to)
    {
        text.append(from.getAddress(), (size_t)(to.getAddress() - from.getAddress()));
        textHasContent = textHasContent || !juce::CharacterFunctions::isWhitespace(c);
    }

    void endText()
    {
        if (textHasContent)
            children.emplace_back(juce::XmlElement::createTextElement(stringOf(text)));

        text.clear();
        textHasContent = false;
    }

    // One piece of an open element's content: a character of text, a reference, a comment, a CDATA
    // section, a child's start tag or the element's end tag.
    bool readContent()
    {
        const auto c = *p;

        if (c == 0)
            return false; // elements left open

        if (c == '&')
        {
            juce::juce_wchar referenced = 0;
            if (!readReference(referenced))
                return false;

            appendUtf8(text, referenced);
            textHasContent = textHasContent || !juce::CharacterFunctions::isWhitespace(referenced);
            return true;
        }

        if (c != '<')
        {
            const auto from = p;
            ++p;

            if (c == '\r')
            {
                if (*p != '\n')
                    text += '\n';
            }
            else
            {
                addCharacterToText(c, from, p);
            }

            return true;
        }

        if (startsWith(p, "<!--"))
            return skipPast(4, "-->");

        // A processing instruction here makes the parser skip it in one place and rewind to before
        // it in another, for ever; any other "<!" or "<?" but CDATA is not ours either.
        if ((startsWith(p, "<!") && !startsWith(p, "<![CDATA[")) || startsWith(p, "<?"))
            return false;

        endText();

        if (startsWith(p, "<![CDATA["))
        {
            const auto start = p + 9;
            if (!skipPast(9, "]]>"))
                return false;

            children.emplace_back(juce::XmlElement::createTextElement(juce::String(start, p - 3)));
            return true;
        }

        if (startsWith(p, "</"))
            return readEndTag();

        return readStartTag();
    }

    TextPointer p;
    DistinctNames distinctNames;
    std::vector<OpenElement> openElements;

    // The elements read whose parent is still open, in document order; the root ends up alone here.
    std::vector<std::unique_ptr<juce::XmlElement>> children;

    std::string value;                                   // of the attribute being read
    std::vector<const juce::Identifier*> namesInThisTag; // of the start tag being read
    std::string text;                                    // of the text being read
    bool textHasContent = false;
};
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text)
{
    const auto numBytes = std::strlen(text.toRawUTF8());

    if (numBytes == 0 || !isValidUtf8(text.toRawUTF8(), numBytes))
        return nullptr;

    return GuardedReader(text.getCharPointer()).read();
}

juce::File fileFromStoredPath(const juce::String& path)
{
    const char* const text = path.toRawUTF8();
    const char* const end = text + path.getNumBytesAsUTF8();

    // The framework resolves the components only when the path holds "./", and then removes a
    // ".." with the component before it unless that is ".." too, and a "." alone; a component
    // that becomes the first by a removal is kept as it is. Empty components (between two
    // separators) count. One pass with a stack does the same.
    std::string resolved;

    if (!path.contains("./"))
    {
        resolved.assign(text, end);
    }
    else
    {
        struct Component
        {
            const char* start;
            size_t numBytes;

            bool is(const char* name) const noexcept
            {
                return numBytes == std::strlen(name) && std::memcmp(start, name, numBytes) == 0;
            }
        };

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

        for (size_t i = 0; i < kept.size(); ++i)
        {
            if (i > 0)
                resolved += '/';
            resolved.append(kept[i].start, kept[i].numBytes);
        }

        // The framework reads a path that resolved to nothing as the current folder.
        if (resolved.empty())
            return juce::File::getCurrentWorkingDirectory();
    }

    // Then it makes each run of separators one, by replacing "//" with "/" over the whole path
    // until none is left, which on a path of many separators takes minutes; a path that begins
    // with exactly two (a network name) keeps those two.
    const bool networkName = resolved.size() >= 2 && resolved[0] == '/' && resolved[1] == '/' &&
                             (resolved.size() == 2 || resolved[2] != '/');
    std::string collapsed;
    collapsed.reserve(resolved.size());
    size_t i = 0;

    if (networkName)
    {
        collapsed = "//";
        i = 2;
    }

    for (; i < resolved.size(); ++i)
        if (resolved[i] != '/' || i == 0 || resolved[i - 1] != '/')
            collapsed += resolved[i];

    // What is left has nothing to resolve and no run to collapse, so the framework's own pass over
    // it is linear.
    return juce::File(juce::String(juce::CharPointer_UTF8(collapsed.data()),
                                   juce::CharPointer_UTF8(collapsed.data() + collapsed.size())));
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
