// Which place on the keyboard typed a character, on real layouts: each is loaded with setxkbmap
// into an X server of the test's own, as a user would load it, and read back through the X library
// the way the program reads a key event.

#include "app/KeyboardPlaces.h"
#include "PrivateXServer.h"
#include "support/TempFolder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <vector>

namespace
{

using mv::KeyboardPlaces;
using mv::test::PrivateXServer;
using mv::test::SpawnedProcess;

// The places of the deck keys, as MainComponent asks for them.
const char* const kDeckKeyPlaces = "12347890qweiopasdfjkl;ghzxnm";
constexpr int kSetLayoutTimeoutMs = 20000;

juce::juce_wchar utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text))[0];
}

struct Lookup
{
    juce::juce_wchar typed;
    bool shift;
    juce::juce_wchar place; // 0: no deck key types it
};

struct Layout
{
    juce::StringArray setxkbmap; // arguments
    unsigned int group;          // the layout of the list in use, from 0
    std::vector<Lookup> lookups;
};

// The environment's locale decides how the X library turns a key into text, for the program and
// the framework alike; the test reads text in UTF-8 whatever the machine's own setting.
class ScopedUtf8Environment
{
public:
    ScopedUtf8Environment()
    {
        if (const char* value = std::getenv("LC_ALL"))
            previous = value;
        setenv("LC_ALL", "C.UTF-8", 1);
    }

    ~ScopedUtf8Environment()
    {
        if (previous.isNotEmpty())
            setenv("LC_ALL", previous.toRawUTF8(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    juce::String previous;
};

TEST(KeyboardPlaces, FindsTheDeckKeysByWhereTheyAreOnEachLayout)
{
    const auto setxkbmap = SpawnedProcess::findProgram("setxkbmap");
    ASSERT_TRUE(setxkbmap.isNotEmpty())
        << "no setxkbmap (Debian package x11-xkb-utils; scripts/install-deps.sh)";

    mv::test::TempFolder temp;
    PrivateXServer server;
    ASSERT_TRUE(server.start(640, 480, temp.getChildFile("xvfb.log")));

    const ScopedUtf8Environment utf8Environment;
    auto* display = XOpenDisplay(server.getDisplayName().toRawUTF8());
    ASSERT_NE(display, nullptr) << "no connection to " << server.getDisplayName();

    const std::vector<Layout> layouts{
        {{"us"},
         0,
         {{'w', false, 'w'},
          {'W', true, 'w'},
          {'W', false, 'w'}, // Caps Lock
          {'!', true, '1'},
          {'1', false, '1'},
          {';', false, ';'},
          {':', true, ';'},
          {'y', false, 0}, // a key, but no deck key
          {'/', false, 0},
          {0, false, 0}}},
        // AZERTY: Z where US has W, A where it has Q, M where it has ";", and the digits only
        // with Shift ("&" on the 1 key without).
        {{"fr"},
         0,
         {{'z', false, 'w'},
          {'a', false, 'q'},
          {'q', false, 'a'},
          {'w', false, 'z'},
          {'m', false, ';'},
          {',', false, 'm'},
          {'&', false, '1'},
          {'1', true, '1'},
          {'1', false, '1'}, // from the keypad
          {utf8("\xc3\xa9"), false, '2'}}},
        // QWERTZ: Y and Z change places, and US ";" types o-umlaut.
        {{"de"},
         0,
         {{'y', false, 'z'},
          {'z', false, 0},
          {utf8("\xc3\xb6"), false, ';'},
          {'!', true, '1'},
          {'w', false, 'w'}}},
        {{"us", "-variant", "dvorak"},
         0,
         {{'o', false, 's'}, {';', false, 'z'}, {',', false, 'w'}, {'w', false, 0}, {'\'', false, 'q'}}},
        // Cyrillic in the second layout of two, in use: the W key types "ts".
        {{"us,ru"},
         1,
         {{utf8("\xd1\x86"), false, 'w'},
          {utf8("\xd0\xa6"), true, 'w'},
          {utf8("\xd0\xb9"), false, 'q'},
          {'w', false, 0}}},
    };

    for (const auto& layout : layouts)
    {
        const auto name = layout.setxkbmap.joinIntoString(" ");
        SCOPED_TRACE(name);

        juce::StringPairArray env;
        env.set("DISPLAY", server.getDisplayName());
        juce::StringArray command{setxkbmap};
        command.addArray(layout.setxkbmap);
        const auto output = temp.getChildFile("setxkbmap.txt");
        ASSERT_EQ(SpawnedProcess::run(command, env, output, kSetLayoutTimeoutMs), 0)
            << output.loadFileAsString();

        ASSERT_TRUE(XkbLockGroup(display, XkbUseCoreKbd, layout.group));
        XSync(display, False);

        for (const auto& lookup : layout.lookups)
        {
            SCOPED_TRACE(juce::String::charToString(lookup.typed) + (lookup.shift ? " with Shift" : ""));
            const auto place = KeyboardPlaces::placeOf(display, lookup.typed, lookup.shift, kDeckKeyPlaces);
            ASSERT_TRUE(place.has_value());
            EXPECT_EQ(juce::String::charToString(*place), juce::String::charToString(lookup.place));
        }
    }

    XCloseDisplay(display);
}

TEST(KeyboardPlaces, LeavesTheCharacterToTheCallerWithoutADisplay)
{
    EXPECT_FALSE(KeyboardPlaces::placeOf(nullptr, 'w', false, kDeckKeyPlaces).has_value());
}

} // namespace
