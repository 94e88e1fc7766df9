#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The X library's connection to a display (Display in its headers), kept out of this header.
struct _XDisplay;

namespace mv
{

// The deck shortcuts are places on the keyboard, laid out for two hands as on a US keyboard
// (deck A on the left, deck B on the right), not the characters those places type. A layout that
// types other characters there (AZERTY's "&" on the 1 key, QWERTZ's "y" where US has "z") or
// Shift turning 1 into "!" still finds the same shortcut. Message thread only.
class KeyboardPlaces
{
public:
    // Which of the given places (each named by what it types on a US keyboard without Shift, such
    // as "1", "w" or ";") holds the key of the current layout that typed this character, Shift
    // held or not; 0 when no key at those places types it. Letters match in either case. Empty
    // when the layout cannot be read (no X display): the caller then takes the character itself.
    static std::optional<juce::juce_wchar> placeOf(juce::juce_wchar typed, bool shiftDown,
                                                   const juce::String& usPlaces);

    // The same on a connection to a display of the caller's own, which no other thread uses; empty
    // when its layout cannot be read.
    static std::optional<juce::juce_wchar> placeOf(_XDisplay* display, juce::juce_wchar typed, bool shiftDown,
                                                   const juce::String& usPlaces);
};

} // namespace mv
