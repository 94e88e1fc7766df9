#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace mv
{

// Reading the program's own XML files (library.xml, midimap.xml), which the user or another
// program may have damaged.

// The document element of the text, or null when the text is empty or not XML, or holds what
// our files never do and the framework's parser cannot be trusted with: a DTD or other markup
// declaration, a reference to any entity but the five predefined ones (character references
// excepted), a processing instruction inside the document element, a '<' inside a tag, or
// elements nested so deeply that the recursive parser could exhaust the stack. Parsed from text,
// so a document cannot make the parser open other files.
std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text);

// The leading decimal integer of the text, with optional sign, after leading blanks; 0 when
// there is none. Saturates instead of wrapping, so an overlong number stays out of every range.
int parseLeadingInt(const juce::String& text);

} // namespace mv
