/*
 * Checks that the library's text survives being saved and read back. It covers every stored text
 * case in titles, artists, cue names, paths and playlist names, and a large document of records
 * named in Japanese. It also checks that UTF-8 is written as itself, that only characters XML
 * cannot hold become references, that older files full of references still load, and that a
 * megabyte-long run of separators loads within a bound set by an ordinary library. Each test
 * writes through one library inside a scope and reads the same library.xml with a fresh one, so
 * the second library sees only what reached disk.
 */
#include "LibraryTestSupport.h"
#include "base/GuardedXml.h"
#include "support/StoredTexts.h"

#include <algorithm>
#include <chrono>

using namespace mv;
using namespace mv::test;

namespace
{
// Files of megabytes written while the machine is busy: a save may take more than the program's
// own wait.
constexpr int kPatientSaveMs = 60'000;

// A path of one folder and file named by the text, which holds no separator.
juce::File fileNamedBy(const juce::String& text)
{
    // Both the written and the expected file go through this one function, so the comparison holds
    // even for texts that contained a separator.
    return juce::File("/music/" + text.removeCharacters("/") + ".wav");
}
} // namespace

TEST(LibraryTextRoundTrip, EveryKindOfTextIsSavedAndReadBackWhole)
{
    // Each case has its own fixture and temporary folder, so one case's library.xml never feeds
    // the next.
    for (const auto& c : textCases())
    {
        SCOPED_TRACE(c.name);
        LibraryFixture fixture;

        {
            auto library = fixture.make();
            auto track =
                makeTrack(fileNamedBy(c.text).getFullPathName(), c.text, c.text, 128.0, 300.0, {4, true});
            // Each cue gets its index as position and colour, so a cue read back in the wrong slot
            // fails the colour check below.
            for (size_t i = 0; i < (size_t)TrackLibrary::kNumCues; ++i)
            {
                track.cues[i] = (double)i;
                track.cueNames[i] = c.text;
                track.cueColours[i] = (int)i;
            }
            library->addTrack(track);
            library->createPlaylist(c.text);
            library->addToPlaylist(0, {track.file});
            // ASSERT ends this case at once if the save fails, before the read below could report
            // a misleading empty library.
            ASSERT_TRUE(library->save(kPatientSaveMs));
        }

        // The first library was destroyed at the end of the block above, so this one loads only
        // from the saved file.
        auto library = fixture.make();
        EXPECT_FALSE(library->getLoadReport().hasProblems()) << library->getLoadReport().describe();
        ASSERT_EQ(library->getTracks().size(), 1);
        ASSERT_EQ(library->getPlaylists().size(), 1);

        const auto& t = library->getTracks().getReference(0);
        EXPECT_TRUE(t.title == c.readsBackAs);
        EXPECT_TRUE(t.artist == c.readsBackAs);
        for (const auto& name : t.cueNames)
            EXPECT_TRUE(name == c.readsBackAs);
        // The path read back must equal the path rebuilt from readsBackAs, the form the case says
        // its text takes after the round trip.
        EXPECT_EQ(t.file, fileNamedBy(c.readsBackAs));
        EXPECT_EQ(t.bpm, 128.0);
        EXPECT_EQ(t.cueColours[3], 3);

        EXPECT_TRUE(library->getPlaylists()[0].name == c.readsBackAs);
        EXPECT_EQ(library->getPlaylists()[0].files, juce::Array<juce::File>{fileNamedBy(c.readsBackAs)});
    }
}

TEST(LibraryTextRoundTrip, ACollectionNamedInJapaneseIsReadWhole)
{
    // 1,000 records named in Japanese, and a few at the extremes: a path as long as the system
    // allows, titles of thousands of characters, and every character the writer escapes.
    constexpr int kRecords = 1000;
    constexpr int kPathCharacters = 300, kTitleCharacters = 60, kArtistCharacters = 20;
    // Extreme records get 1365 - 16 - 1 = 1348 characters: 16 separators, one per folder of at
    // most 85 characters, plus 4044 bytes of characters and the 4-digit index, give 4064 bytes,
    // within 4095.
    constexpr int kLongestPathBytes = 4095, kCharactersPerFolder = 85; // of three bytes each
    constexpr int kExtremeRecords = 10, kExtremeTitleCharacters = 4000;

    juce::String escaped;
    // Every code point from 1 to 127 is included; code 0 is left out.
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        escaped += juce::String::charToString(c);

    auto pathOf = [&](int index, int numCharacters)
    {
        juce::String path;
        // Each step adds a folder of at most 85 characters. For 300 characters this gives folders
        // of 85, 85, 85 and 45.
        for (int done = 0; done < numCharacters; done += kCharactersPerFolder)
            path << "/"
                 << charactersFrom(0x4e00 + (juce::juce_wchar)(index % 64) * 256,
                                   std::min(kCharactersPerFolder, numCharacters - done));
        return path;
    };

    juce::Array<TrackLibrary::Track> tracks;
    for (int i = 0; i < kRecords + kExtremeRecords; ++i)
    {
        const bool extreme = i >= kRecords;
        TrackLibrary::Track t;
        t.file = juce::File(
            pathOf(i, extreme ? kLongestPathBytes / 3 - kLongestPathBytes / 3 / kCharactersPerFolder - 1
                              : kPathCharacters) +
            juce::String(i));
        t.title = charactersFrom(0x3040, extreme ? kExtremeTitleCharacters : kTitleCharacters);
        // Only the extreme records append the escaped characters, so the last record's artist
        // holds all of them.
        t.artist = charactersFrom(0x0400, kArtistCharacters) + (extreme ? escaped : juce::String());
        t.bpm = 128.0;
        t.length = 300.0;
        t.key = {4, true};
        t.lastPlayed = 1'734'000'000'000;
        t.gridOffset = 0.25;
        t.manualBpm = 127.5;
        t.gridLocked = true;
        for (size_t cue = 0; cue < (size_t)TrackLibrary::kNumCues; ++cue)
        {
            t.cues[cue] = 10.0 * (double)cue;
            t.cueNames[cue] =
                juce::String(juce::CharPointer_UTF8("\xf0\x9f\x94\xa5 Drop ")) + juce::String((int)cue);
            t.cueColours[cue] = (int)cue;
        }
        tracks.add(t);
    }
    ASSERT_LE(tracks.getLast().file.getFullPathName().getNumBytesAsUTF8(), (size_t)kLongestPathBytes);

    constexpr int kPlaylistEntries = 100;
    TrackLibrary::Playlist playlist{charactersFrom(0x0600, 40), {}};
    // The playlist takes the last 100 records, so the 10 extreme paths are among its entries.
    for (int i = tracks.size() - kPlaylistEntries; i < tracks.size(); ++i)
        playlist.files.add(tracks.getReference(i).file);

    // The document is built and parsed in memory, so this test checks writing and parsing without
    // any file or save wait.
    const auto document = TrackLibrary::writeDocument(tracks, {playlist});
    const auto root = parseGuardedXml(document.toString());

    ASSERT_NE(root, nullptr);
    // One child per track followed by a single playlist element, so the track records must come
    // first and the playlist last.
    ASSERT_EQ(root->getNumChildElements(), tracks.size() + 1);
    const auto* last = root->getChildElement(tracks.size() - 1);
    EXPECT_EQ(last->getStringAttribute("path"), tracks.getLast().file.getFullPathName());
    EXPECT_EQ(last->getStringAttribute("title"), tracks.getLast().title);
    EXPECT_EQ(last->getStringAttribute("artist"), tracks.getLast().artist);
    EXPECT_EQ(root->getChildElement(tracks.size())->getNumChildElements(), kPlaylistEntries);
}

TEST(LibraryTextRoundTrip, TextIsWrittenAsUtf8NotAsReferences)
{
    // A title of 7,400 CJK characters takes their 22,200 bytes of UTF-8, not 8 bytes each.
    constexpr int kCharacters = 7400;
    constexpr int kBytesPerCharacter = 3;
    constexpr int kRestOfTheFile = 1024;

    LibraryFixture fixture;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack("/music/a.wav", charactersFrom(0x4e00, kCharacters)));
        ASSERT_TRUE(library->save(kPatientSaveMs));
    }

    // The bound is 7,400 × 3 + 1,024 = 23,224 bytes. Writing each character as a reference would
    // take several times that.
    EXPECT_LT(fixture.libraryXml.getSize(), kCharacters * kBytesPerCharacter + kRestOfTheFile);
    EXPECT_FALSE(fixture.libraryXml.loadFileAsString().contains("&#"));
}

TEST(LibraryTextRoundTrip, CharactersXmlCannotHoldAsTextAreWrittenAsReferences)
{
    // Control characters, and tab and line ends in attribute values, which a reader would make
    // spaces of: nothing but the CR LF ends of lines is written as a control character.
    LibraryFixture fixture;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack("/music/a.wav", controlCharacters(), "a\tb\r\nc"));
        ASSERT_TRUE(library->save(kPatientSaveMs));
    }

    // Only CR LF pairs are removed, so a lone CR or LF that the writer left in the file still
    // fails the check below.
    const auto text = fixture.libraryXml.loadFileAsString().replace("\r\n", "");
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        ASSERT_GE(*p, (juce::juce_wchar)' ') << "at " << (int)(p.getAddress() - text.toRawUTF8());
    // The tab and the CR LF inside the attribute must come back as numbered references, not as raw
    // characters a reader would turn into spaces.
    EXPECT_TRUE(text.contains("artist=\"a&#9;b&#13;&#10;c\""));
}

TEST(LibraryTextRoundTrip, OlderFilesWithCharacterReferencesStillLoad)
{
    // How the framework's writer stored text outside ASCII, and the control characters.
    const juce::String text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MARVOLT_LIBRARY>\r\n"
        "  <TRACK path=\"/music/&#26085;&#26412;.wav\" title=\"&#233;&#128512;&#1;&#9;&amp;\" "
        "artist=\"\"\r\n         bpm=\"0.0\" length=\"0.0\"/>\r\n</MARVOLT_LIBRARY>\r\n";
    LibraryFixture fixture;
    // The text is placed on disk directly, without the library, so the reader meets exactly this
    // older form.
    ASSERT_TRUE(fixture.libraryXml.replaceWithText(text));

    auto library = fixture.make();
    ASSERT_EQ(library->getTracks().size(), 1);
    EXPECT_EQ(library->getTracks()[0].file.getFullPathName(), utf8("/music/\xe6\x97\xa5\xe6\x9c\xac.wav"));
    // The reference for code 1 and the tab must load as those characters, and the amp entity as a
    // plain ampersand.
    EXPECT_EQ(library->getTracks()[0].title, utf8("\xc3\xa9\xf0\x9f\x98\x80\x01\t&"));
}

TEST(LibraryTextRoundTrip, APathOfAMegabyteOfSeparatorsLoadsAsFastAsAnOrdinaryLibrary)
{
    // The framework makes each run of separators one by replacing "//" over the whole path until
    // none is left: minutes for this path, at every start.
    constexpr int kPathBytes = 1 << 20;
    // The assertion below confirms the ordinary records reach at least the same byte count.
    constexpr int kOrdinaryRecords = 8000; // about as many bytes of ordinary records
    const auto separators = juce::String::repeatedString("/", kPathBytes);

    // Times only the construction of the library, which is where the file is read. A load that
    // reports problems fails the test as well.
    const auto secondsToLoad = [](LibraryFixture& fixture, const juce::String& text)
    {
        EXPECT_TRUE(fixture.libraryXml.replaceWithText(text));
        const auto start = std::chrono::steady_clock::now();
        auto library = fixture.make();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(library->getLoadReport().hasProblems());
        return std::make_pair(seconds, std::move(library));
    };

    LibraryFixture ordinaryFixture;
    juce::MemoryOutputStream ordinary;
    ordinary << "<MARVOLT_LIBRARY>";
    for (int i = 0; i < kOrdinaryRecords; ++i)
        ordinary << "<TRACK path=\"/home/dj/Music/Artist " << i << "/Album/" << i
                 << " A Title Of Some Length.flac\" title=\"A Title\" artist=\"Artist\" bpm=\"128.0\" "
                    "length=\"300.0\"/>";
    ordinary << "</MARVOLT_LIBRARY>";
    ASSERT_GE(ordinary.getDataSize(), (size_t)kPathBytes);
    const auto ordinarySeconds = secondsToLoad(ordinaryFixture, ordinary.toString()).first;

    // Sanitizers and a busy machine slow both alike; the framework's pass was hundreds of times slower.
    constexpr double kGenerousFactor = 10.0, kGenerousSeconds = 2.0;
    // The bound is the larger of 2 seconds and ten times the ordinary load. An ordinary load of
    // 0.5 s allows 5 s.
    const auto bound = std::max(kGenerousSeconds, kGenerousFactor * ordinarySeconds);

    LibraryFixture separatorFixture;
    // The separator runs appear three times: in the middle of a track path, and at the start and
    // end of a playlist entry.
    const auto [seconds, library] =
        secondsToLoad(separatorFixture, "<MARVOLT_LIBRARY><TRACK path=\"/m" + separators +
                                            "a.wav\"/><PLAYLIST name=\"P\"><ITEM path=\"" + separators + "m" +
                                            separators + "\"/></PLAYLIST></MARVOLT_LIBRARY>");
    EXPECT_LT(seconds, bound) << "an ordinary library of the same size loads in " << ordinarySeconds << " s";
    ASSERT_EQ(library->getTracks().size(), 1);
    // The run between "m" and "a.wav" collapses to a single separator.
    EXPECT_EQ(library->getTracks()[0].file.getFullPathName(), "/m/a.wav");
    ASSERT_EQ(library->getPlaylists().size(), 1);
    // The leading run collapses to the root and the trailing run is dropped, leaving "/m".
    EXPECT_EQ(library->getPlaylists()[0].files, juce::Array<juce::File>{juce::File("/m")});
}
