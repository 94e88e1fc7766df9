#pragma once

#include "library/TrackLibrary.h"
#include "support/MessageLoop.h"
#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace mv::test
{

inline TrackLibrary::Track makeTrack(const juce::String& path, const juce::String& title = {},
                                     const juce::String& artist = {}, double bpm = 0.0, double length = 0.0,
                                     MusicalKey key = {})
{
    TrackLibrary::Track t;
    t.file = juce::File(path);
    t.title = title;
    t.artist = artist;
    t.bpm = bpm;
    t.length = length;
    t.key = key;
    return t;
}

inline juce::Array<juce::File> files(std::initializer_list<const char*> paths)
{
    juce::Array<juce::File> result;
    for (auto* p : paths)
        result.add(juce::File(p));
    return result;
}

// A library over its own library.xml in a temporary folder, with a settable clock.
struct LibraryFixture
{
    TempFolder temp;
    juce::int64 nowMillis = 1'700'000'000'000;
    juce::File libraryXml = temp.getChildFile("library.xml");

    std::unique_ptr<TrackLibrary> make()
    {
        return std::make_unique<TrackLibrary>(libraryXml, [this] { return nowMillis; });
    }

    // The steady clock that times the saves of a library from makeOnTestClock: it moves only when
    // the test moves it, and the library saves on its own only when the test calls saveIfDue.
    juce::int64 steadyMillis = 0;

    std::unique_ptr<TrackLibrary> makeOnTestClock()
    {
        return std::make_unique<TrackLibrary>(
            libraryXml, [this] { return nowMillis; }, [this] { return steadyMillis; });
    }

    // A library read from a library.xml that holds one playlist, "P", with these entries as they
    // are, a file listed twice included (as a file from elsewhere may list it).
    std::unique_ptr<TrackLibrary> makeWithPlaylist(const juce::Array<juce::File>& entries)
    {
        juce::XmlElement root("MARVOLT_LIBRARY");
        auto* playlist = root.createNewChildElement("PLAYLIST");
        playlist->setAttribute("name", "P");
        for (const auto& entry : entries)
            playlist->createNewChildElement("ITEM")->setAttribute("path", entry.getFullPathName());
        EXPECT_TRUE(root.writeTo(libraryXml));
        return make();
    }
};

} // namespace mv::test

namespace juce
{
// Readable failure messages for the framework's strings.
inline void PrintTo(const String& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const StringArray& a, std::ostream* os)
{
    *os << '[' << a.joinIntoString("|").toStdString() << ']';
}
inline void PrintTo(const File& f, std::ostream* os)
{
    *os << f.getFullPathName().toStdString();
}
} // namespace juce
