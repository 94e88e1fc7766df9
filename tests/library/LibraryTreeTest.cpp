// The library tree: its branches, the folder listings with their notices (stale ones dropped),
// selections and what they show, the highlight following the library, the menu, the dialogs and
// drops on playlists.

#include "library/LibraryTree.h"
#include "BrowserTestSupport.h"
#include "support/ComponentInput.h"
#include "support/StuckShareGuard.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace mv;
using namespace mv::test;

namespace
{
using Item = LibraryTree::Item;
using FileItem = LibraryTree::FileItem;
using NoticeItem = LibraryTree::NoticeItem;

juce::String textOf(juce::TreeViewItem* item)
{
    if (auto* i = dynamic_cast<Item*>(item))
        return i->text;
    if (auto* f = dynamic_cast<FileItem*>(item))
        return f->displayName;
    if (auto* n = dynamic_cast<NoticeItem*>(item))
        return n->text;
    return "?";
}

juce::StringArray childTexts(juce::TreeViewItem* parent)
{
    juce::StringArray texts;
    for (int i = 0; i < parent->getNumSubItems(); ++i)
        texts.add(textOf(parent->getSubItem(i)));
    return texts;
}

// A listing that stands in for a slow drive: each folder's listing waits until the test lets it
// through, and the listings asked for are counted. The state is shared with the listing threads,
// so that a listing still waiting when the tree goes does not outlive what it uses.
class SlowListing
{
public:
    ~SlowListing() { releaseAll(); }

    LibraryTree::FolderListing listing() const
    {
        return [state = state](const juce::File& folder, bool& truncated)
        {
            truncated = false;
            std::unique_lock<std::mutex> guard(state->lock);
            ++state->requests[folder.getFullPathName()];
            state->changed.notify_all();
            state->changed.wait(guard, [&]
                                { return state->all || state->released.count(folder.getFullPathName()); });
            return state->children[folder.getFullPathName()];
        };
    }

    // What the folder lists once it is let through.
    void setChildren(const juce::File& folder, const juce::Array<juce::File>& children)
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->children[folder.getFullPathName()] = children;
    }

    void release(const juce::File& folder)
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->released.insert(folder.getFullPathName());
        state->changed.notify_all();
    }

    void releaseAll()
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->all = true;
        state->changed.notify_all();
    }

    int requests(const juce::File& folder) const
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        return state->requests[folder.getFullPathName()];
    }

    // Waits until a listing of the folder has begun.
    bool waitForRequest(const juce::File& folder, int count = 1) const
    {
        std::unique_lock<std::mutex> guard(state->lock);
        return state->changed.wait_for(guard, std::chrono::seconds(10),
                                       [&] { return state->requests[folder.getFullPathName()] >= count; });
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        std::map<juce::String, int> requests;
        std::map<juce::String, juce::Array<juce::File>> children;
        std::set<juce::String> released;
        bool all = false;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

struct TreeFixture : LibraryFixture
{
    std::unique_ptr<TrackLibrary> library = make();
    std::unique_ptr<LibraryTree> tree;
    TempFolder folders;
    int selectionReports = 0;
    int libraryChanges = 0;

    TreeFixture()
    {
        library->addTrack(makeTrack(folders.getChildFile("Crate/one.wav").getFullPathName(), "One"));
        library->addTrack(makeTrack("/elsewhere/two.wav", "Two"));
        library->createPlaylist("Warm-up");
        library->createPlaylist("Peak");
        library->onChanged = [this] { ++libraryChanges; };
        open();
    }

    ~TreeFixture()
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState(0);
        BrowserFixture::settle();
        tree.reset();
    }

    void open()
    {
        tree = std::make_unique<LibraryTree>(*library);
        tree->setSize(150, 400);
        tree->setVisible(true);
        tree->onSelectionChanged = [this] { ++selectionReports; };
    }

    juce::TreeViewItem* root() const { return tree->treeView.getRootItem(); }
    Item* collection() const { return dynamic_cast<Item*>(root()->getSubItem(0)); }
    Item* playlistsHeader() const { return dynamic_cast<Item*>(root()->getSubItem(1)); }
    Item* playlist(int i) const { return dynamic_cast<Item*>(playlistsHeader()->getSubItem(i)); }
    Item* explorer() const { return dynamic_cast<Item*>(root()->getSubItem(2)); }
    juce::String highlighted() const { return textOf(tree->treeView.getSelectedItem(0)); }

    // A folder item for a folder of the test's own, under the explorer branch.
    FileItem* addFolderItem(const juce::File& folder)
    {
        auto* item = new FileItem(*tree, folder);
        explorer()->addSubItem(item);
        return item;
    }

    static void settle(int millis = 20) { BrowserFixture::settle(millis); }

    static bool waitUntil(const std::function<bool()>& condition)
    {
        return pumpMessagesUntil(condition, 5000);
    }

    static juce::AlertWindow* dialog()
    {
        BrowserFixture::settle();
        return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    }

    static void answer(juce::AlertWindow* window, int result, const juce::String& name = {})
    {
        ASSERT_NE(window, nullptr);
        if (auto* editor = window->getTextEditor("name"))
            editor->setText(name);
        window->exitModalState(result);
        BrowserFixture::settle();
    }
};
} // namespace

TEST(LibraryTree, BranchesHoldTheCollectionThePlaylistsAndTheFileSystem)
{
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    const bool madeMusic = music.createDirectory().wasOk() && music.isDirectory();

    TreeFixture f;
    EXPECT_EQ(childTexts(f.root()), juce::StringArray({"Track Collection", "Playlists", "Explorer"}));
    EXPECT_EQ(childTexts(f.playlistsHeader()), juce::StringArray({"Warm-up", "Peak"}));
    EXPECT_TRUE(f.playlistsHeader()->isOpen());
    EXPECT_TRUE(f.explorer()->isOpen());

    const auto explorer = childTexts(f.explorer());
    ASSERT_TRUE(madeMusic);
    EXPECT_EQ(explorer[0], "Music");
    EXPECT_EQ(explorer[1], "Home");
    EXPECT_EQ(explorer[2], "/");
    EXPECT_EQ(dynamic_cast<FileItem*>(f.explorer()->getSubItem(1))->folder,
              juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    EXPECT_EQ(f.highlighted(), "Track Collection");
    EXPECT_EQ(f.selectionReports, 0);

    // The fixed folders are found as the window is built; a rebuild during a set asks no disk.
    music.deleteRecursively();
    f.tree->rebuildRoot();
    EXPECT_EQ(childTexts(f.explorer())[0], "Music");
    f.open();
    EXPECT_EQ(childTexts(f.explorer())[0], "Home");
}

TEST(LibraryTree, MountFoldersAreTheVisibleFoldersUnderEachBase)
{
    TempFolder temp;
    for (auto* path : {"media/usb", "media/Disk", "media/.hidden", "mnt/nas"})
        temp.getChildFile(path).createDirectory();
    temp.getChildFile("media/file.txt").create();

    const auto found = LibraryTree::findMountFolders(
        {temp.getChildFile("media"), temp.getChildFile("run/media"), temp.getChildFile("mnt")});
    EXPECT_EQ(found, juce::Array<juce::File>({temp.getChildFile("media/Disk"), temp.getChildFile("media/usb"),
                                              temp.getChildFile("mnt/nas")}));
}

TEST(LibraryTree, OpeningAFolderListsItsVisibleSubfoldersByName)
{
    TreeFixture f;
    for (auto* name : {"beta", "Alpha", ".hidden", "gamma"})
        f.folders.getChildFile("Crate").getChildFile(name).createDirectory();
    f.folders.getChildFile("Crate/track.wav").create();
    f.folders.getChildFile("Empty").createDirectory();

    auto* crate = f.addFolderItem(f.folders.getChildFile("Crate"));
    auto* empty = f.addFolderItem(f.folders.getChildFile("Empty"));
    EXPECT_TRUE(crate->mightContainSubItems());

    crate->setOpen(true);
    empty->setOpen(true);
    EXPECT_EQ(childTexts(crate), juce::StringArray({"Reading..."}));

    ASSERT_TRUE(f.waitUntil([&] { return childTexts(crate)[0] != "Reading..."; }));
    ASSERT_TRUE(f.waitUntil([&] { return childTexts(empty)[0] != "Reading..."; }));
    EXPECT_EQ(childTexts(crate), juce::StringArray({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(childTexts(empty), juce::StringArray({"(no subfolders)"}));

    // Closing drops the listing; the next opening lists afresh.
    crate->setOpen(false);
    EXPECT_EQ(crate->getNumSubItems(), 0);
}

TEST(LibraryTree, ListingsStopAtTheirLimitAndSayTheyWereCut)
{
    // The same rule as at 2000 folders, shown with 4 folders and a limit of 3.
    TempFolder temp;
    for (auto* name : {"d", "B", "c", "a"})
        temp.getChildFile(juce::String("many/") + name).createDirectory();

    bool truncated = false;
    auto listed = LibraryTree::listSubfolders(temp.getChildFile("many"), truncated, 3);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(listed, juce::Array<juce::File>({temp.getChildFile("many/a"), temp.getChildFile("many/B"),
                                               temp.getChildFile("many/c")}));

    temp.getChildFile("many/d").deleteRecursively();
    listed = LibraryTree::listSubfolders(temp.getChildFile("many"), truncated, 3);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(listed.size(), 3);

    // A cut listing ends on a notice.
    TreeFixture f;
    auto* item = f.addFolderItem(temp.getFolder());
    item->setOpen(true);
    item->populate(files({"/a", "/b"}), item->requestSerial, true);
    EXPECT_EQ(childTexts(item), juce::StringArray({"a", "b", "(too many folders to list)"}));
}

TEST(LibraryTree, StaleListingsAreDropped)
{
    TreeFixture f;
    f.folders.getChildFile("Crate/Sub").createDirectory();
    auto* crate = f.addFolderItem(f.folders.getChildFile("Crate"));

    // Closed while reading, then opened again: the first listing's result no longer fits.
    crate->setOpen(true);
    const auto firstSerial = crate->requestSerial;
    crate->setOpen(false);
    crate->setOpen(true);
    crate->populate(files({"/stale"}), firstSerial, false);
    EXPECT_EQ(childTexts(crate), juce::StringArray({"Reading..."}));

    ASSERT_TRUE(f.waitUntil([&] { return childTexts(crate)[0] != "Reading..."; }));
    f.settle(100); // the first request's result arrives too, and is ignored
    EXPECT_EQ(childTexts(crate), juce::StringArray({"Sub"}));

    // A result for a folder closed meanwhile is ignored.
    crate->setOpen(false);
    crate->populate(files({"/late"}), crate->requestSerial, false);
    EXPECT_EQ(crate->getNumSubItems(), 0);

    // A rebuild closes every folder; a listing still on its way for the old item goes nowhere.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    auto* homeItem =
        dynamic_cast<FileItem*>(f.explorer()->getSubItem(childTexts(f.explorer()).indexOf("Home")));
    ASSERT_NE(homeItem, nullptr);
    homeItem->setOpen(true);
    f.tree->rebuildRoot();
    f.settle(100);
    homeItem = dynamic_cast<FileItem*>(f.explorer()->getSubItem(childTexts(f.explorer()).indexOf("Home")));
    EXPECT_FALSE(homeItem->isOpen());
    EXPECT_EQ(homeItem->getNumSubItems(), 0);
    EXPECT_EQ(homeItem->folder, home);
}

// A listing that arrives late changes only the folder it was asked for, and only while that
// folder is still open: it neither opens a closed branch nor has a closed folder listed again.
TEST(LibraryTree, LateListingsNeverOpenOrListAnythingByThemselves)
{
    TreeFixture f;
    SlowListing slow;
    f.tree->listFolder = slow.listing();
    const juce::File crate("/slow/Crate"), sub("/slow/Crate/Sub");
    slow.setChildren(crate, {sub});
    slow.release(crate);

    auto* crateItem = f.addFolderItem(crate);
    crateItem->setOpen(true);
    ASSERT_TRUE(f.waitUntil([&] { return childTexts(crateItem) == juce::StringArray({"Sub"}); }));

    // The subfolder's listing is on its way when its parent is closed.
    auto* subItem = dynamic_cast<FileItem*>(crateItem->getSubItem(0));
    subItem->setOpen(true);
    ASSERT_TRUE(slow.waitForRequest(sub));
    crateItem->setOpen(false);
    slow.release(sub);
    f.settle(300);
    EXPECT_FALSE(crateItem->isOpen());
    EXPECT_EQ(crateItem->getNumSubItems(), 0);
    EXPECT_EQ(slow.requests(crate), 1) << "the closed folder was listed again";

    // Its listing is on its way when the user collapses the explorer branch: the branch stays
    // collapsed, and the folder (still open inside it) takes its listing.
    crateItem->setOpen(true);
    ASSERT_TRUE(f.waitUntil([&] { return childTexts(crateItem) == juce::StringArray({"Sub"}); }));
    const juce::File slower("/slow/Slower");
    auto* slowerItem = f.addFolderItem(slower);
    slowerItem->setOpen(true);
    ASSERT_TRUE(slow.waitForRequest(slower));
    f.explorer()->setOpen(false);
    slow.release(slower);
    ASSERT_TRUE(f.waitUntil([&] { return childTexts(slowerItem) != juce::StringArray({"Reading..."}); }));
    EXPECT_FALSE(f.explorer()->isOpen());
    EXPECT_EQ(childTexts(slowerItem), juce::StringArray({"(no subfolders)"}));
}

// A drive that does not answer keeps only its own folders on "Reading...": the other roots list
// at once, and closing the window does not wait for the stuck listing beyond its bound.
TEST(LibraryTree, AStalledRootHoldsUpOnlyItsOwnFolders)
{
    SlowListing slow;
    const juce::File dead("/mnt/dead"), alive("/media/alive"), inside("/media/alive/Inside");
    slow.setChildren(alive, {inside});
    slow.release(alive);

    {
        TreeFixture f;
        f.tree->listFolder = slow.listing();
        auto* deadItem = f.addFolderItem(dead);
        auto* aliveItem = f.addFolderItem(alive);

        deadItem->setOpen(true);
        ASSERT_TRUE(slow.waitForRequest(dead));
        aliveItem->setOpen(true);
        ASSERT_TRUE(f.waitUntil([&] { return childTexts(aliveItem) == juce::StringArray({"Inside"}); }));
        EXPECT_EQ(childTexts(deadItem), juce::StringArray({"Reading..."}));

        const auto started = juce::Time::getMillisecondCounter();
        f.tree.reset();
        EXPECT_LE(juce::Time::getMillisecondCounter() - started,
                  (juce::uint32)LibraryTree::kListStopTimeoutMs + 1000);
    }

    // The stuck listing ends later and delivers nothing.
    slow.releaseAll();
    BrowserFixture::settle(100);
}

TEST(LibraryTree, SelectingItemsPointsTheLibraryAtThem)
{
    TreeFixture f;

    f.playlistsHeader()->setSelected(true, true);
    EXPECT_FALSE(f.playlistsHeader()->isSelected()) << "headers are never highlighted";
    EXPECT_EQ(f.libraryChanges, 0);
    EXPECT_EQ(f.highlighted(), "Track Collection");

    f.playlist(1)->setSelected(true, true);
    EXPECT_EQ(f.library->selectedPlaylist, 1);
    EXPECT_EQ(f.selectionReports, 1);

    // A folder is scanned on its own, without its subfolders, and shown once merged.
    auto* crate = f.addFolderItem(f.folders.getChildFile("Crate"));
    f.folders.getChildFile("Crate/one.wav").create();
    f.folders.getChildFile("Crate/Sub/deeper.wav").create();
    crate->setSelected(true, true);
    EXPECT_EQ(f.selectionReports, 1);
    ASSERT_TRUE(f.waitUntil([&] { return f.library->folder == f.folders.getChildFile("Crate"); }));
    EXPECT_FALSE(f.library->folderRecursive);
    EXPECT_EQ(f.library->getView().size(), 1);
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Crate");

    // "Track Collection" shows the whole collection, not the scanned folder.
    f.collection()->setSelected(true, true);
    EXPECT_EQ(f.library->folder, juce::File());
    EXPECT_EQ(f.library->selectedPlaylist, -1);
    EXPECT_EQ(f.library->getView().size(), 2);
    EXPECT_EQ(f.selectionReports, 2);

    // A playlist picked before the folder's scan is merged stays on screen.
    bool merged = false;
    f.library->onScanFinished = [&](const juce::File&, const juce::Array<juce::File>&) { merged = true; };
    crate->setSelected(true, true);
    f.playlist(0)->setSelected(true, true);
    ASSERT_TRUE(f.waitUntil([&] { return merged; }));
    EXPECT_EQ(f.library->selectedPlaylist, 0);
    EXPECT_EQ(f.library->folder, juce::File());
    EXPECT_EQ(f.highlighted(), "Warm-up");
}

// A folder on a share that stops answering: selecting and opening it return at once, the tree
// answers other clicks meanwhile, and the folder is scanned and listed once the share answers.
TEST(LibraryTree, AFolderOnAShareThatStopsAnsweringIsScannedAndListedOnceItAnswers)
{
    TreeFixture f;
    StuckShareControl share(f.folders.getChildFile("share"));
    const auto crate = share.folder().getChildFile("Crate");
    ASSERT_TRUE(crate.getChildFile("Sub").createDirectory());
    ASSERT_TRUE(crate.getChildFile("one.wav").create());
    auto* item = f.addFolderItem(crate);

    share.stick();
    {
        StuckShareGuard guard(share);
        item->setSelected(true, true);
        item->setOpen(true);
        f.playlist(0)->setSelected(true, true);

        // The scan and the look at the folder are stuck; the window is not.
        ASSERT_TRUE(StuckShareControl::waitForStuckCalls(2));
        EXPECT_FALSE(guard.hadToRelease()) << "the message thread waited for the share";
        EXPECT_EQ(childTexts(item), juce::StringArray({"Reading..."}));
        EXPECT_EQ(f.library->selectedPlaylist, 0);
    }

    // Answered: the folder is listed, and scanned and shown when it is picked again.
    f.collection()->setSelected(true, true);
    item->setSelected(true, true);
    share.release();
    ASSERT_TRUE(f.waitUntil(
        [&] { return childTexts(item) == juce::StringArray({"Sub"}) && f.library->folder == crate; }));
    EXPECT_EQ(f.library->getView().size(), 1);
    EXPECT_NE(f.library->findTrack(crate.getChildFile("one.wav")), nullptr);
}

// A folder picked on a share that has stopped answering holds up only itself: another folder
// under the same root still lists.
TEST(LibraryTree, AStuckFolderPickedForAScanLeavesItsRootsOtherFoldersListing)
{
    TreeFixture f;
    StuckShareControl share(f.folders.getChildFile("share"));
    const auto stuck = share.folder().getChildFile("Crate");
    const auto other = f.folders.getChildFile("Other");
    ASSERT_TRUE(stuck.createDirectory());
    ASSERT_TRUE(other.getChildFile("Inside").createDirectory());

    auto* root = f.addFolderItem(f.folders.getFolder());
    auto* stuckItem = new FileItem(*f.tree, stuck);
    auto* otherItem = new FileItem(*f.tree, other);
    root->addSubItem(stuckItem);
    root->addSubItem(otherItem);

    share.stick();
    StuckShareGuard guard(share);
    stuckItem->setSelected(true, true);
    ASSERT_TRUE(StuckShareControl::waitForStuckCalls(2)) << "the scan and the check of the folder";

    otherItem->setOpen(true);
    EXPECT_TRUE(f.waitUntil([&] { return childTexts(otherItem) == juce::StringArray({"Inside"}); }));
    EXPECT_FALSE(guard.hadToRelease());
}

// A folder that has gone since it was listed is scanned to nothing: the highlight returns to what
// the table shows.
TEST(LibraryTree, SelectingAFolderThatHasGoneLeavesTheHighlightOnWhatIsShown)
{
    TreeFixture f;
    auto* gone = f.addFolderItem(f.folders.getChildFile("Gone"));
    f.playlist(1)->setSelected(true, true);

    gone->setSelected(true, true);
    EXPECT_EQ(f.highlighted(), "Gone");
    ASSERT_TRUE(f.waitUntil([&] { return f.highlighted() == "Peak"; }));
    EXPECT_EQ(f.library->selectedPlaylist, 1);
}

TEST(LibraryTree, ClickingTheHighlightedItemActsAgain)
{
    TreeFixture f;
    const auto click = mouseEventAt(f.tree->treeView, 0.0f, 0.0f, juce::ModifierKeys::leftButtonModifier);

    // The library shows a folder chosen elsewhere while "Track Collection" is still highlighted.
    f.library->showFolder(juce::File("/elsewhere"));
    f.tree->selectPlaylistItem(LibraryTree::kCollectionKey);
    f.collection()->itemClicked(click);
    EXPECT_EQ(f.library->folder, juce::File());
    EXPECT_EQ(f.selectionReports, 1);

    // A click that has just highlighted an item acts once, not twice.
    f.playlist(0)->setSelected(true, true);
    f.playlist(0)->itemClicked(click);
    EXPECT_EQ(f.selectionReports, 2);
    f.settle();
    f.playlist(0)->itemClicked(click);
    EXPECT_EQ(f.selectionReports, 3);
    EXPECT_EQ(f.library->selectedPlaylist, 0);
}

TEST(LibraryTree, HighlightFollowsWhatTheLibraryShows)
{
    TreeFixture f;
    f.folders.getChildFile("Crate").createDirectory();
    auto* crate = f.addFolderItem(f.folders.getChildFile("Crate"));

    f.library->selectPlaylist(1);
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Peak");

    f.library->showFolder({});
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Track Collection");

    // A folder chosen with Browse... has no item.
    f.library->showFolder(f.folders.getChildFile("Crate"));
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "?");

    // While a folder's scan is on its way its item stays highlighted, and stays once merged.
    f.library->showFolder({});
    crate->setSelected(true, true);
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Crate");
    ASSERT_TRUE(f.waitUntil([&] { return f.library->folder == crate->folder; }));
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Crate");

    // "All" afterwards shows the collection, and the highlight goes with it.
    f.library->showFolder({});
    f.tree->followLibrary();
    EXPECT_EQ(f.highlighted(), "Track Collection");
}

TEST(LibraryTree, MenuOffersRenameAndDeleteOnlyForPlaylists)
{
    const auto itemsOf = [](const juce::PopupMenu& menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            items.add(item.isSeparator ? juce::String("--") : juce::String(item.itemID) + " " + item.text);
        }
        return items;
    };

    EXPECT_EQ(itemsOf(LibraryTree::createMenuFor(LibraryTree::kCollectionKey)),
              juce::StringArray({"1 New playlist..."}));
    EXPECT_EQ(itemsOf(LibraryTree::createMenuFor(LibraryTree::kHeaderKey)),
              juce::StringArray({"1 New playlist..."}));
    EXPECT_EQ(itemsOf(LibraryTree::createMenuFor(0)),
              juce::StringArray({"1 New playlist...", "--", "2 Rename...", "3 Delete playlist"}));
    EXPECT_EQ(LibraryTree::deleteQuestionFor("Warm-up"),
              "Delete \"Warm-up\"? The tracks stay in your collection.");
}

TEST(LibraryTree, NewPlaylistDialogCreatesShowsAndHighlightsIt)
{
    TreeFixture f;

    f.tree->newPlaylistButton.onClick();
    auto* window = f.dialog();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getTextEditorContents("name"), "New Playlist");
    f.answer(window, 0, "Ignored");
    EXPECT_EQ(f.library->getPlaylists().size(), 2);

    f.tree->performMenuItem(LibraryTree::kCollectionKey, LibraryTree::kMenuNewPlaylist);
    f.answer(f.dialog(), 1, "   ");
    ASSERT_EQ(f.library->getPlaylists().size(), 3);
    EXPECT_EQ(f.library->getPlaylists()[2].name, "New Playlist");
    EXPECT_EQ(f.library->selectedPlaylist, 2);
    EXPECT_EQ(f.highlighted(), "New Playlist");
    EXPECT_EQ(f.selectionReports, 1);
}

TEST(LibraryTree, RenameDialogKeepsTheNameWhenBlankAndAlwaysRebuilds)
{
    TreeFixture f;
    f.folders.getChildFile("Crate/Sub").createDirectory();
    auto* crate = f.addFolderItem(f.folders.getChildFile("Crate"));
    crate->setOpen(true);

    f.tree->performMenuItem(0, LibraryTree::kMenuRename);
    auto* window = f.dialog();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getTextEditorContents("name"), "Warm-up");
    f.answer(window, 1, "  ");
    EXPECT_EQ(f.library->getPlaylists()[0].name, "Warm-up");
    EXPECT_EQ(childTexts(f.explorer()).indexOf("Crate"), -1) << "the rebuilt tree has no test folder";

    f.tree->performMenuItem(0, LibraryTree::kMenuRename);
    f.answer(f.dialog(), 1, "  Late Night ");
    EXPECT_EQ(f.library->getPlaylists()[0].name, "Late Night");
    EXPECT_EQ(childTexts(f.playlistsHeader()), juce::StringArray({"Late Night", "Peak"}));
    EXPECT_EQ(f.selectionReports, 0);

    // A playlist that is not there asks nothing.
    f.tree->performMenuItem(7, LibraryTree::kMenuRename);
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(LibraryTree, DeletingTheShownPlaylistShowsNoPlaylistAndKeepsTheFolderFilter)
{
    TreeFixture f;
    f.library->showFolder(juce::File("/elsewhere"));
    f.playlist(1)->setSelected(true, true);
    ASSERT_EQ(f.library->selectedPlaylist, 1);

    f.tree->performMenuItem(1, LibraryTree::kMenuDelete);
    f.answer(f.dialog(), 0);
    EXPECT_EQ(f.library->getPlaylists().size(), 2);

    f.tree->performMenuItem(1, LibraryTree::kMenuDelete);
    f.answer(f.dialog(), 1);
    EXPECT_EQ(childTexts(f.playlistsHeader()), juce::StringArray({"Warm-up"}));
    EXPECT_EQ(f.library->selectedPlaylist, -1);
    EXPECT_EQ(f.library->folder, juce::File("/elsewhere")) << "the folder filter stays";
    EXPECT_EQ(f.highlighted(), "?") << "no item stands for the folder the table shows";
    EXPECT_EQ(f.selectionReports, 2);
}

TEST(LibraryTree, DroppingRowsOnAPlaylistAppendsTheNewOnes)
{
    TreeFixture f;
    const juce::DragAndDropTarget::SourceDetails fromTable("/m/a.mp3", nullptr, {});
    const juce::DragAndDropTarget::SourceDetails notText(juce::var(3), nullptr, {});

    EXPECT_TRUE(f.playlist(0)->isInterestedInDragSource(fromTable));
    EXPECT_FALSE(f.playlist(0)->isInterestedInDragSource(notText));
    EXPECT_FALSE(f.collection()->isInterestedInDragSource(fromTable));
    EXPECT_FALSE(f.playlistsHeader()->isInterestedInDragSource(fromTable));
    EXPECT_FALSE(f.explorer()->getSubItem(0)->isInterestedInDragSource(fromTable));

    f.playlist(0)->itemDropped(fromTable, 0); // nobody supplies the dragged files yet
    EXPECT_TRUE(f.library->getPlaylists()[0].files.isEmpty());

    f.library->addToPlaylist(0, files({"/m/b.mp3"}));
    f.tree->getDraggedFiles = [] { return files({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}); };
    f.libraryChanges = 0;
    f.playlist(0)->itemDropped(fromTable, 0);

    EXPECT_EQ(f.library->getPlaylists()[0].files, files({"/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));
    EXPECT_EQ(f.libraryChanges, 1);
    EXPECT_EQ(f.selectionReports, 1);
}
