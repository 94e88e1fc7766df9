#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace mv
{

// Reading the program's own XML files (library.xml, midimap.xml), which the user or another
// program may have damaged.

// The document element of the text, or null unless the whole text is one well-formed document
// of the plain kind our files are: valid UTF-8, no DTD or other markup declaration, no reference
// to an entity but the five predefined ones (character references excepted), no processing
// instruction inside the document element, attributes only as name="value" or name='value', end
// tags that match, elements nested at most a few dozen deep, and nothing but white space and
// comments after the document element. The framework's parser is not safe with anything else: it
// can loop for ever or exhaust the stack. Parsed from text, so a document cannot make the parser
// open other files.
//
// A document that would make the parser's work grow faster than its size is refused as well: one
// with more than a few hundred distinct tag and attribute names, or with attribute values made of
// so many references that rebuilding them would cost more than a fixed multiple of the document's
// size. What is accepted parses in time linear in its size, and so does the check itself.
std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text);

// The file a stored path names, exactly as the framework's own parsing of the path makes it, in
// time linear in the path's length. The framework removes each "." and ".." component by shifting
// all the components after it: a path of a few hundred kilobytes of them takes it minutes.
juce::File fileFromStoredPath(const juce::String& path);

// The leading decimal integer of the text, with optional sign, after leading blanks; 0 when
// there is none. Saturates instead of wrapping, so an overlong number stays out of every range.
int parseLeadingInt(const juce::String& text);

} // namespace mv
