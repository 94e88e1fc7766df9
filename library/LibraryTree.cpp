/*
 * A sidebar that shows the library as a tree of playlists, a collection entry and a folder
 * explorer, with a button below it for new playlists. rebuildRoot replaces every item, bumps
 * rootSerial, asks the mount lister for removable and network folders and then calls
 * followLibrary, which moves the highlight to the item for whatever the library currently shows.
 * Folder listings run on one SerialWorker per explorer root, and their completions find the
 * waiting item again by identifier, so a result for an item that has gone is dropped. Menu and
 * dialog actions change the library first and then rebuild the tree; the destructor stops every
 * listing thread within one shared deadline.
 */
#include "library/LibraryTree.h"

#include "decks/Theme.h"

#include <algorithm>

namespace mv
{

namespace
{
// The tree's connecting lines are drawn in white at this alpha, 26 of 255, so they stay faint on
// the field background.
constexpr juce::uint8 kLinesAlpha = 0x1a;
constexpr float kCornerSize = 6.0f;
constexpr int kBorder = 2;
constexpr int kButtonStripHeight = 22;
constexpr int kButtonInset = 1;
constexpr int kTreeGapAboveButton = 2;

// Where removable drives and network shares appear on Linux desktops.
juce::Array<juce::File> mountBases()
{
    return {juce::File("/media"), juce::File("/run/media"), juce::File("/mnt")};
}

void sortByNameIgnoringCase(juce::Array<juce::File>& folders)
{
    // Stable, so folders whose names differ only in case keep the order the listing gave them.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const juce::File& a, const juce::File& b)
                     { return a.getFileName().compareIgnoreCase(b.getFileName()) < 0; });
}
} // namespace

LibraryTree::LibraryTree(TrackLibrary& libraryToShow) : library(libraryToShow)
{
    // With the root hidden, its children appear as the top-level rows.
    treeView.setRootItemVisible(false);
    treeView.setIndentSize(kIndentPixels);
    treeView.setDefaultOpenness(false);
    treeView.setColour(juce::TreeView::backgroundColourId, Theme::fieldBackground);
    treeView.setColour(juce::TreeView::linesColourId, Theme::white.withAlpha(kLinesAlpha));
    addAndMakeVisible(treeView);

    newPlaylistButton.setButtonText("+ Playlist");
    newPlaylistButton.setTooltip("New playlist");
    // The same dialog as the menu's "New playlist..." entry.
    newPlaylistButton.onClick = [this] { promptNewPlaylist(); };
    addAndMakeVisible(newPlaylistButton);

    // Built at once, so the tree matches the library before the first paint.
    rebuildRoot();
}

LibraryTree::~LibraryTree()
{
    // A listing is one file-system call and does not stop early, and one inside a dead network
    // mount may never return: the listing threads share one bounded wait, and a thread still stuck
    // after it is left to end on its own, delivering nothing.
    mountLister.signalStop();
    // Every worker is told to stop before any is waited on, so their stopping overlaps inside the
    // one deadline instead of adding up.
    for (auto& entry : listers)
        entry.second->signalStop();

    // Fixed once, so each stop() below gets only what is left of the shared wait, not a fresh one.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kListStopTimeoutMs;
    const auto timeLeft = [deadline]
    {
        // Signed arithmetic so a passed deadline gives 0 instead of wrapping: a deadline of 1000
        // read at 1200 gives -200, clamped to 0.
        return (int)juce::jmax((juce::int64)0,
                               (juce::int64)deadline - (juce::int64)juce::Time::getMillisecondCounter());
    };

    mountLister.stop(timeLeft());
    for (auto& entry : listers)
        entry.second->stop(timeLeft());

    // The tree view must let go of the items before rootItem deletes them with this component's
    // members.
    treeView.setRootItem(nullptr);
}

void LibraryTree::paint(juce::Graphics& g)
{
    g.setColour(Theme::fieldBackground);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), kCornerSize);
}

void LibraryTree::resized()
{
    // With a height of 200, the tree keeps 200 - 4 - 22 - 2 = 172 pixels and the button sits in
    // the bottom 22, inset by 1.
    auto area = getLocalBounds().reduced(kBorder);
    const auto strip = area.removeFromBottom(kButtonStripHeight);
    newPlaylistButton.setBounds(strip.reduced(kButtonInset));
    area.removeFromBottom(kTreeGapAboveButton);
    treeView.setBounds(area);
}

//==============================================================================
void LibraryTree::rebuildRoot()
{
    // Made before the old root is released, so the tree view always has a root it can point to.
    auto newRoot = std::make_unique<RootItem>(*this);

    // The tree view must let go of the old items before they are deleted.
    treeView.setRootItem(newRoot.get());
    // The old root and all its items are deleted here, after the tree view has switched.
    rootItem = std::move(newRoot);
    rootItem->setOpen(true);

    // It may point at an item of the tree just deleted.
    justSelected = nullptr;
    // Mount folder results requested for an older tree carry an older serial, and their completion
    // drops them.
    ++rootSerial;
    requestMountFolders();
    // After the new items exist, so the library's playlist or folder can be highlighted in them.
    followLibrary();
}

void LibraryTree::selectPlaylistItem(int key)
{
    if (rootItem == nullptr)
        return;

    // The item's selection callback is not called, so following the library does not feed back
    // into it; a match ends the search whether or not it was already selected.
    const auto selectIfMatching = [key](juce::TreeViewItem* candidate)
    {
        auto* item = dynamic_cast<Item*>(candidate);

        if (item == nullptr || item->key != key)
            return false;

        if (!item->isSelected())
            item->setSelected(true, true, juce::dontSendNotification);
        return true;
    };

    // Only the top rows and their direct children are searched; a playlist item nested deeper is
    // not found.
    for (int i = 0; i < rootItem->getNumSubItems(); ++i)
    {
        auto* branch = rootItem->getSubItem(i);

        if (selectIfMatching(branch))
            return;

        for (int c = 0; c < branch->getNumSubItems(); ++c)
            if (selectIfMatching(branch->getSubItem(c)))
                return;
    }
}

namespace
{
LibraryTree::FileItem* findFileItemFor(juce::TreeViewItem& parent, const juce::File& folder)
{
    // Depth-first, descending only through FileItems; other children are skipped along with
    // everything under them.
    for (int i = 0; i < parent.getNumSubItems(); ++i)
    {
        auto* child = parent.getSubItem(i);

        if (auto* fileItem = dynamic_cast<LibraryTree::FileItem*>(child))
        {
            if (fileItem->folder == folder)
                return fileItem;

            if (auto* found = findFileItemFor(*fileItem, folder))
                return found;
        }
    }

    return nullptr;
}
} // namespace

void LibraryTree::followLibrary()
{
    if (rootItem == nullptr)
        return;

    // A folder is shown as one item only when its view is not recursive and no playlist is
    // selected.
    const bool folderShown = !library.isPlaylistSelected() && library.folder.getFullPathName().isNotEmpty() &&
                             !library.folderRecursive;

    // An already highlighted folder that matches the library is left alone, and its scan has now
    // arrived, so nothing is pending any more.
    if (auto* selectedFolder = dynamic_cast<FileItem*>(treeView.getSelectedItem(0)))
    {
        if (folderShown && selectedFolder->folder == library.folder)
        {
            if (pendingScanFolder == library.folder)
                pendingScanFolder = juce::File();
            return;
        }

        // Its scan has not been merged yet; the table will show it.
        if (selectedFolder->folder == pendingScanFolder)
            return;
    }

    if (library.isPlaylistSelected())
    {
        selectPlaylistItem(library.selectedPlaylist);
        return;
    }

    if (library.folder.getFullPathName().isEmpty())
    {
        selectPlaylistItem(kCollectionKey);
        return;
    }

    // Only items already in the tree are searched; nothing is opened or listed to find the folder.
    if (folderShown && rootItem->explorerHeader != nullptr)
    {
        if (auto* item = findFileItemFor(*rootItem->explorerHeader, library.folder))
        {
            if (!item->isSelected())
                item->setSelected(true, true, juce::dontSendNotification);
            return;
        }
    }

    // A folder chosen with Browse..., or one whose item is not open in the explorer: no item
    // stands for the list the table shows.
    treeView.clearSelectedItems();
}

//==============================================================================
void LibraryTree::showItem(int key)
{
    // Header rows stand for no list, so picking one changes nothing.
    if (key == kHeaderKey)
        return;

    if (key == kCollectionKey)
        library.showFolder(juce::File()); // clears the folder filter and the playlist together
    else
        library.selectPlaylist(key);

    if (onSelectionChanged)
        onSelectionChanged();
}

void LibraryTree::scanFolderItem(const juce::File& folder)
{
    // The scan finds out on its own thread whether the folder is still there; the message thread
    // never asks a disk, which may be a share that has stopped answering.
    pendingScanFolder = folder;
    library.scanFolder(folder, false);

    // No scan will come for a folder that has gone: the highlight then returns to what is shown.
    // Asked on a worker for that folder, not on its root's lister: a folder on a dead share would
    // otherwise hold up every later listing under the same root.
    folderChecks.ask(
        folder, [](const juce::File& f) { return f.isDirectory(); },
        [safe = juce::Component::SafePointer<LibraryTree>(this), folder](bool isFolder)
        {
            if (isFolder || safe == nullptr || safe->pendingScanFolder != folder)
                return;

            safe->pendingScanFolder = juce::File();
            safe->followLibrary();
        });
}

void LibraryTree::dropOnPlaylist(int key)
{
    // Only keys of 0 and above are playlists; the collection and header keys take no drops.
    if (key < 0 || !getDraggedFiles)
        return;

    const auto files = getDraggedFiles();

    if (files.isEmpty())
        return;

    library.addToPlaylist(key, files);
    // The library re-reads its lists, so a table showing this playlist shows the added files.
    library.refresh();

    if (onSelectionChanged)
        onSelectionChanged();
}

void LibraryTree::noteSelected(juce::TreeViewItem* item)
{
    // Paired with takeJustSelected: the click that follows a selection can tell that it selected
    // the item rather than clicking an item already selected.
    justSelected = item;

    // Selection by keyboard brings no click; forget it once this event is over.
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<LibraryTree>(this), item]
        {
            if (safe != nullptr && safe->justSelected == item)
                safe->justSelected = nullptr;
        });
}

bool LibraryTree::takeJustSelected(juce::TreeViewItem* item)
{
    // Cleared whatever the answer, so a second call for the same item returns false.
    const bool wasJustSelected = justSelected == item;
    justSelected = nullptr;
    return wasJustSelected;
}

//==============================================================================
std::vector<LibraryTree::ExplorerRoot> LibraryTree::findExplorerRoots()
{
    // Music and Home come first, in that order, then every file-system root that is a folder.
    std::vector<ExplorerRoot> roots;

    // A lookup that fails gives a path that is not a folder, which leaves the item out.
    const std::pair<juce::File::SpecialLocationType, const char*> namedFolders[] = {
        {juce::File::userMusicDirectory, "Music"}, {juce::File::userHomeDirectory, "Home"}};

    for (const auto& [location, name] : namedFolders)
        if (const auto folder = juce::File::getSpecialLocation(location); folder.isDirectory())
            roots.push_back({folder, name});

    juce::Array<juce::File> fileSystemRoots;
    juce::File::findFileSystemRoots(fileSystemRoots);

    for (const auto& root : fileSystemRoots)
        if (root.isDirectory())
            roots.push_back({root, {}});

    return roots;
}

juce::Array<juce::File> LibraryTree::findMountFolders(const juce::Array<juce::File>& bases)
{
    juce::Array<juce::File> folders;

    for (const auto& base : bases)
    {
        if (!base.isDirectory())
            continue;

        // Symbolic links under the mount bases are not followed, unlike listSubfolders, which
        // keeps the default.
        auto children = base.findChildFiles(juce::File::findDirectories | juce::File::ignoreHiddenFiles,
                                            false, "*", juce::File::FollowSymlinks::no);
        sortByNameIgnoringCase(children);
        folders.addArray(children);
    }

    return folders;
}

juce::Array<juce::File> LibraryTree::listSubfolders(const juce::File& folder, bool& truncated, int maxFolders)
{
    auto folders =
        folder.findChildFiles(juce::File::findDirectories | juce::File::ignoreHiddenFiles, false, "*");
    sortByNameIgnoringCase(folders);

    // Say maxFolders is 500 and the folder has 800 subfolders: the first 500 by name are kept and
    // truncated is set.
    truncated = folders.size() > maxFolders;
    if (truncated)
        folders.removeRange(maxFolders, folders.size() - maxFolders);

    return folders;
}

SerialWorker& LibraryTree::listerFor(const juce::File& rootFolder)
{
    // operator[] adds an empty entry for a new root; one worker per root path keeps listings under
    // one root in order, so a stuck root holds up only its own listings.
    auto& lister = listers[rootFolder.getFullPathName()];
    if (lister == nullptr)
        lister = std::make_unique<SerialWorker>("Folder listing");

    return *lister;
}

void LibraryTree::requestChildren(const juce::String& itemIdentifier, const juce::File& folder,
                                  const juce::File& rootFolder, int serial)
{
    // The listing function is copied into the task, so the task reads nothing of the component
    // while it runs; the stop test it is given is not used.
    listerFor(rootFolder)
        .add(
            [safe = juce::Component::SafePointer<LibraryTree>(this), itemIdentifier, folder, serial,
             list = listFolder](const std::function<bool()>&) -> SerialWorker::Completion
            {
                bool truncated = false;
                auto folders = list(folder, truncated);

                return [safe, itemIdentifier, folders = std::move(folders), serial, truncated]
                {
                    // The component or its tree may have gone while the listing ran.
                    if (safe == nullptr || safe->rootItem == nullptr)
                        return;

                    // An item that was closed, or went with a closed folder or a rebuild, takes nothing.
                    if (auto* item = dynamic_cast<FileItem*>(safe->findItemWithoutOpening(itemIdentifier)))
                        item->populate(folders, serial, truncated);
                };
            });
}

juce::TreeViewItem* LibraryTree::findItemWithoutOpening(const juce::String& itemIdentifier) const
{
    // Walks down one level at a time, following the child whose identifier equals the target or is
    // a "/"-ended prefix of it; nothing is opened on the way, so an item under a closed folder is
    // not found.
    auto* item = treeView.getRootItem();

    while (item != nullptr)
    {
        const auto identifier = item->getItemIdentifierString();

        if (identifier == itemIdentifier)
            return item;

        if (!itemIdentifier.startsWith(identifier + "/"))
            return nullptr;

        juce::TreeViewItem* next = nullptr;

        for (int i = 0; i < item->getNumSubItems() && next == nullptr; ++i)
        {
            auto* child = item->getSubItem(i);
            const auto childIdentifier = child->getItemIdentifierString();

            // The "/" keeps "r/x" from matching a target under "r/xy": "r/xy/z" does not start
            // with "r/x/".
            if (childIdentifier == itemIdentifier || itemIdentifier.startsWith(childIdentifier + "/"))
                next = child;
        }

        item = next;
    }

    return nullptr;
}

void LibraryTree::requestMountFolders()
{
    mountLister.add(
        [safe = juce::Component::SafePointer<LibraryTree>(this),
         serial = rootSerial](const std::function<bool()>&) -> SerialWorker::Completion
        {
            auto folders = findMountFolders(mountBases());

            // An empty completion: no mounts, nothing to add.
            if (folders.isEmpty())
                return {};

            return [safe, serial, folders = std::move(folders)]
            {
                // Results for an older root, or for a tree without an explorer header, are
                // dropped.
                if (safe == nullptr || safe->rootItem == nullptr || safe->rootSerial != serial ||
                    safe->rootItem->explorerHeader == nullptr)
                    return;

                for (const auto& folder : folders)
                    safe->rootItem->explorerHeader->addSubItem(
                        new FileItem(*safe, folder, folder.getFullPathName()));
            };
        });
}

//==============================================================================
juce::PopupMenu LibraryTree::createMenuFor(int key)
{
    juce::PopupMenu menu;
    // Every menu offers a new playlist; rename and delete are added only for playlist keys of 0
    // and above.
    menu.addItem(kMenuNewPlaylist, "New playlist...");

    if (key >= 0)
    {
        menu.addSeparator();
        menu.addItem(kMenuRename, "Rename...");
        menu.addItem(kMenuDelete, "Delete playlist");
    }

    return menu;
}

void LibraryTree::showMenuFor(int key)
{
    createMenuFor(key).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this),
                                     [safe = juce::Component::SafePointer<LibraryTree>(this), key](int result)
                                     {
                                         // 0 is a menu dismissed without a choice.
                                         if (safe != nullptr && result != 0)
                                             safe->performMenuItem(key, result);
                                     });
}

void LibraryTree::performMenuItem(int key, int menuItemId)
{
    switch (menuItemId)
    {
        case kMenuNewPlaylist:
            promptNewPlaylist();
            break;
        case kMenuRename:
            promptRename(key);
            break;
        case kMenuDelete:
            confirmDelete(key);
            break;
        default:
            break;
    }
}

namespace
{
// An alert window with a "name" editor. The completion callback owns the window, so it goes with
// the callback even if the dialog never completes.
std::shared_ptr<juce::AlertWindow> makeNameDialog(const juce::String& title, const juce::String& preset,
                                                  const juce::String& acceptText, juce::Component* associated)
{
    auto window =
        std::make_shared<juce::AlertWindow>(title, "Name:", juce::MessageBoxIconType::NoIcon, associated);
    window->addTextEditor("name", preset);
    window->addButton(acceptText, 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    return window;
}

juce::String nameFrom(const juce::AlertWindow& window)
{
    return window.getTextEditorContents("name").trim();
}
} // namespace

void LibraryTree::promptNewPlaylist()
{
    auto window = makeNameDialog("New playlist", "New Playlist", "Create", this);
    auto* raw = window.get();

    // The last argument leaves deletion to the shared pointer captured in the callback, which the
    // comment on makeNameDialog relies on.
    raw->enterModalState(true,
                         juce::ModalCallbackFunction::create(
                             [safe = juce::Component::SafePointer<LibraryTree>(this), window](int result)
                             {
                                 if (result != 1 || safe == nullptr)
                                     return;

                                 // The new playlist is selected before the rebuild, so
                                 // followLibrary inside rebuildRoot highlights its new row.
                                 const auto index = safe->library.createPlaylist(nameFrom(*window));
                                 safe->library.selectPlaylist(index);
                                 safe->rebuildRoot();

                                 if (safe->onSelectionChanged)
                                     safe->onSelectionChanged();
                             }),
                         false);
}

void LibraryTree::promptRename(int index)
{
    // An index no longer in range brings up no dialog.
    if (!juce::isPositiveAndBelow(index, library.getPlaylists().size()))
        return;

    auto window =
        makeNameDialog("Rename playlist", library.getPlaylists().getReference(index).name, "Rename", this);
    auto* raw = window.get();

    raw->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [safe = juce::Component::SafePointer<LibraryTree>(this), window, index](int result)
            {
                if (result != 1 || safe == nullptr)
                    return;

                // The playlists may have changed while the dialog was open.
                safe->library.renamePlaylist(index, nameFrom(*window));
                // The renamed row is rebuilt with its new name.
                safe->rebuildRoot();
            }),
        false);
}

juce::String LibraryTree::deleteQuestionFor(const juce::String& playlistName)
{
    // The name is inserted as it stands, quotes included.
    return "Delete \"" + playlistName + "\"? The tracks stay in your collection.";
}

void LibraryTree::confirmDelete(int index)
{
    if (!juce::isPositiveAndBelow(index, library.getPlaylists().size()))
        return;

    const auto message = deleteQuestionFor(library.getPlaylists().getReference(index).name);

    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, "Delete playlist", message, "Delete", "Cancel", this,
        juce::ModalCallbackFunction::create(
            [safe = juce::Component::SafePointer<LibraryTree>(this), index](int result)
            {
                // 1 is the "Delete" button; "Cancel" and closing the box give 0.
                if (result != 1 || safe == nullptr)
                    return;

                safe->library.deletePlaylist(index);
                // The rebuilt tree no longer holds the playlist, and followLibrary highlights
                // whatever the library shows after the deletion.
                safe->rebuildRoot();

                if (safe->onSelectionChanged)
                    safe->onSelectionChanged();
            }));
}

} // namespace mv
