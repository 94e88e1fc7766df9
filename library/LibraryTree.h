#pragma once

#include "base/DiskWorkers.h"
#include "base/SerialWorker.h"
#include "library/TrackLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mv
{

// The browser's sidebar: the whole collection, the playlists and the file system. Selecting an
// item points the library's view at it (a folder by scanning it without its subfolders); tracks
// dragged from the table onto a playlist are added to it. Folders are listed lazily on a thread of
// the tree's own so that a slow drive never blocks the window, one thread per explorer root so
// that a drive that does not answer holds up only its own folders. Message thread only.
class LibraryTree : public juce::Component
{
public:
    static constexpr int kItemHeight = 22;
    static constexpr int kIndentPixels = 14;
    static constexpr int kMaxListedFolders = 2000;
    static constexpr int kListStopTimeoutMs = 2000;

    // Item keys: a playlist's index, or one of these.
    static constexpr int kCollectionKey = -1;
    static constexpr int kHeaderKey = -2;

    // Context-menu item ids.
    static constexpr int kMenuNewPlaylist = 1;
    static constexpr int kMenuRename = 2;
    static constexpr int kMenuDelete = 3;

    explicit LibraryTree(TrackLibrary& library);
    ~LibraryTree() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The files of the tracks being dragged, asked for when a drag ends on a playlist item.
    std::function<juce::Array<juce::File>()> getDraggedFiles;
    // Called after a selection or a playlist edit in the tree changed the library's view.
    std::function<void()> onSelectionChanged;

    // Builds every item anew from the library (closing every open folder) and highlights what the
    // library shows.
    void rebuildRoot();

    // Highlights "Track Collection" (-1) or that playlist's item without telling anyone.
    void selectPlaylistItem(int key);

    // Highlights the item for what the library's view shows now, without telling anyone: the shown
    // playlist, "Track Collection" for the whole collection, the explorer folder whose tracks are
    // shown (or whose scan is on its way), else nothing. So the tree never highlights one list
    // while the table shows another.
    void followLibrary();

    // The menu a right-click on an item with this key offers, and what choosing its items does.
    static juce::PopupMenu createMenuFor(int key);
    void performMenuItem(int key, int menuItemId);
    // The question the delete dialog asks about a playlist of this name.
    static juce::String deleteQuestionFor(const juce::String& playlistName);

    // The folders under the given mount bases (for instance /media and /mnt) that exist, sorted
    // by name within each base, hidden ones left out. Reads the file system: call it off the
    // message thread, since a stalled network mount may block.
    static juce::Array<juce::File> findMountFolders(const juce::Array<juce::File>& bases);
    // A folder's subfolders, not hidden, sorted by name ignoring case; at most maxFolders, with
    // truncated set when there were more.
    static juce::Array<juce::File> listSubfolders(const juce::File& folder, bool& truncated,
                                                  int maxFolders = kMaxListedFolders);

    // The fixed folders of the explorer branch: the music folder, the home folder and the file
    // system's roots, those that exist, in that order; empty names show the folder's own.
    struct ExplorerRoot
    {
        juce::File folder;
        juce::String name;
    };
    static std::vector<ExplorerRoot> findExplorerRoots();

    // How an opened folder is listed, on its root's listing thread: listSubfolders, unless a test
    // stands in a slow one. Copied into each request.
    using FolderListing = std::function<juce::Array<juce::File>(const juce::File& folder, bool& truncated)>;
    FolderListing listFolder = [](const juce::File& folder, bool& truncated)
    { return listSubfolders(folder, truncated); };

    juce::TreeView treeView;
    juce::TextButton newPlaylistButton;

    class Item;
    class FileItem;
    class NoticeItem;
    class RootItem;

private:
    void requestChildren(const juce::String& itemIdentifier, const juce::File& folder,
                         const juce::File& rootFolder, int serial);
    void requestMountFolders();
    // The item with this identifier, found without opening any item on the way (the framework's
    // own search opens them); null when it is gone.
    juce::TreeViewItem* findItemWithoutOpening(const juce::String& itemIdentifier) const;
    SerialWorker& listerFor(const juce::File& rootFolder);
    void showMenuFor(int key);
    void promptNewPlaylist();
    void promptRename(int index);
    void confirmDelete(int index);

    // Item actions, shared by a new selection and a click on the item already highlighted.
    void showItem(int key);
    void scanFolderItem(const juce::File& folder);
    void dropOnPlaylist(int key);

    // True while this item is the one a click has only just highlighted; a click on an item
    // highlighted before acts again.
    void noteSelected(juce::TreeViewItem* item);
    bool takeJustSelected(juce::TreeViewItem* item);

    TrackLibrary& library;
    // Found once, as the tree is built with the window: a rebuild during a set (a playlist made,
    // renamed or deleted) never asks the disk.
    const std::vector<ExplorerRoot> explorerRoots = findExplorerRoots();
    std::unique_ptr<RootItem> rootItem;

    // A listing thread per explorer root (keyed by the root's path), made when a folder under it
    // is first opened, and one for finding the mount folders.
    std::map<juce::String, std::unique_ptr<SerialWorker>> listers;
    SerialWorker mountLister{"Mount folders"};
    // Whether a folder picked for a scan is still there, asked per folder.
    DiskWorkers folderChecks{"Dir check"};

    // Identifies the current root, so that mount folders listed for an older one are dropped.
    int rootSerial = 0;
    // The explorer folder whose scan was started from the tree and has not been merged yet.
    juce::File pendingScanFolder;
    juce::TreeViewItem* justSelected = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LibraryTree)
};

// "Track Collection", a branch header or a playlist.
class LibraryTree::Item : public juce::TreeViewItem
{
public:
    Item(LibraryTree& owner, int key, const juce::String& text);
    ~Item() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    int getItemHeight() const override;
    // Headers only group items: they are never highlighted, so the highlight always names a list.
    bool canBeSelected() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    void itemClicked(const juce::MouseEvent& e) override;
    void itemSelectionChanged(bool isNowSelected) override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

    LibraryTree& owner;
    const int key;
    const juce::String text;
};

// A folder of the explorer branch; lists its subfolders when opened.
class LibraryTree::FileItem : public juce::TreeViewItem
{
public:
    FileItem(LibraryTree& owner, const juce::File& folder, const juce::String& displayName = {});
    ~FileItem() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    int getItemHeight() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    void itemClicked(const juce::MouseEvent& e) override;
    void itemSelectionChanged(bool isNowSelected) override;

    // Fills the item with a listing, unless the listing is stale (another serial) or the item
    // was closed meanwhile.
    void populate(const juce::Array<juce::File>& folders, int serial, bool truncated);

    // The folder of the explorer root this item lies under (its own for a root).
    juce::File getRootFolder() const;

    static void drawFolderIcon(juce::Graphics& g, juce::Rectangle<float> box, bool selected);

    LibraryTree& owner;
    const juce::File folder;
    const juce::String displayName;
    int requestSerial = 0;
};

// A line of text in place of subfolders: "Reading...", "(no subfolders)" and the like.
class LibraryTree::NoticeItem : public juce::TreeViewItem
{
public:
    explicit NoticeItem(const juce::String& text);
    ~NoticeItem() override;

    bool mightContainSubItems() override;
    bool canBeSelected() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;

    const juce::String text;
};

// The hidden root holding the three branches.
class LibraryTree::RootItem : public juce::TreeViewItem
{
public:
    explicit RootItem(LibraryTree& owner);
    ~RootItem() override;

    bool mightContainSubItems() override;

    Item* explorerHeader = nullptr;
};

} // namespace mv
