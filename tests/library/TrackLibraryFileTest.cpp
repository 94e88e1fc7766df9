/*
 * Tests how TrackLibrary writes its tracks and playlists to an XML file and reads them back, and
 * how it handles damaged or unusual files. Most tests create a library through LibraryFixture
 * against a temporary library.xml. They either save explicitly or let the library go out of scope,
 * which also writes the file. They then check the raw XML with parseFile and attributesOf, or
 * build a second library from the same file and compare what it loaded. Broken, hostile or partly
 * unreadable files are expected to be moved aside or copied before they are overwritten, and the
 * load report records this. The last test checks parseLeadingDecimal against the framework's own
 * number reader.
 */
#include "LibraryTestSupport.h"
#include "analysis/DecimalText.h"
#include "support/HostileXml.h"
#include "support/MessageLoop.h"
#include "support/StuckShareGuard.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace mv;
using namespace mv::test;

namespace
{
using Attributes = std::vector<std::pair<juce::String, juce::String>>;

// Keeps the attributes in the element's own order, so comparing with RoundTripCase::written checks
// both the layout and the values.
Attributes attributesOf(const juce::XmlElement& e)
{
    Attributes result;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        result.emplace_back(e.getAttributeName(i), e.getAttributeValue(i));
    return result;
}

// Returns null when the text does not parse, so every caller asserts non-null before dereferencing
// the result.
std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file)
{
    return juce::XmlDocument::parse(file.loadFileAsString());
}

// Compares every field that is meant to be stored. tagBpm is left out on purpose, because the
// round-trip test expects it to read back as 0.0 whatever was saved.
void expectSameRecord(const TrackLibrary::Track& a, const TrackLibrary::Track& b)
{
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.artist, b.artist);
    EXPECT_EQ(a.bpm, b.bpm);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.cues, b.cues);
    EXPECT_EQ(a.cueNames, b.cueNames);
    EXPECT_EQ(a.cueColours, b.cueColours);
    EXPECT_EQ(a.lastPlayed, b.lastPlayed);
    EXPECT_EQ(a.gridOffset, b.gridOffset);
    EXPECT_EQ(a.manualBpm, b.manualBpm);
    EXPECT_EQ(a.gridLocked, b.gridLocked);
}

// One saved record together with the exact attribute list, in order, that its TRACK element must
// carry.
struct RoundTripCase
{
    const char* name;
    TrackLibrary::Track track;
    Attributes written;
};

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;

    // A fresh record has only the five fixed attributes. Whole numbers keep a ".0", so a zero
    // tempo is written as "0.0".
    cases.push_back(
        {"new record writes only the five fixed attributes",
         makeTrack("/music/a.wav"),
         {{"path", "/music/a.wav"}, {"title", ""}, {"artist", ""}, {"bpm", "0.0"}, {"length", "0.0"}}});

    // The key {9, true} is written as two attributes: keyPitch "9" and keyMinor "1".
    cases.push_back({"known key writes pitch and mode together",
                     makeTrack("/music/b.mp3", "Song", "Band", 128.0, 245.5, {9, true}),
                     {{"path", "/music/b.mp3"},
                      {"title", "Song"},
                      {"artist", "Band"},
                      {"bpm", "128.0"},
                      {"length", "245.5"},
                      {"keyPitch", "9"},
                      {"keyMinor", "1"}}});

    {
        auto t = makeTrack("/music/c.flac", "C", "", 0.0, 60.0, {0, false});
        // The value 1734000123456 is written as "1.734000123456e12", which has all 13 significant
        // digits, so reading it back gives the same integer.
        t.lastPlayed = 1734000123456;
        cases.push_back({"last-played stamp in shortened scientific notation survives exactly",
                         t,
                         {{"path", "/music/c.flac"},
                          {"title", "C"},
                          {"artist", ""},
                          {"bpm", "0.0"},
                          {"length", "60.0"},
                          {"keyPitch", "0"},
                          {"keyMinor", "0"},
                          {"lastPlayed", "1.734000123456e12"}}});
    }

    {
        auto t = makeTrack("/music/d.ogg");
        // A grid offset of 0.0 is a real value and is written. The bad-number test shows that an
        // unusable gridOffset reads as -1.0, not 0.
        t.gridOffset = 0.0;
        // A manual tempo of 0 is treated as unset and does not appear in the expected attributes.
        t.manualBpm = 0.0;
        cases.push_back({"grid offset 0 is written as 0.0, manual tempo 0 is not",
                         t,
                         {{"path", "/music/d.ogg"},
                          {"title", ""},
                          {"artist", ""},
                          {"bpm", "0.0"},
                          {"length", "0.0"},
                          {"gridOffset", "0.0"}}});
    }

    {
        // Cue 2 gets a position, name and colour, while cue 0 gets only a name. This shows each
        // cue field is written on its own and that the fields are grouped by cue index.
        auto t = makeTrack("/music/e.aiff");
        t.cues[2] = 12.25;
        t.cueNames[2] = "Drop";
        t.cueColours[2] = 5;
        t.cueNames[0] = "Named only";
        cases.push_back({"only the set hot-cue fields appear, cue by cue",
                         t,
                         {{"path", "/music/e.aiff"},
                          {"title", ""},
                          {"artist", ""},
                          {"bpm", "0.0"},
                          {"length", "0.0"},
                          {"cueName0", "Named only"},
                          {"cue2", "12.25"},
                          {"cueName2", "Drop"},
                          {"cueCol2", "5"}}});
    }

    {
        // The length 1.0e6 is expected as "1.0e6", so large values use exponent form and keep the
        // ".0".
        auto t = makeTrack("/music/f.wav", "", "A & B", 174.0, 1.0e6, {11, false});
        t.title = juce::String(juce::CharPointer_UTF8("Caf\xc3\xa9"));
        // The path contains a quote, an ampersand, angle brackets and a non-ASCII letter. All of
        // these must be escaped by the writer and restored by the reader.
        t.file = juce::File(juce::String(juce::CharPointer_UTF8("/music/f \"&<>\xc3\xa9.wav")));
        t.gridOffset = 0.123;
        t.manualBpm = 126.5;
        t.gridLocked = true;
        // Fills cues 0 to 3. Positions are 1.5, 3.0, 4.5 and 6.0, names are "Cue 0" to "Cue 3",
        // and colours are 0, 2, 4 and 6.
        for (size_t i = 0; i < 4; ++i)
        {
            t.cues[i] = 1.5 * (double)(i + 1);
            t.cueNames[i] = "Cue " + juce::String((int)i);
            t.cueColours[i] = (int)i * 2;
        }
        cases.push_back({"every field set, with characters that need escaping",
                         t,
                         {{"path", t.file.getFullPathName()},
                          {"title", t.title},
                          {"artist", "A & B"},
                          {"bpm", "174.0"},
                          {"length", "1.0e6"},
                          {"keyPitch", "11"},
                          {"keyMinor", "0"},
                          {"gridOffset", "0.123"},
                          {"manualBpm", "126.5"},
                          {"gridLocked", "1"},
                          {"cue0", "1.5"},
                          {"cueName0", "Cue 0"},
                          {"cueCol0", "0"},
                          {"cue1", "3.0"},
                          {"cueName1", "Cue 1"},
                          {"cueCol1", "2"},
                          {"cue2", "4.5"},
                          {"cueName2", "Cue 2"},
                          {"cueCol2", "4"},
                          {"cue3", "6.0"},
                          {"cueName3", "Cue 3"},
                          {"cueCol3", "6"}}});
    }

    return cases;
}
} // namespace

// Saves each case, checks the raw file against the exact expected layout, then reloads the file
// and checks the record field by field.
TEST(TrackLibraryFile, RecordsRoundTripWithTheExactAttributeLayout)
{
    for (const auto& c : roundTripCases())
    {
        SCOPED_TRACE(c.name);
        // Each case uses its own fixture, so one case's file can never leak into another.
        LibraryFixture fixture;

        {
            // The library lives in its own scope, so it is destroyed before the file is parsed and
            // reloaded.
            auto library = fixture.make();
            auto track = c.track;
            track.tagBpm = 99.0; // never stored
            library->addTrack(track);
            library->save();
        }

        auto root = parseFile(fixture.libraryXml);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getTagName(), "MARVOLT_LIBRARY");
        ASSERT_EQ(root->getNumChildElements(), 1);
        EXPECT_EQ(root->getChildElement(0)->getTagName(), "TRACK");
        // Compares the ordered name/value list, so an extra, missing or reordered attribute fails
        // the case.
        EXPECT_EQ(attributesOf(*root->getChildElement(0)), c.written);

        // A second library reading the same file must reproduce the record. tagBpm must come back
        // as 0.0 even though 99.0 was set before saving.
        auto reread = fixture.make();
        ASSERT_EQ(reread->getTracks().size(), 1);
        expectSameRecord(reread->getTracks()[0], c.track);
        EXPECT_EQ(reread->getTracks()[0].tagBpm, 0.0);
    }
}

TEST(TrackLibraryFile, EveryCharacterTheWriterEscapesReadsBack)
{
    // Tags can put control characters and any Unicode into titles; the writer turns them into
    // character references, which reading must take back rather than refuse.
    juce::String text;
    // Starts at 1 because a juce::String ends at a zero character. The loop adds every other ASCII
    // code, including the control characters.
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        text += juce::String::charToString(c);
    // Adds characters from above ASCII up to 0x10ffff, the top of the Unicode range. 0x1f600 and
    // 0x10ffff lie above 16 bits.
    for (const juce::juce_wchar c : {0xe9, 0x20ac, 0xfffd, 0x1f600, 0x10ffff})
        text += juce::String::charToString(c);

    LibraryFixture fixture;
    {
        auto library = fixture.make();
        // The slashes are removed only for the path, so the text stays a single file-name segment.
        // Title and artist keep every character.
        auto track = makeTrack("/m/" + text.removeCharacters("/") + ".wav", text, text);
        track.cueNames[0] = text;
        // The file is written when the library goes out of scope, with no explicit save.
        library->addTrack(track);
    }

    auto library = fixture.make();
    // The load must not flag anything, which means no character reference in the file was refused.
    EXPECT_FALSE(library->getLoadReport().hasProblems());
    ASSERT_EQ(library->getTracks().size(), 1);
    EXPECT_EQ(library->getTracks()[0].title, text);
    EXPECT_EQ(library->getTracks()[0].artist, text);
    EXPECT_EQ(library->getTracks()[0].cueNames[0], text);
    EXPECT_EQ(library->getTracks()[0].file.getFileName(), text.removeCharacters("/") + ".wav");
}

TEST(TrackLibraryFile, WritesTheFrameworkTextFormat)
{
    LibraryFixture fixture;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack("/music/a long folder name/another long folder name/track.wav", "Title"));
    }

    const auto text = fixture.libraryXml.loadFileAsString();
    // The file starts with an XML declaration, a blank line and then the root element, with CRLF
    // line endings.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MARVOLT_LIBRARY>\r\n"));
    // Once every CRLF is removed, no bare LF may remain, so every line break in the file is CRLF.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    // The attributes wrap onto further lines past 60 columns.
    EXPECT_TRUE(text.contains("\r\n         title=\"Title\""));
}

TEST(TrackLibraryFile, PlaylistsRoundTripWithEmptyOnesAndEntriesWithoutRecords)
{
    LibraryFixture fixture;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack("/music/known.wav", "Known"));
        library->createPlaylist("Warm-up");
        library->createPlaylist("Empty");
        // Playlist 0 ("Warm-up") gets one file that has no track record and one that does.
        library->addToPlaylist(0, files({"/music/gone.mp3", "/music/known.wav"}));
    }

    auto root = parseFile(fixture.libraryXml);
    ASSERT_NE(root, nullptr);
    // Three children, in this order: the track record, then the two playlists in the order they
    // were created.
    ASSERT_EQ(root->getNumChildElements(), 3);
    EXPECT_EQ(root->getChildElement(1)->getTagName(), "PLAYLIST");
    EXPECT_EQ(root->getChildElement(1)->getNumChildElements(), 2);
    EXPECT_EQ(root->getChildElement(2)->getStringAttribute("name"), "Empty");
    // An empty playlist is still written as an element with no children, so it survives the
    // reload.
    EXPECT_EQ(root->getChildElement(2)->getNumChildElements(), 0);

    auto library = fixture.make();
    ASSERT_EQ(library->getPlaylists().size(), 2);
    EXPECT_EQ(library->getPlaylists()[0].name, "Warm-up");
    // The entry without a record is kept in the playlist's file list after reloading.
    EXPECT_EQ(library->getPlaylists()[0].files, files({"/music/gone.mp3", "/music/known.wav"}));
    EXPECT_EQ(library->getPlaylists()[1].name, "Empty");
    EXPECT_TRUE(library->getPlaylists()[1].files.isEmpty());

    library->selectPlaylist(0);
    ASSERT_EQ(library->getView().size(), 1); // the entry without a record stays but is not shown
    EXPECT_EQ(library->getTrackAtRow(0)->title, "Known");
}

TEST(TrackLibraryFile, EmptyLibraryWritesABareRootAndReadsBackEmpty)
{
    LibraryFixture fixture;
    // reset() destroys the library at once, which writes a library with no tracks or playlists.
    fixture.make().reset();

    auto root = parseFile(fixture.libraryXml);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getNumChildElements(), 0);
    // The bare root carries no attributes, and it reads back as an empty library.
    EXPECT_EQ(root->getNumAttributes(), 0);

    auto library = fixture.make();
    EXPECT_TRUE(library->getTracks().isEmpty());
    EXPECT_TRUE(library->getPlaylists().isEmpty());
    EXPECT_TRUE(library->getView().isEmpty());
}

TEST(TrackLibraryFile, ReadingToleratesTagCaseMissingNamesAndPathsAndDuplicates)
{
    LibraryFixture fixture;
    // The text mixes lower-case tag names, a different root name, records that have no path, an
    // empty path, a relative path or a Windows path, a duplicated path, a trailing slash, playlist
    // items that have no path or a relative path, a nameless playlist, and an unknown element.
    fixture.libraryXml.replaceWithText(R"(<?xml version="1.0"?>
<SOMETHING_ELSE>
  <track path="/m/lower.wav" title="Lower" bpm="120"/>
  <TRACK title="No path"/>
  <TRACK path="" title="Empty path"/>
  <TRACK path="relative/file.wav" title="Relative"/>
  <TRACK path="C:\Music\win.wav" title="Windows"/>
  <TRACK path="/m/dup.wav" title="First" bpm="100"/>
  <TRACK path="/m/dup.wav" title="Second" bpm="140"/>
  <TRACK path="/m/trailing/" title="Trailing"/>
  <playlist>
    <item path="/m/lower.wav"/>
    <ITEM/>
    <ITEM path="not/absolute.wav"/>
    <ITEM path="/m/lower.wav"/>
  </playlist>
  <PLAYLIST name=""/>
  <OTHER path="/m/other.wav"/>
</SOMETHING_ELSE>
)");

    auto library = fixture.make();

    juce::StringArray titles;
    for (const auto& t : library->getTracks())
        titles.add(t.title);
    // Only three records are kept. Every record whose path is not absolute or is missing is
    // dropped, and of the two "/m/dup.wav" records only the first is kept.
    EXPECT_EQ(titles, juce::StringArray({"Lower", "First", "Trailing"}));
    EXPECT_EQ(library->getTracks()[0].bpm, 120.0);
    // The trailing slash is removed from the stored path.
    EXPECT_EQ(library->getTracks()[2].file.getFullPathName(), "/m/trailing");
    // The first duplicate wins, so the file's tempo is 100, not 140.
    EXPECT_EQ(library->findTrack(juce::File("/m/dup.wav"))->bpm, 100.0);

    ASSERT_EQ(library->getPlaylists().size(), 2);
    // A playlist with no name attribute is read as "Playlist". An explicit empty name is kept as
    // an empty string.
    EXPECT_EQ(library->getPlaylists()[0].name, "Playlist");
    // Items with no path or a relative path are dropped. The repeated "/m/lower.wav" entry is kept
    // twice.
    EXPECT_EQ(library->getPlaylists()[0].files, files({"/m/lower.wav", "/m/lower.wav"}));
    EXPECT_EQ(library->getPlaylists()[1].name, "");

    // The view shows the three kept tracks, and the OTHER element adds nothing.
    EXPECT_EQ(library->getView().size(), 3);
}

TEST(TrackLibraryFile, BadNumbersReadAsTheFieldDefault)
{
    // Each case sets one attribute to one text, with a predicate that the loaded record must
    // satisfy.
    struct Case
    {
        const char* attribute;
        const char* value;
        std::function<bool(const TrackLibrary::Track&)> holds;
    };

    // Unusable values fall back to each field's default. Tempo and length fall back to 0,
    // gridOffset and cue positions to -1.0, key pitch and cue colour to -1, and lastPlayed to 0.
    // Leading numbers with trailing text, such as " 126.5 " and "7th", are still accepted.
    const std::vector<Case> cases{
        {"bpm", "nan", [](auto& t) { return t.bpm == 0.0; }},
        {"bpm", "inf", [](auto& t) { return t.bpm == 0.0; }},
        {"bpm", "-120", [](auto& t) { return t.bpm == 0.0; }},
        {"bpm", "1e9", [](auto& t) { return t.bpm == 0.0; }},
        {"bpm", "fast", [](auto& t) { return t.bpm == 0.0; }},
        {"bpm", " 126.5 ", [](auto& t) { return t.bpm == 126.5; }},
        {"length", "1e400", [](auto& t) { return t.length == 0.0; }},
        {"bpm", "1E9999999999", [](auto& t) { return t.bpm == 0.0; }},
        {"gridOffset", "-1e+99999999999999999999", [](auto& t) { return t.gridOffset == -1.0; }},
        {"cue1", "1e-9999999999", [](auto& t) { return t.cues[1] == 0.0; }},
        {"lastPlayed", "0.0000000001E9999999999", [](auto& t) { return t.lastPlayed == 0; }},
        {"length", "-3", [](auto& t) { return t.length == 0.0; }},
        {"keyPitch", "12", [](auto& t) { return t.key.pitch == -1; }},
        {"keyPitch", "-4", [](auto& t) { return t.key.pitch == -1; }},
        {"keyPitch", "4294967300", [](auto& t) { return t.key.pitch == -1; }}, // would wrap to 4
        {"keyPitch", "7th", [](auto& t) { return t.key.pitch == 7; }},
        {"lastPlayed", "-1", [](auto& t) { return t.lastPlayed == 0; }},
        {"lastPlayed", "1e300", [](auto& t) { return t.lastPlayed == 0; }},
        {"lastPlayed", "nan", [](auto& t) { return t.lastPlayed == 0; }},
        {"gridOffset", "-0.5", [](auto& t) { return t.gridOffset == -1.0; }},
        {"gridOffset", "-inf", [](auto& t) { return t.gridOffset == -1.0; }},
        {"manualBpm", "0", [](auto& t) { return t.manualBpm == 0.0; }},
        {"manualBpm", "50000", [](auto& t) { return t.manualBpm == 0.0; }},
        {"cue1", "-2", [](auto& t) { return t.cues[1] == -1.0; }},
        {"cue1", "nan", [](auto& t) { return t.cues[1] == -1.0; }},
        {"cueCol3", "8", [](auto& t) { return t.cueColours[3] == -1; }},
        {"cueCol3", "99999999999", [](auto& t) { return t.cueColours[3] == -1; }},
        {"cueCol3", "7", [](auto& t) { return t.cueColours[3] == 7; }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.attribute) + "=" + c.value);
        LibraryFixture fixture;
        // The file is built with the framework's XML writer, so every case value is escaped
        // correctly and only its number meaning is under test.
        juce::XmlElement root("MARVOLT_LIBRARY");
        auto* track = root.createNewChildElement("TRACK");
        track->setAttribute("path", "/m/a.wav");
        track->setAttribute("keyPitch", 3); // overridden below where the case names it
        track->setAttribute(c.attribute, c.value);
        root.writeTo(fixture.libraryXml);

        auto library = fixture.make();
        ASSERT_EQ(library->getTracks().size(), 1);
        EXPECT_TRUE(c.holds(library->getTracks()[0]));
    }
}

TEST(TrackLibraryFile, BooleanSpellings)
{
    // The true spellings include "1", "true", "TRUE", "yes", "Y" and "  t". The false ones include
    // "2", "on" and the empty string.
    const std::vector<std::pair<const char*, bool>> cases{
        {"1", true},  {"true", true},   {"TRUE", true}, {"yes", true}, {"Y", true},  {"  t", true},
        {"0", false}, {"false", false}, {"no", false},  {"", false},   {"2", false}, {"on", false},
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        LibraryFixture fixture;
        fixture.libraryXml.replaceWithText(
            juce::String("<L><TRACK path=\"/m/a.wav\" keyPitch=\"2\" gridLocked=\"") + text +
            "\" keyMinor=\"" + text + "\"/></L>");
        auto library = fixture.make();
        ASSERT_EQ(library->getTracks().size(), 1);
        EXPECT_EQ(library->getTracks()[0].gridLocked, expected);
        EXPECT_EQ(library->getTracks()[0].key.minor, expected);
        // The lookup by file must agree with the stored gridLocked field.
        EXPECT_EQ(library->isGridLocked(juce::File("/m/a.wav")), expected);
    }
}

TEST(TrackLibraryFile, UnparsableFileIsMovedAsideAndNeverOverwritten)
{
    // The inputs are a truncated element, plain text, an empty file and 200000 nested PLAYLIST
    // openings.
    for (const juce::String broken :
         {juce::String("<MARVOLT_LIBRARY><TRACK path=\"/m/a.wav\" title=\"Cut off"),
          juce::String("not xml at all"), juce::String(),
          // Deep enough to exhaust the stack of a recursive parser.
          "<MARVOLT_LIBRARY>" + juce::String::repeatedString("<PLAYLIST>", 200000)})
    {
        SCOPED_TRACE(broken);
        LibraryFixture fixture;
        fixture.libraryXml.replaceWithText(broken);
        juce::File movedAside;

        {
            auto library = fixture.make();
            EXPECT_TRUE(library->getTracks().isEmpty());
            // The moved-aside file is recorded in the load report, and describe() must name it.
            movedAside = library->getLoadReport().movedAside;
            EXPECT_TRUE(library->getLoadReport().describe().contains(movedAside.getFileName()));
            // Adding a track and then leaving the scope writes a new library.xml. The following
            // checks make sure this write leaves the moved-aside copy untouched.
            library->addTrack(makeTrack("/m/new.wav"));
        }

        // Exactly one "library.xml.bad-*" file must exist, it must be the one that was reported,
        // and it must match the broken text byte for byte.
        const auto kept =
            fixture.temp.getFolder().findChildFiles(juce::File::findFiles, false, "library.xml.bad-*");
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0], movedAside);
        EXPECT_EQ(kept[0].loadFileAsString(), broken);

        // The new library.xml holds what this run made.
        auto library = fixture.make();
        ASSERT_EQ(library->getTracks().size(), 1);
        EXPECT_EQ(library->getTracks()[0].file, juce::File("/m/new.wav"));
        EXPECT_FALSE(library->getLoadReport().hasProblems());
    }
}

TEST(TrackLibraryFile, HostileDocumentsAreMovedAsideOrLoadExactlyWhatTheyHold)
{
    // The path uses &amp;. The title uses named, decimal and hex character references, which must
    // decode to the expectedTitle built below.
    const juce::String record = "<TRACK path=\"/m/a&amp;b.wav\" title=\"&lt;&#233;&#x41;&quot;&apos;&gt;\"/>";
    const auto expectedTitle = juce::String(juce::CharPointer_UTF8("<\xc3\xa9"
                                                                   "A\"'>"));

    for (const auto& c : hostileXmlCases(record))
    {
        SCOPED_TRACE(c.name);
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.libraryXml.replaceWithText(c.text));

        auto library = fixture.make();
        const auto& report = library->getLoadReport();

        // A refused document must be moved away completely. library.xml no longer exists, and the
        // moved-aside file holds the exact text.
        if (c.refused)
        {
            EXPECT_TRUE(library->getTracks().isEmpty());
            EXPECT_FALSE(fixture.libraryXml.exists());
            EXPECT_EQ(report.movedAside.loadFileAsString(), c.text);
        }
        else
        {
            // An accepted document must load exactly the one record with its decoded path and
            // title, with no reported problems.
            ASSERT_EQ(library->getTracks().size(), 1);
            EXPECT_EQ(library->getTracks()[0].file.getFullPathName(), "/m/a&b.wav");
            EXPECT_EQ(library->getTracks()[0].title, expectedTitle);
            EXPECT_FALSE(report.hasProblems());
        }
    }
}

TEST(TrackLibraryFile, DroppedRecordsSurviveInTheKeptOriginal)
{
    LibraryFixture fixture;
    // Of the five records, only the first one for "/m/good.wav" is usable. The Windows path, the
    // relative path, the missing path and the second record for the same file are dropped, which
    // makes 4. The Windows playlist entry is dropped as well, which makes 1.
    const juce::String original = R"(<?xml version="1.0" encoding="UTF-8"?>
<MARVOLT_LIBRARY>
  <TRACK path="/m/good.wav" title="Good" cue0="12.5"/>
  <TRACK path="C:\Music\from windows.wav" title="Windows" cue0="30.0" cueName0="Drop" lastPlayed="1.7e12"/>
  <TRACK path="relative.wav" title="Relative"/>
  <TRACK title="No path"/>
  <TRACK path="/m/good.wav" title="Second record of the same file" cue1="4.0"/>
  <PLAYLIST name="Set">
    <ITEM path="/m/good.wav"/>
    <ITEM path="C:\Music\from windows.wav"/>
  </PLAYLIST>
</MARVOLT_LIBRARY>
)";
    ASSERT_TRUE(fixture.libraryXml.replaceWithText(original));
    const auto originalBytes = fixture.libraryXml.loadFileAsString();
    // Lists the "library.xml.original-*" copies in the fixture folder. Dropping records creates
    // such a copy, but only when the file is first written.
    const auto keptOriginals = [&] {
        return fixture.temp.getFolder().findChildFiles(juce::File::findFiles, false,
                                                       "library.xml.original-*");
    };

    {
        auto library = fixture.make();
        ASSERT_EQ(library->getTracks().size(), 1);
        EXPECT_EQ(library->getPlaylists()[0].files, files({"/m/good.wav"}));

        const auto& report = library->getLoadReport();
        EXPECT_EQ(report.droppedTracks, 4);
        EXPECT_EQ(report.droppedPlaylistEntries, 1);
        EXPECT_TRUE(report.hasProblems());
        EXPECT_TRUE(report.describe().contains(report.keptOriginal.getFileName()));

        // Nothing is written before the first save.
        EXPECT_EQ(fixture.libraryXml.loadFileAsString(), originalBytes);
        EXPECT_TRUE(keptOriginals().isEmpty());

        // Marks the kept track as played so the save has a change to write. The reread expects
        // lastPlayed to equal fixture.nowMillis.
        library->markPlayed(juce::File("/m/good.wav"));
        library->save();

        // The first save creates exactly one copy, it matches the report's keptOriginal, and it
        // holds the original bytes.
        ASSERT_EQ(keptOriginals().size(), 1);
        EXPECT_EQ(keptOriginals()[0], report.keptOriginal);
        EXPECT_EQ(report.keptOriginal.loadFileAsString(), originalBytes);
    } // the destructor saves once more

    // The destructor's second save does not create another copy.
    EXPECT_EQ(keptOriginals().size(), 1);

    auto reread = fixture.make();
    ASSERT_EQ(reread->getTracks().size(), 1);
    EXPECT_EQ(reread->getTracks()[0].lastPlayed, fixture.nowMillis);
    // The rewritten file holds only the kept record, so reloading it finds nothing to drop or
    // report.
    EXPECT_FALSE(reread->getLoadReport().hasProblems());
    EXPECT_TRUE(reread->getLoadReport().describe().isEmpty());
}

// The copy of the file as it was read is made by the first write, on the saver's thread: a
// library on a share that has stopped answering never holds up the message thread.
TEST(TrackLibraryFile, TheOriginalIsKeptOffTheMessageThread)
{
    TempFolder temp;
    // The library file lives inside the folder controlled by StuckShareControl, so the test can
    // stall the file calls made by the background save.
    StuckShareControl share(temp.getChildFile("share"));
    const auto file = share.folder().getChildFile("library.xml");
    const juce::String original = "<MARVOLT_LIBRARY><TRACK path=\"relative.wav\"/></MARVOLT_LIBRARY>";
    ASSERT_TRUE(file.replaceWithText(original));

    TrackLibrary library(file);
    // Loading drops the relative-path record, so keptOriginal is named now, but the copy is only
    // made by the first write.
    const auto kept = library.getLoadReport().keptOriginal;
    library.addTrack(makeTrack("/m/new.wav"));

    share.stick();
    {
        StuckShareGuard guard(share);
        library.saveInBackground();
        // Waits until one file call is stuck. The guard's hadToRelease() must then be false,
        // meaning the message thread carried on without the share being released for it.
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
    }

    share.release();
    // After the share is released, messages are processed until the background save has written
    // the new track. The copy made on that thread must hold the original text.
    ASSERT_TRUE(pumpMessagesUntil([&] { return file.loadFileAsString().contains("/m/new.wav"); }));
    EXPECT_EQ(kept.loadFileAsString(), original);
}

TEST(TrackLibraryFile, MissingFileGivesAnEmptyLibraryAndTheDataFolderIsUsedByDefault)
{
    const auto expected = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                              .getChildFile("Marvolt")
                              .getChildFile("library.xml");
    // The default data folder must lie under the temporary directory, so this test never touches a
    // real user data folder.
    ASSERT_TRUE(expected.getFullPathName().startsWith(
        juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName()));
    EXPECT_EQ(TrackLibrary::getLibraryFile(), expected);
    // The parent folder of the default library file is expected to exist already.
    EXPECT_TRUE(expected.getParentDirectory().isDirectory());

    // Deleting the file first means the default-constructed library starts from a missing file and
    // must come up empty.
    expected.deleteFile();
    {
        TrackLibrary library;
        EXPECT_TRUE(library.getTracks().isEmpty());
        library.addTrack(makeTrack("/m/default.wav"));
    }
    // The library built without a path wrote to the default location when it went out of scope.
    EXPECT_TRUE(expected.loadFileAsString().contains("/m/default.wav"));
    expected.deleteFile();
}

TEST(TrackLibraryFile, DestructorWritesTheSameContentAsAnEarlierSave)
{
    LibraryFixture fixture;
    juce::String first;
    {
        auto library = fixture.make();
        library->addTrack(makeTrack("/m/a.wav", "A", "B", 120.0));
        library->createPlaylist("P");
        // Explicitly saves and records the bytes. The destructor's later write must produce
        // exactly the same text.
        library->save();
        first = fixture.libraryXml.loadFileAsString();
    }
    EXPECT_EQ(fixture.libraryXml.loadFileAsString(), first);
}

TEST(TrackLibraryFile, AFileThatCannotBeKeptAsideIsLeftUntouched)
{
    // A name just short enough for the writer's temporary sibling but too long for a copy with
    // ".bad-<time>" or ".original-<time>" appended, so keeping the file fails while writing would
    // succeed.
    const juce::String contents[] = {"<MARVOLT_LIBRARY><TRACK path=\"/m/a.wav\"",
                                     "<MARVOLT_LIBRARY><TRACK path=\"relative.wav\"/></MARVOLT_LIBRARY>"};

    for (const auto& content : contents)
    {
        SCOPED_TRACE(content);
        TempFolder temp;
        // The file name is 236 "x" characters plus ".xml", which makes 240 characters in total.
        const auto file = temp.getChildFile(juce::String::repeatedString("x", 236) + ".xml");
        ASSERT_TRUE(file.appendText(content));

        {
            TrackLibrary library(file);
            juce::StringArray failures;
            // Collects each save failure message, so the test can count how often a blocked save
            // is reported.
            library.onSaveFailed = [&](const juce::String& message) { failures.add(message); };
            EXPECT_TRUE(library.getTracks().isEmpty());
            library.addTrack(makeTrack("/m/new.wav"));
            library.save();
            // Once keeping the file has failed, saving is blocked and the load report describes
            // it.
            EXPECT_TRUE(library.getLoadReport().savingBlocked);
            EXPECT_TRUE(library.getLoadReport().describe().isNotEmpty());

            // Blocked at the load, or by the first write, which says so once.
            EXPECT_EQ(failures.size(), library.getLoadReport().keptOriginal != juce::File() ? 1 : 0);
            library.addTrack(makeTrack("/m/newer.wav"));
            library.save();
            // A second change and save must not add another message, so the failure is reported at
            // most once in total.
            EXPECT_LE(failures.size(), 1);
        }

        // The unkeepable file keeps its exact contents, and it is the only file in the folder. No
        // temporary sibling or partial copy is left behind.
        EXPECT_EQ(file.loadFileAsString(), content);
        EXPECT_EQ(temp.getFolder().getNumberOfChildFiles(juce::File::findFiles), 1);
    }
}

TEST(TrackLibraryFile, NumbersReadAsTheFrameworkReadsThemWithoutOverflowingOnExponents)
{
    constexpr auto kInfinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* text;
        double expected;
    };

    // Texts the framework's own reader takes without trouble: both must agree.
    const Case ordinary[] = {
        {"128.0", 128.0},
        {"1.734000123456e12", 1.734000123456e12},
        {" \t126.5 bpm", 126.5},
        {"-0.5", -0.5},
        {"+2", 2.0},
        {".25", 0.25},
        {"5.", 5.0},
        {"3e", 3.0},
        {"3e+", 3.0},
        {"1.5E-3", 0.0015},
        {"0.1", 0.1},
        {"12345678901234567890123", 12345678901234567890123.0},
        {"1e400", kInfinity},
        {"-1e400", -kInfinity},
        {"1e-400", 0.0},
        {"inf", kInfinity},
        {"-Infinity", -kInfinity},
        {"fast", 0.0},
        {"", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"e5", 0.0},
    };

    for (const auto& c : ordinary)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
        // The two readers must agree exactly, not just within a tolerance.
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), juce::String(c.text).getDoubleValue());
    }

    // NaN is checked on its own, because NaN never compares equal and EXPECT_EQ would always fail.
    EXPECT_TRUE(std::isnan(mv::parseLeadingDecimal(" NaN")));

    // The framework's reader overflows a signed integer on these.
    const Case longExponents[] = {
        {"1E9999999999", kInfinity},
        {"-1E9999999999", -kInfinity},
        {"1e-9999999999", 0.0},
        {"0.0000000001e99999999999999999999", kInfinity},
        {"123e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
    };

    for (const auto& c : longExponents)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
    }

    // The sign of zero is checked with signbit, because -0.0 compares equal to 0.0 in the table
    // above.
    EXPECT_TRUE(std::signbit(mv::parseLeadingDecimal("-1e-9999999999")));
}
