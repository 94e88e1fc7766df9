#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// Writing the program's own XML files (library.xml, midimap.xml), which base/GuardedXml.h reads.
//
// The layout is the framework's default text format: the XML declaration, elements indented by
// two spaces a level, attributes wrapped onto a further line once a line has passed 60 columns,
// lines ended by CR LF. The text differs in one way: the framework writes every character outside
// ASCII as a character reference, which makes a title in Japanese nearly three times as long and
// costs the reader a reference per character; here characters are written as UTF-8, and only what
// markup needs is escaped ("&", "<", ">", the double quote, tab and carriage return, and in attribute
// values line feed, which a reader would otherwise turn into a space or a line feed).
//
// Characters that XML 1.0 does not let a document hold (the control characters other than tab,
// line feed and carriage return, and U+FFFE and U+FFFF) are kept as character references, which
// the guarded reader, like the framework's, reads back as the same character: a file name or a
// tag holding one survives whole. A code point that is no character at all (a surrogate, or a
// value beyond U+10FFFF, which text that was never valid UTF-8 decodes to) cannot be written as
// UTF-8 or referenced; it is written as U+FFFD, the replacement character.
void writeXmlDocument(const juce::XmlElement& root, juce::OutputStream& out);

juce::MemoryBlock writeXmlDocument(const juce::XmlElement& root);

} // namespace mv
