#include "library/GuardedXml.h"

#include <cstring>
#include <limits>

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

bool startsWith(TextPointer p, const char* prefix)
{
    return p.compareUpTo(juce::CharPointer_ASCII(prefix), (int)std::strlen(prefix)) == 0;
}

// Moves past the opening of `prefixLength` characters and then past the terminator; false when
// the text ends first.
bool skipPast(TextPointer& p, int prefixLength, const char* terminator)
{
    p += prefixLength;
    const auto found = p.indexOf(juce::CharPointer_ASCII(terminator));
    if (found < 0)
        return false;

    p += found + (int)std::strlen(terminator);
    return true;
}

// A reference the framework resolves without a DTD: one of the five predefined entities, or a
// character reference to a code point. Moves from the '&' past the ';'. Anything else would send
// the parser looking for a DTD entity, whose expansion it neither bounds nor checks for cycles.
bool skipReference(TextPointer& p)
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
    const bool hex = *p == 'x' || *p == 'X';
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

// Walks the markup the way the framework's parser will, and refuses what it cannot be trusted
// with (see parseGuardedXml). Well-formed files of ours always pass; for anything else it only
// has to be safe: every '<' outside comments and CDATA is seen here, so the nesting count never
// falls below the depth the parser will recurse to.
bool isSafeToParse(const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;

    while (!p.isEmpty())
    {
        if (*p == '&')
        {
            if (depth == 0 || !skipReference(p))
                return false;
            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith(p, "<!--"))
        {
            if (!skipPast(p, 4, "-->"))
                return false;
        }
        else if (startsWith(p, "<![CDATA["))
        {
            if (depth == 0 || !skipPast(p, 9, "]]>"))
                return false;
        }
        else if (startsWith(p, "<?"))
        {
            // Inside an element the parser skips a processing instruction in one place and then
            // rewinds to before it in another, for ever. Before the root it is harmless.
            if (depth > 0 || !skipPast(p, 2, "?>"))
                return false;
        }
        else if (startsWith(p, "<!"))
        {
            return false; // a DTD or another markup declaration
        }
        else if (startsWith(p, "</"))
        {
            if (!skipPast(p, 2, ">"))
                return false;

            // The parser reads nothing after the end of the document element.
            if (--depth <= 0)
                return true;
        }
        else
        {
            ++p;
            juce::juce_wchar quote = 0, previous = 0;

            for (;;)
            {
                if (p.isEmpty())
                    return false;

                const auto c = *p;

                if (c == '<')
                    return false; // never inside a tag, quoted or not

                if (quote != 0 && c == '&')
                {
                    if (!skipReference(p))
                        return false;
                    previous = ';';
                    continue;
                }

                ++p;

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            if (previous == '/')
            {
                if (depth == 0)
                    return true; // an empty document element
            }
            else if (++depth > kMaxElementDepth)
            {
                return false;
            }
        }
    }

    return true; // the parser reports the unclosed elements itself
}
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text)
{
    if (text.isEmpty() || !isSafeToParse(text))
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
