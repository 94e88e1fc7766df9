// What the status line says about the user's files: a save that failed, a mapping that could not be
// read whole, a track file that only looks like one, and how a recording really ended.

#include "app/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

namespace
{

using mv::test::pumpMessagesUntil;

constexpr int kWaitTimeoutMs = 30000;

juce::String statusOf(MainComponent& component)
{
    return component.getBrowserPanel()->statusLabel.getText();
}

// The data folder of these tests, emptied before and after each.
struct DataFolder
{
    const juce::File folder = mv::TrackLibrary::getLibraryFile().getParentDirectory();
    DataFolder()
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }
    ~DataFolder() { folder.deleteRecursively(); }
};

TEST(MainComponentPersistence, ASaveIntoAFolderThatCannotBeWrittenKeepsTheOldFileAndSaysSo)
{
    DataFolder data;
    const auto libraryFile = mv::TrackLibrary::getLibraryFile();
    juce::MemoryBlock before;
    {
        MainComponent component;
        component.getLibrary().updateTrack(juce::File("/music/one.wav"), 120.0, 60.0, {}, false);
    } // saved at the end
    ASSERT_TRUE(libraryFile.loadFileAsData(before));

    MainComponent component;
    component.getLibrary().updateTrack(juce::File("/music/two.wav"), 0, 0, {}, false);

    {
        const mv::test::UnwritableFolder unwritable(data.folder);
        if (!unwritable.isInEffect())
            GTEST_SKIP() << "the data folder cannot be made unwritable here";

        component.getLibrary().saveInBackground();
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return statusOf(component).startsWith("Could not save the library"); }, kWaitTimeoutMs))
            << statusOf(component);
    }

    juce::MemoryBlock after;
    ASSERT_TRUE(libraryFile.loadFileAsData(after));
    EXPECT_EQ(after, before);
}

// The exit's save says which files it could not write and which were still being written when its
// wait ran out, so that the shell can tell the terminal and end with a failure status rather than
// lose the session's edits without a word. Files that this session was never to write (it said so
// at the start) are in neither list.
TEST(MainComponentPersistence, TheExitSaveNamesTheFilesItCouldNotWriteAndThoseStillBeingWritten)
{
    enum class Disk
    {
        writable,
        unwritableAtExit,
        takingNoWrites,
        unwritableWithUnreadableFilesFromTheStart
    };
    struct Case
    {
        const char* name;
        Disk disk;
        juce::StringArray notSaved, stillWriting;
    };
    const Case cases[] = {
        {"a writable data folder", Disk::writable, {}, {}},
        {"a data folder that cannot be written", Disk::unwritableAtExit, {"library.xml", "midimap.xml"}, {}},
        {"a disk that takes no more writes", Disk::takingNoWrites, {}, {"library.xml", "midimap.xml"}},
        {"files this session never writes", Disk::unwritableWithUnreadableFilesFromTheStart, {}, {}},
    };
    // Long enough for a sound disk; the one that takes no writes shows by then.
    constexpr int kStuckWriteWaitMs = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataFolder data;

        std::optional<mv::test::UnwritableFolder> unwritable;
        const auto makeUnwritable = [&]
        {
            unwritable.emplace(data.folder);
            return unwritable->isInEffect();
        };

        if (c.disk == Disk::unwritableWithUnreadableFilesFromTheStart)
        {
            for (const auto* name : {"library.xml", "midimap.xml"})
                ASSERT_TRUE(data.folder.getChildFile(name).replaceWithText("<unreadable"));
            if (!makeUnwritable())
                GTEST_SKIP() << "the data folder cannot be made unwritable here";
        }

        MainComponent component;
        component.getLibrary().updateTrack(juce::File("/music/one.wav"), 120.0, 60.0, {}, false);
        component.getMidiController().setDeviceEnabled("hw:1,0,0", true);

        if (c.disk == Disk::unwritableAtExit && !makeUnwritable())
            GTEST_SKIP() << "the data folder cannot be made unwritable here";

        std::optional<mv::test::StuckShareControl> stuck;
        if (c.disk == Disk::takingNoWrites)
        {
            stuck.emplace(data.folder);
            stuck->stick("write");
        }

        const auto saved =
            component.saveBeforeExit(stuck.has_value() ? kStuckWriteWaitMs : mv::TrackLibrary::kSaveWaitMs);
        stuck.reset();

        EXPECT_EQ(saved.notSaved.joinIntoString(", "), c.notSaved.joinIntoString(", "));
        EXPECT_EQ(saved.stillWriting.joinIntoString(", "), c.stillWriting.joinIntoString(", "));
    }
}

TEST(MainComponentPersistence, BindingsThatCouldNotBeReadAreReportedAtStart)
{
    DataFolder data;
    ASSERT_TRUE(data.folder.getChildFile("midimap.xml")
                    .replaceWithText(
                        "<MARVOLT_MIDI><BINDING channel=\"1\" number=\"7\" type=\"99\"/></MARVOLT_MIDI>"));

    MainComponent component;
    EXPECT_TRUE(statusOf(component).startsWith("1 MIDI binding in midimap.xml could not be read"))
        << statusOf(component);
}

TEST(MainComponentPersistence, ANamedPipeDroppedOnADeckIsRefusedWithAClearMessage)
{
    DataFolder data;
    mv::test::TempFolder temp;
    const auto pipe = temp.getChildFile("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Dropped from the desktop: what the window's drop target hands on.
    MainComponent component;
    auto& deck = *component.getDeckPanel(0);
    ASSERT_TRUE(deck.isInterestedInFileDrag({pipe.getFullPathName()}));
    deck.filesDropped({pipe.getFullPathName()}, 10, 10);
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusOf(component) == "Could not read this file: pipe.wav"; },
                                  kWaitTimeoutMs))
        << statusOf(component);
}

TEST(MainComponentPersistence, TheStatusAfterARecordingSaysHowItEnded)
{
    using Summary = mv::MasterRecorder::Summary;
    const juce::File take("/music/Marvolt Recordings/Marvolt 2024-05-01 220000.wav");

    const std::pair<Summary, juce::String> cases[] = {
        {{take, false, 0, 48000.0}, "Saved recording: Marvolt 2024-05-01 220000.wav"},
        {{take, false, 24000, 48000.0},
         "Saved recording: Marvolt 2024-05-01 220000.wav, but 0.50 s of audio were lost (the computer was "
         "too busy)"},
        {{take, true, 0, 48000.0},
         "Recording failed: Marvolt 2024-05-01 220000.wav could not be written completely (is the disk "
         "full?)"},
    };

    for (const auto& [summary, expected] : cases)
        EXPECT_EQ(MainComponent::recordingStoppedStatus(summary), expected);
}

} // namespace
