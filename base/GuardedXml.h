#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace mv
{

// Reading the program's own XML files (library.xml, midimap.xml), which the user or another
// program may have damaged. base/XmlWriter.h writes them.

// The document element of the text, or null unless the whole text is one well-formed document
// of the plain kind our files are: valid UTF-8, no DTD or other markup declaration, no reference
// to an entity but the five predefined ones (character references excepted), no processing
// instruction inside the document element, attributes only as name="value" or name='value', end
// tags that match, elements nested at most a few dozen deep, at most a few hundred distinct tag
// and attribute names, and nothing but white space and comments after the document element.
// Nothing else is ours, and the framework's parser, whose reading this follows, loops for ever or
// exhausts the stack on some of it. Read from text, so a document cannot make the reader open
// other files.
//
// The elements are those the framework's parser builds from the same text (of two attributes of
// one name, only the first is kept), but built here in one pass: the framework's parser rebuilds
// an attribute value at each reference in it, so a long title of references (as every "&" is)
// would cost it the square of its length. Reading takes time and memory in proportion to the
// document's size, whatever it holds.
std::unique_ptr<juce::XmlElement> parseGuardedXml(const juce::String& text);

// The file a stored path names, exactly as the framework's own parsing of the path makes it, in
// time linear in the path's length. The framework removes each "." and ".." component by shifting
// all the components after it, and collapses runs of separators by replacing "//" over the whole
// path again and again: a path of a few hundred kilobytes of either takes it minutes.
juce::File fileFromStoredPath(const juce::String& path);

// The leading decimal integer of the text, with optional sign, after leading blanks; 0 when
// there is none. Saturates instead of wrapping, so an overlong number stays out of every range.
int parseLeadingInt(const juce::String& text);

} // namespace mv
