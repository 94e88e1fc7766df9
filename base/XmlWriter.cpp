#include "base/XmlWriter.h"

#include <cstring>

namespace mv
{

namespace
{
// The framework's default text format, which the files have always had.
constexpr int kLineWrapColumns = 60;
constexpr size_t kIndentPerLevel = 2;
const char* const kNewLine = "\r\n";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

constexpr juce::juce_wchar kLastCodePoint = 0x10FFFF;
constexpr juce::juce_wchar kFirstSurrogate = 0xD800, kLastSurrogate = 0xDFFF;
constexpr juce::juce_wchar kReplacementCharacter = 0xFFFD;

bool isCharacter(juce::juce_wchar c) noexcept
{
    return c <= kLastCodePoint && !(c >= kFirstSurrogate && c <= kLastSurrogate);
}

// A character XML 1.0 lets a document hold only as a reference, or not at all. Tab, line feed and
// carriage return are characters of XML, but a reader turns them into spaces in an attribute value,
// and a carriage return in text into a line feed; a line feed in text is kept as written.
bool needsReference(juce::juce_wchar c, bool inAttribute) noexcept
{
    if (c == '\n')
        return inAttribute;

    return c < ' ' || c == 0xFFFE || c == 0xFFFF;
}

const char* entityFor(juce::juce_wchar c) noexcept
{
    switch (c)
    {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

// ASCII written as it is.
bool isPlainAscii(unsigned char byte) noexcept
{
    return byte >= ' ' && byte < 0x80 && entityFor(byte) == nullptr;
}

// The text as UTF-8 with what markup needs escaped. The text is read character by character as the
// framework reads it, so text that was never valid UTF-8 is written as the characters it reads as,
// in valid UTF-8. Runs of characters that need nothing are copied in one piece.
void writeEscaped(juce::OutputStream& out, const juce::String& text, bool inAttribute)
{
    auto p = text.getCharPointer();
    const char* runStart = p.getAddress();

    auto endRun = [&](const char* runEnd)
    {
        if (runEnd > runStart)
            out.write(runStart, (size_t)(runEnd - runStart));
    };

    for (;;)
    {
        const char* const here = p.getAddress();

        if (isPlainAscii((unsigned char)*here))
        {
            ++p;
            continue;
        }

        const auto c = p.getAndAdvance();

        if (c == 0)
        {
            endRun(here);
            return;
        }

        char encoded[8] = {};
        const auto character = isCharacter(c) ? c : kReplacementCharacter;
        juce::CharPointer_UTF8 encoder(encoded);
        encoder.write(character);
        const auto numEncodedBytes = (size_t)(encoder.getAddress() - encoded);
        const auto numReadBytes = (size_t)(p.getAddress() - here);

        // Valid UTF-8 as it stands: part of the run.
        if (c >= 0x80 && character == c && !needsReference(c, inAttribute) &&
            numReadBytes == numEncodedBytes && std::memcmp(here, encoded, numEncodedBytes) == 0)
            continue;

        endRun(here);
        runStart = p.getAddress();

        if (const auto* entity = entityFor(character))
            out << entity;
        else if (needsReference(character, inAttribute))
            out << "&#" << (int)character << ';';
        else
            out.write(encoded, numEncodedBytes);
    }
}

// As the framework's writer lays an element out, with the escaping above.
void writeElement(juce::OutputStream& out, const juce::XmlElement& element, int indent)
{
    if (element.isTextElement())
    {
        writeEscaped(out, element.getText(), false);
        return;
    }

    out.writeRepeatedByte(' ', (size_t)indent);
    out.writeByte('<');
    out << element.getTagName();

    const auto attributeIndent = (size_t)indent + (size_t)element.getTagName().length() + 1;
    int lineBytes = 0;

    for (int i = 0, n = element.getNumAttributes(); i < n; ++i)
    {
        if (lineBytes > kLineWrapColumns)
        {
            out << kNewLine;
            out.writeRepeatedByte(' ', attributeIndent);
            lineBytes = 0;
        }

        const auto start = out.getPosition();
        out.writeByte(' ');
        out << element.getAttributeName(i);
        out.write("=\"", 2);
        writeEscaped(out, element.getAttributeValue(i), true);
        out.writeByte('"');
        lineBytes += (int)(out.getPosition() - start);
    }

    const auto* child = element.getFirstChildElement();
    if (child == nullptr)
    {
        out.write("/>", 2);
        return;
    }

    out.writeByte('>');
    bool lastWasText = false;

    for (; child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
        {
            writeElement(out, *child, 0);
            lastWasText = true;
            continue;
        }

        if (!lastWasText)
            out << kNewLine;

        writeElement(out, *child, lastWasText ? 0 : indent + (int)kIndentPerLevel);
        lastWasText = false;
    }

    if (!lastWasText)
    {
        out << kNewLine;
        out.writeRepeatedByte(' ', (size_t)indent);
    }

    out.write("</", 2);
    out << element.getTagName();
    out.writeByte('>');
}
} // namespace

void writeXmlDocument(const juce::XmlElement& root, juce::OutputStream& out)
{
    out << kDeclaration << kNewLine << kNewLine;
    writeElement(out, root, 0);
    out << kNewLine;
}

juce::MemoryBlock writeXmlDocument(const juce::XmlElement& root)
{
    juce::MemoryOutputStream out;
    writeXmlDocument(root, out);
    return out.getMemoryBlock();
}

} // namespace mv
