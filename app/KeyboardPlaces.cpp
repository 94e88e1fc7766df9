// The window system's own headers and the framework's connection to it, for reading the layout.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/KeyboardPlaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <clocale>

namespace mv
{

#if JUCE_LINUX

namespace
{
// The X keycodes of the main block's keys by what they type on a US keyboard. They are the PC
// scan codes plus 8, the same in the evdev and in the older xfree86 keycode sets, so they name
// the same physical keys whatever layout the server has loaded.
struct Place
{
    juce::juce_wchar usCharacter;
    int keycode;
};

constexpr Place kPlaces[] = {{'1', 10}, {'2', 11}, {'3', 12}, {'4', 13}, {'5', 14}, {'6', 15}, {'7', 16},
                             {'8', 17}, {'9', 18}, {'0', 19}, {'q', 24}, {'w', 25}, {'e', 26}, {'r', 27},
                             {'t', 28}, {'y', 29}, {'u', 30}, {'i', 31}, {'o', 32}, {'p', 33}, {'a', 38},
                             {'s', 39}, {'d', 40}, {'f', 41}, {'g', 42}, {'h', 43}, {'j', 44}, {'k', 45},
                             {'l', 46}, {';', 47}, {'z', 52}, {'x', 53}, {'c', 54}, {'v', 55}, {'b', 56},
                             {'n', 57}, {'m', 58}, {',', 59}, {'.', 60}, {'/', 61}};

// The event type the X headers call KeyPress, a name the framework takes for its own class.
constexpr int kXKeyPressEvent = 2;

// What the key types in the given group with or without Shift, looked up exactly as the
// framework looks up a real key event, so both give the same character.
juce::juce_wchar characterOf(::Display* display, int keycode, unsigned int group, bool shift)
{
    XKeyEvent event{};
    event.type = kXKeyPressEvent;
    event.display = display;
    event.keycode = (unsigned int)keycode;
    event.state = XkbBuildCoreState(shift ? ShiftMask : 0, group);

    char utf8[64] = {};
    KeySym keysym = NoSymbol;
    XLookupString(&event, utf8, (int)sizeof(utf8) - 1, &keysym, nullptr);

    return *juce::CharPointer_UTF8(utf8);
}

// The framework reads key events under the environment's locale, so that the text comes as
// UTF-8; the same here, and the program's locale is put back afterwards.
class ScopedEnvironmentLocale
{
public:
    ScopedEnvironmentLocale()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            previous = current;
        std::setlocale(LC_ALL, "");
    }

    ~ScopedEnvironmentLocale()
    {
        if (previous.isNotEmpty())
            std::setlocale(LC_ALL, previous.toRawUTF8());
    }

private:
    juce::String previous;
};
} // namespace

std::optional<juce::juce_wchar> KeyboardPlaces::placeOf(juce::juce_wchar typed, bool shiftDown,
                                                        const juce::String& usPlaces)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    return placeOf(display, typed, shiftDown, usPlaces);
}

std::optional<juce::juce_wchar> KeyboardPlaces::placeOf(::Display* display, juce::juce_wchar typed,
                                                        bool shiftDown, const juce::String& usPlaces)
{
    if (display == nullptr)
        return std::nullopt;

    if (typed == 0)
        return juce::juce_wchar(0);

    // The layout group in use decides what each key types (a second layout is another group).
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;

    const ScopedEnvironmentLocale locale;
    const auto wanted = juce::CharacterFunctions::toLowerCase(typed);

    // The level that Shift selects first; then the other one, for Caps Lock and for a digit that
    // the layout types only with Shift (AZERTY) but the keypad typed without.
    for (const bool shift : {shiftDown, !shiftDown})
        for (const auto& place : kPlaces)
            if (usPlaces.containsChar(place.usCharacter) &&
                juce::CharacterFunctions::toLowerCase(
                    characterOf(display, place.keycode, state.group, shift)) == wanted)
                return place.usCharacter;

    return juce::juce_wchar(0);
}

#else

std::optional<juce::juce_wchar> KeyboardPlaces::placeOf(juce::juce_wchar, bool, const juce::String&)
{
    return std::nullopt;
}

std::optional<juce::juce_wchar> KeyboardPlaces::placeOf(_XDisplay*, juce::juce_wchar, bool,
                                                        const juce::String&)
{
    return std::nullopt;
}

#endif

} // namespace mv
