/*
 * Tests how a deck panel takes audio files dragged from the desktop and rows dragged from a
 * browser, and how it outlines itself while something hovers. Each load the panel starts is
 * recorded through onFileDropped, so every test checks which paths reached that list and in what
 * order. A row drop first looks for its file without holding up the caller: dropRow pumps messages
 * until isCheckingDrop turns false. The stuck-share test uses a share whose calls block until
 * released, to show the drop does not wait and that a later drop overtakes an earlier one.
 * File-name rules are tested directly through isSupportedAudioFile.
 */
#include "DeckPanelFixture.h"

#include "support/MessageLoop.h"
#include "support/StuckShareGuard.h"
#include "support/TempFolder.h"

namespace mv::test
{
namespace
{

// Case is ignored and only the last extension counts, so "archive.tar.flac" passes and "a.wav.txt"
// fails. A dot in a folder name, a trailing dot and the empty path give no extension.
TEST(SupportedAudioFile, JudgesTheFileNamesExtensionInAnyCase)
{
    const struct
    {
        const char* path;
        bool supported;
    } cases[] = {
        {"/music/Song.MP3", true},
        {"/music/a.wav", true},
        {"/music/a.aiff", true},
        {"/music/a.AIF", true},
        {"/music/a.flac", true},
        {"/music/a.Ogg", true},
        {"/music/archive.tar.flac", true},
        {"/music/song.m4a", false},
        {"/music/a.wma", false},
        {"/music/my.music/track", false},
        {"/music/noextension", false},
        {"/music/trailing.", false},
        {"", false},
        {"/music/a.wav.txt", false},
    };

    // The path is streamed on failure so the failing row is named.
    for (const auto& c : cases)
        EXPECT_EQ(isSupportedAudioFile(c.path), c.supported) << c.path;
}

class DeckPanelDrop : public DeckPanelFixture
{
protected:
    DeckPanelDrop()
    {
        // Appends each path the panel hands to its load flow, so tests can compare the whole
        // sequence.
        panel->onFileDropped = [this](const juce::File& f) { dropped.push_back(f.getFullPathName()); };
    }

    // The colour of the panel's outline at the middle of its left edge.
    juce::Colour outline() { return snapshot().getPixelAt(1, kReferenceHeight / 2); }

    // Drag details as a browser row sends them: the description carries the path, with no source
    // component and a default position.
    static juce::DragAndDropTarget::SourceDetails row(const juce::var& description)
    {
        return {description, nullptr, {}};
    }

    // Drops the row and lets the panel's look for its file come back.
    void dropRow(const juce::var& description)
    {
        // itemDropped only starts the look for the file. Pumping until the check ends lets its
        // answer arrive, so the next assertion sees whether it loaded; a check that never ends
        // fails the test.
        panel->itemDropped(row(description));
        EXPECT_TRUE(pumpMessagesUntil([this] { return !panel->isCheckingDrop(); }));
    }

    // Holds real files and folders, so existence checks have something to find.
    TempFolder temp;
    std::vector<juce::String> dropped;
};

// Only the first path is judged and loaded, so five audio paths load just one.wav.
TEST_F(DeckPanelDrop, DesktopDropLoadsOnlyTheFirstFileWhenItIsAudio)
{
    const juce::StringArray five{"/music/one.wav", "/music/two.mp3", "/music/three.flac", "/music/four.ogg",
                                 "/music/five.aif"};
    EXPECT_TRUE(panel->isInterestedInFileDrag(five));
    panel->filesDropped(five, 10, 10);
    EXPECT_EQ(dropped, (std::vector<juce::String>{"/music/one.wav"}))
        << "a missing file still goes to the load flow";

    // A non-audio first path refuses the whole drag even though a later one is audio, and an empty
    // list is refused as well; neither drop loads anything.
    const juce::StringArray videoFirst{"/music/clip.m4a", "/music/one.wav"};
    EXPECT_FALSE(panel->isInterestedInFileDrag(videoFirst));
    EXPECT_FALSE(panel->isInterestedInFileDrag({}));
    panel->filesDropped(videoFirst, 10, 10);
    panel->filesDropped({}, 10, 10);
    EXPECT_EQ(dropped.size(), 1u);
}

// Unlike desktop drops, a row drop loads only when its path names an existing file.
TEST_F(DeckPanelDrop, BrowserRowLoadsItsFileWhileTheFileStillExists)
{
    const auto file = temp.getChildFile("Deep House.flac");
    // The content is never read here: only the name and whether the file exists matter.
    ASSERT_TRUE(file.replaceWithText("not really audio"));
    const auto path = file.getFullPathName();

    EXPECT_TRUE(panel->isInterestedInDragSource(row(path)));
    dropRow(path);
    EXPECT_EQ(dropped, (std::vector<juce::String>{path}));

    ASSERT_TRUE(file.deleteFile());
    EXPECT_TRUE(panel->isInterestedInDragSource(row(path))) << "hovering judges the name only";
    dropRow(path);
    EXPECT_EQ(dropped.size(), 1u) << "a deleted file loads nothing";

    // A directory with an audio extension, to show that the name alone is not enough.
    const auto folder = temp.getChildFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    dropRow(folder.getFullPathName());
    EXPECT_EQ(dropped.size(), 1u) << "a folder loads nothing";

    // Non-string, relative and empty descriptions each go through the full drop and its wait, and
    // none of them loads.
    for (const auto& odd :
         {juce::var(), juce::var(42), juce::var(1.5), juce::var("relative/song.wav"), juce::var("")})
        dropRow(odd);

    EXPECT_FALSE(panel->isInterestedInDragSource(row(juce::var())));
    EXPECT_FALSE(panel->isInterestedInDragSource(row(42)));
    EXPECT_FALSE(panel->isInterestedInDragSource(row("/music/song.m4a")));
    EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(DeckPanelDrop, ARowOnAShareThatStopsAnsweringLoadsWhenItAnswersWithoutTheWindowWaiting)
{
    // Files under this folder can be made to block with stick() and freed with release().
    StuckShareControl share(temp.getChildFile("share"));
    const auto stuckRow = share.folder().getChildFile("Deep House.flac");
    const auto laterRow = share.folder().getChildFile("Tech House.flac");
    const auto localRow = temp.getChildFile("Local.wav");
    for (const auto& f : {stuckRow, laterRow, localRow})
        ASSERT_TRUE(f.replaceWithText("not really audio"));

    share.stick();
    StuckShareGuard guard(share);

    panel->itemDropped(row(stuckRow.getFullPathName()));
    // Confirms the look is blocked inside the share, so the checks below run while it is still
    // pending.
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1)) << "the look for the file never reached the share";
    EXPECT_FALSE(guard.hadToRelease()) << "the drop waited for the share";
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(panel->isCheckingDrop());

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([this] { return !panel->isCheckingDrop(); }));
    EXPECT_EQ(dropped, (std::vector<juce::String>{stuckRow.getFullPathName()}));

    // Stuck again: a local row dropped after it is looked for on its own, and loads at once; the
    // stuck row, answered later, is older than that load and loads nothing.
    dropped.clear();
    share.stick();
    panel->itemDropped(row(laterRow.getFullPathName()));
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(1));
    panel->itemDropped(row(localRow.getFullPathName()));
    // The local row's load arrives while the earlier look is still stuck.
    ASSERT_TRUE(pumpMessagesUntil([this] { return !dropped.empty(); }));
    EXPECT_EQ(dropped, (std::vector<juce::String>{localRow.getFullPathName()}));
    EXPECT_FALSE(guard.hadToRelease());

    share.release();
    ASSERT_TRUE(pumpMessagesUntil([this] { return !panel->isCheckingDrop(); }));
    EXPECT_EQ(dropped.size(), 1u) << "a drop overtaken by a later one loaded after it";
}

TEST_F(DeckPanelDrop, HoverOutlinesThePanelInTheDeckColourUntilExitOrDrop)
{
    const auto quiet = outline();
    // The green channel tells the states apart: below 80 when quiet, above 150 in deck A's colour.
    EXPECT_LT(quiet.getGreen(), 80) << "the quiet outline is a faint white";

    panel->fileDragEnter({"/music/a.wav"}, 5, 5);
    EXPECT_GT(outline().getGreen(), 150) << "deck A's colour while a file hovers";
    panel->fileDragExit({"/music/a.wav"});
    EXPECT_EQ(outline(), quiet);

    panel->itemDragEnter(row("/music/a.wav"));
    EXPECT_GT(outline().getGreen(), 150);
    // The highlight ends as soon as the drop arrives, before the look for the file has answered.
    panel->itemDropped(row("/music/a.wav"));
    EXPECT_EQ(outline(), quiet) << "a drop ends the highlight";

    panel->fileDragEnter({"/music/a.wav"}, 5, 5);
    panel->filesDropped({"/music/a.wav"}, 5, 5);
    EXPECT_EQ(outline(), quiet);
}

} // namespace
} // namespace mv::test
