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
// so the depth limit holds for the parser's recursion too.
class WellFormedDocument
{
public:
    explicit WellFormedDocument(TextPointer text) : p(text) {}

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

    // A reference the framework resolves without a DTD: one of the five predefined entities, or a
    // character reference to a code point. Moves from the '&' past the ';'. Anything else would
    // send the parser looking for a DTD entity, whose expansion it neither bounds nor checks for
    // cycles, or past text it takes for an entity's name.
    bool readReference()
    {
        ++p;

        for (const auto* name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        {
            if (startsWith(p, name))
            {
                p += (int)std::strlen(name);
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
        return true;
    }

    // name="value" or name='value', with optional white space around the '='.
    bool readAttribute()
    {
        if (readName() == 0)
            return false;

        skipSpace();
        if (*p != '=')
            return false;

        ++p;
        skipSpace();

        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return false;

        for (++p;;)
        {
            const auto c = *p;

            if (c == quote)
            {
                ++p;
                return true;
            }

            if (c == 0 || c == '<')
                return false;

            if (c == '&')
            {
                if (!readReference())
                    return false;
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
        if (name.length == 0)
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

        if (c == '&')
            return readReference();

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
};
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text)
{
    if (text.isEmpty() || !WellFormedDocument(text.getCharPointer()).check())
        return nullptr;
    return juce::XmlDocument::parse(text);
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
