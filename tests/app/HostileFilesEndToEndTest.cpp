// The real application started over a library.xml and a midimap.xml built to be slow for the
// framework's XML parser: its window opens as it does over any unreadable file, both files are
// kept aside as they were, and what it writes over them at exit is its own, readable data.

#include "EndToEndFixture.h"

namespace
{

using mv::test::EndToEndFixture;

class HostileFilesEndToEnd : public EndToEndFixture
{
protected:
    const juce::File libraryFile = dataFolder.getChildFile("library.xml");
    const juce::File mappingFile = dataFolder.getChildFile("midimap.xml");

    // The one file in the data folder whose name starts so, or an empty File.
    juce::File keptAside(const juce::String& namePrefix) const
    {
        juce::Array<juce::File> found;
        for (const auto& file : dataFolder.findChildFiles(juce::File::findFiles, false))
            if (file.getFileName().startsWith(namePrefix))
                found.add(file);
        return found.size() == 1 ? found.getFirst() : juce::File();
    }

    juce::String dataFolderNames() const
    {
        juce::StringArray names;
        for (const auto& file : dataFolder.findChildFiles(juce::File::findFiles, false))
            names.add(file.getFileName());
        return "data folder: " + names.joinIntoString(", ") + "\n";
    }
};

TEST_F(HostileFilesEndToEnd, FilesBuiltToBeSlowForTheParserAreKeptAsideAndTheWindowStillOpens)
{
    // Unguarded, the parser puts each of the 100,000 tag or attribute names into one sorted array:
    // minutes before the window shows.
    constexpr int kDistinctNames = 100'000;

    juce::MemoryOutputStream libraryText;
    libraryText << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MARVOLT_LIBRARY>\r\n";
    for (int i = 0; i < kDistinctNames; ++i)
        libraryText << "  <T" << i << "/>\r\n";
    libraryText << "</MARVOLT_LIBRARY>\r\n";
    const auto library = libraryText.toString();

    juce::MemoryOutputStream mapping;
    mapping << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MARVOLT_MIDI>\r\n  <BINDING";
    for (int i = 0; i < kDistinctNames; ++i)
        mapping << " n" << i << "=\"1\"";
    mapping << "/>\r\n</MARVOLT_MIDI>\r\n";

    ASSERT_TRUE(dataFolder.createDirectory());
    ASSERT_TRUE(libraryFile.replaceWithText(library));
    ASSERT_TRUE(mappingFile.replaceWithText(mapping.toString()));

    launch(1920, 1080);
    if (IsSkipped() || HasFatalFailure())
        return;

    // Kept aside at start, before anything could be written over them.
    const auto libraryAside = keptAside("library.xml.bad-");
    const auto mappingAside = keptAside("midimap-unreadable");
    ASSERT_NE(libraryAside, juce::File()) << dataFolderNames() << applicationLogTail();
    ASSERT_NE(mappingAside, juce::File()) << dataFolderNames() << applicationLogTail();
    EXPECT_EQ(libraryAside.loadFileAsString(), library);
    EXPECT_EQ(mappingAside.loadFileAsString(), mapping.toString());

    ASSERT_TRUE(quitWithSigterm());

    // What the exit wrote in their place is the program's own, empty library and mapping.
    const auto savedLibrary = juce::parseXML(libraryFile);
    ASSERT_NE(savedLibrary, nullptr) << applicationLogTail();
    EXPECT_EQ(savedLibrary->getNumChildElements(), 0);
    const auto savedMapping = juce::parseXML(mappingFile);
    ASSERT_NE(savedMapping, nullptr) << applicationLogTail();
    EXPECT_EQ(savedMapping->getNumChildElements(), 0);
}

} // namespace
