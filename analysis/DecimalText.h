#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// The decimal number at the start of a text, read as the framework's number reader reads it
// (leading blanks, a sign, digits with an optional point and exponent, "nan" and "inf" in any
// case; 0 when the text does not start with a number) but without its undefined behaviour: the
// framework accumulates the exponent in a signed int, so a text such as "1E9999999999" overflows
// it. Here a number too large for a double reads as an infinity of its sign and one too small as
// zero. For numbers in files: tags, library.xml.
double parseLeadingDecimal(const juce::String& text);

} // namespace mv
