#include "library/GuardedXml.h"

#include <cstring>
#include <limits>

namespace mv
{

namespace
{
// Our files never need more than a root, its children and theirs; anything much deeper is not one
// of them, and the framework's recursive parser must not be handed it.
constexpr int kMaxElementDepth = 32;

// A rough nesting count of the document text, so that a hostile file cannot exhaust the stack
// of the recursive parser. Comments, CDATA, processing instructions, declarations and quoted
// attribute values are skipped; the count only has to be right for well-formed files.
bool isNestedTooDeeply(const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;

    auto skipPast = [&p](const char* terminator)
    {
        const auto length = (int)std::strlen(terminator);
        while (!p.isEmpty() && p.compareUpTo(juce::CharPointer_ASCII(terminator), length) != 0)
            ++p;
        if (!p.isEmpty())
            p += length;
    };

    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (p.compareUpTo(juce::CharPointer_ASCII("<!--"), 4) == 0)
            skipPast("-->");
        else if (p.compareUpTo(juce::CharPointer_ASCII("<![CDATA["), 9) == 0)
            skipPast("]]>");
        else if (p.compareUpTo(juce::CharPointer_ASCII("<?"), 2) == 0)
            skipPast("?>");
        else if (p.compareUpTo(juce::CharPointer_ASCII("<!"), 2) == 0)
            skipPast(">");
        else if (p.compareUpTo(juce::CharPointer_ASCII("</"), 2) == 0)
        {
            --depth;
            skipPast(">");
        }
        else
        {
            ++p;
            juce::juce_wchar quote = 0, previous = 0;
            while (!p.isEmpty())
            {
                const auto c = *p;
                ++p;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    if (previous != '/' && ++depth > kMaxElementDepth)
                        return true;
                    break;
                }
                previous = c;
            }
        }
    }
    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text)
{
    if (text.isEmpty() || isNestedTooDeeply(text))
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
