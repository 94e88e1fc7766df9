// The items of the library tree: how each draws itself and what a click, a selection, opening a
// folder or a drop on a playlist does.

#include "decks/Theme.h"
#include "library/LibraryTree.h"

namespace mv
{

namespace
{
constexpr juce::uint8 kHighlightAlpha = 0x40;
constexpr float kHighlightCorner = 3.0f;
constexpr int kTextLeft = 20;
constexpr int kTextRightMargin = 4;

constexpr juce::uint8 kHeaderTextAlpha = 0xbf;
constexpr float kHeaderFontHeight = 10.5f;
constexpr float kItemFontHeight = 12.0f;
constexpr float kNoticeFontHeight = 11.0f;
constexpr juce::uint8 kNoticeTextAlpha = 0x8c;

constexpr juce::uint8 kCollectionIconAlpha = 0xe6;
constexpr juce::uint8 kPlaylistIconAlpha = 0xcc;
constexpr juce::uint8 kFolderIconAlpha = 0xd9;

const char* const kReadingNotice = "Reading...";
const char* const kNoSubfoldersNotice = "(no subfolders)";
const char* const kTooManyFoldersNotice = "(too many folders to list)";

// The fill starts one pixel down and is two pixels shorter than the row, so the highlight leaves a
// one-pixel gap above and below it inside the item.
void paintHighlight(juce::Graphics& g, int width, int height)
{
    g.setColour(Theme::accent.withAlpha(kHighlightAlpha));
    g.fillRoundedRectangle(0.0f, 1.0f, (float)width, (float)(height - 2), kHighlightCorner);
}

// Text starts 20 pixels in, to the right of the icons, and is cut with an ellipsis when too long;
// a row 200 pixels wide leaves it 200 - 20 - 4 = 176 pixels.
void paintText(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.drawText(text, kTextLeft, 0, width - kTextLeft - kTextRightMargin, height,
               juce::Justification::centredLeft, true);
}

juce::Colour iconColour(bool selected, juce::uint8 alpha)
{
    return (selected ? Theme::accent : Theme::textDim).withAlpha(alpha);
}

juce::Colour itemTextColour(bool selected)
{
    return selected ? Theme::textBright : Theme::textDim;
}

void drawCollectionIcon(juce::Graphics& g, int height, bool selected)
{
    // Centres the 9-pixel-high icon in the row: at the item height of 22, top is (22 - 9) / 2 =
    // 6.5.
    const auto top = (float)(height - 9) / 2.0f;
    g.setColour(iconColour(selected, kCollectionIconAlpha));
    g.drawRoundedRectangle(3.5f, top, 11.0f, 9.0f, 1.5f, 1.2f);
    g.drawLine(3.5f, top + 4.5f, 14.5f, top + 4.5f, 1.0f);
}

void drawPlaylistIcon(juce::Graphics& g, int height, bool selected)
{
    g.setColour(iconColour(selected, kPlaylistIconAlpha));

    // Three rows, each a short bullet and a longer bar, 3.5 pixels apart and starting one pixel
    // below the centred box: at height 22 they lie at y 7.5, 11 and 14.5.
    for (int i = 0; i < 3; ++i)
    {
        const auto y = (float)(height - 9) / 2.0f + 1.0f + 3.5f * (float)i;
        g.fillRect(4.0f, y, 2.0f, 1.6f);
        g.fillRect(7.5f, y, 6.5f, 1.6f);
    }
}
} // namespace

//==============================================================================
LibraryTree::Item::Item(LibraryTree& ownerTree, int itemKey, const juce::String& itemText)
    : owner(ownerTree), key(itemKey), text(itemText)
{
}

LibraryTree::Item::~Item() = default;

bool LibraryTree::Item::mightContainSubItems()
{
    // Only headers open; the collection and playlist items are leaves.
    return key == kHeaderKey;
}

juce::String LibraryTree::Item::getUniqueName() const
{
    // Both headers share key -2, so the text keeps their names apart: "-2Playlists" and
    // "-2Explorer"; a playlist "Techno" at index 0 gives "0Techno".
    return juce::String(key) + text;
}

int LibraryTree::Item::getItemHeight() const
{
    return kItemHeight;
}

bool LibraryTree::Item::canBeSelected() const
{
    return key != kHeaderKey;
}

void LibraryTree::Item::paintItem(juce::Graphics& g, int width, int height)
{
    const bool selected = isSelected();

    if (selected)
        paintHighlight(g, width, height);

    // Headers draw only their upper-cased caption, with no icon.
    if (key == kHeaderKey)
    {
        g.setColour(Theme::textDim.withAlpha(kHeaderTextAlpha));
        g.setFont(juce::Font(kHeaderFontHeight, juce::Font::bold));
        paintText(g, text.toUpperCase(), width, height);
        return;
    }

    if (key == kCollectionKey)
        drawCollectionIcon(g, height, selected);
    else
        drawPlaylistIcon(g, height, selected);

    g.setColour(itemTextColour(selected));
    g.setFont(juce::Font(kItemFontHeight, juce::Font::plain));
    paintText(g, text, width, height);
}

void LibraryTree::Item::itemClicked(const juce::MouseEvent& e)
{
    // Asked on every click, right-clicks included, so the mark noteSelected left is consumed by
    // the click whose selection change set it.
    const bool selectedByThisClick = owner.takeJustSelected(this);

    // A right-click only opens the menu; it never shows the list again.
    if (e.mods.isPopupMenu())
        owner.showMenuFor(key);
    else if (!selectedByThisClick)
        owner.showItem(key); // the highlighted item was clicked again: show its list again
}

void LibraryTree::Item::itemSelectionChanged(bool isNowSelected)
{
    // Losing the highlight does nothing; headers are guarded too, although canBeSelected already
    // keeps them from being highlighted.
    if (!isNowSelected || key == kHeaderKey)
        return;

    owner.noteSelected(this);
    owner.showItem(key);
}

bool LibraryTree::Item::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details)
{
    // Only playlist items, whose keys start at 0, take drops, and only when the drag's description
    // is a string; the collection (-1) and headers (-2) refuse.
    return key >= 0 && details.description.isString();
}

void LibraryTree::Item::itemDropped(const juce::DragAndDropTarget::SourceDetails&, int)
{
    // The description names one file; the browser's whole selection is what was dragged.
    owner.dropOnPlaylist(key);
}

//==============================================================================
namespace
{
// A given name wins, else the folder's own name; a file-system root such as "/" has an empty file
// name, so its full path is shown instead.
juce::String folderDisplayName(const juce::File& folder, const juce::String& displayName)
{
    if (displayName.isNotEmpty())
        return displayName;

    const auto name = folder.getFileName();
    return name.isNotEmpty() ? name : folder.getFullPathName();
}
} // namespace

LibraryTree::FileItem::FileItem(LibraryTree& ownerTree, const juce::File& folderToShow,
                                const juce::String& name)
    : owner(ownerTree), folder(folderToShow), displayName(folderDisplayName(folderToShow, name))
{
}

LibraryTree::FileItem::~FileItem() = default;

// Every folder shows an opener before its contents are known, since it is listed only on opening;
// an empty one then shows the no-subfolders notice.
bool LibraryTree::FileItem::mightContainSubItems()
{
    return true;
}

juce::String LibraryTree::FileItem::getUniqueName() const
{
    // The full path keeps identifiers distinct even when two folders share a name.
    return folder.getFullPathName();
}

void LibraryTree::FileItem::itemOpennessChanged(bool isNowOpen)
{
    if (isNowOpen)
    {
        // Children already present mean a listing is shown or one is on its way, so no second
        // request is sent.
        if (getNumSubItems() > 0)
            return;

        addSubItem(new NoticeItem(kReadingNotice));
        // The serial goes up with each request, for instance from 2 to 3, so a reply still
        // carrying 2 is dropped by populate.
        ++requestSerial;
        owner.requestChildren(getItemIdentifierString(), folder, getRootFolder(), requestSerial);
        return;
    }

    // A listing still on its way is for the closed state; the next opening lists afresh.
    clearSubItems();
    ++requestSerial;
}

juce::File LibraryTree::FileItem::getRootFolder() const
{
    // Climbs while the parent is a FileItem; an explorer root's parent is the Explorer header,
    // where the cast yields null, so a root returns its own folder.
    const auto* root = this;

    while (auto* parent = dynamic_cast<const FileItem*>(root->getParentItem()))
        root = parent;

    return root->folder;
}

int LibraryTree::FileItem::getItemHeight() const
{
    return kItemHeight;
}

void LibraryTree::FileItem::drawFolderIcon(juce::Graphics& g, juce::Rectangle<float> box, bool selected)
{
    // Centres the 11-by-9 outline in the box: for the 14-pixel-wide box at x 2 that paintItem
    // passes, x0 is 2 + 1.5 = 3.5, and at height 22, y0 is 6.5.
    const auto x0 = box.getX() + (box.getWidth() - 11.0f) / 2.0f;
    const auto y0 = box.getY() + (box.getHeight() - 9.0f) / 2.0f;

    juce::Path outline;
    // Traced from the bottom-left corner: up to the tab's shoulder two pixels down, across four,
    // slanting up to the tab's top at 5.5, across to the right edge and down; closing the path
    // draws the bottom.
    outline.startNewSubPath(x0, y0 + 9.0f);
    outline.lineTo(x0, y0 + 2.0f);
    outline.lineTo(x0 + 4.0f, y0 + 2.0f);
    outline.lineTo(x0 + 5.5f, y0);
    outline.lineTo(x0 + 11.0f, y0);
    outline.lineTo(x0 + 11.0f, y0 + 9.0f);
    outline.closeSubPath();

    g.setColour(iconColour(selected, kFolderIconAlpha));
    g.strokePath(outline,
                 juce::PathStrokeType(1.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void LibraryTree::FileItem::paintItem(juce::Graphics& g, int width, int height)
{
    const bool selected = isSelected();

    if (selected)
        paintHighlight(g, width, height);

    drawFolderIcon(g, {2.0f, 0.0f, 14.0f, (float)height}, selected);

    g.setColour(itemTextColour(selected));
    g.setFont(juce::Font(kItemFontHeight, juce::Font::plain));
    paintText(g, displayName, width, height);
}

void LibraryTree::FileItem::itemClicked(const juce::MouseEvent& e)
{
    const bool selectedByThisClick = owner.takeJustSelected(this);

    // A right-click on a folder does nothing; a left click on a folder already highlighted scans
    // it again.
    if (!e.mods.isPopupMenu() && !selectedByThisClick)
        owner.scanFolderItem(folder); // clicked again: read the folder again
}

void LibraryTree::FileItem::itemSelectionChanged(bool isNowSelected)
{
    if (!isNowSelected)
        return;

    owner.noteSelected(this);
    owner.scanFolderItem(folder);
}

void LibraryTree::FileItem::populate(const juce::Array<juce::File>& folders, int serial, bool truncated)
{
    // For example: open (serial 1), close (2), reopen (3): of the replies tagged 1 and 3, only 3
    // fills the item.
    if (serial != requestSerial || !isOpen())
        return;

    // Removes the "Reading..." notice before the listing goes in.
    clearSubItems();

    for (const auto& child : folders)
        addSubItem(new FileItem(owner, child));

    // A cut-short listing ends with a notice after the folders shown; a complete empty one gets
    // the no-subfolders notice, so an open, filled item is never empty.
    if (truncated)
        addSubItem(new NoticeItem(kTooManyFoldersNotice));
    else if (folders.isEmpty())
        addSubItem(new NoticeItem(kNoSubfoldersNotice));
}

//==============================================================================
LibraryTree::NoticeItem::NoticeItem(const juce::String& noticeText) : text(noticeText) {}

LibraryTree::NoticeItem::~NoticeItem() = default;

bool LibraryTree::NoticeItem::mightContainSubItems()
{
    return false;
}

bool LibraryTree::NoticeItem::canBeSelected() const
{
    // Notices never take the highlight, so clicking one never starts a scan.
    return false;
}

void LibraryTree::NoticeItem::paintItem(juce::Graphics& g, int width, int height)
{
    g.setColour(Theme::textDim.withAlpha(kNoticeTextAlpha));
    g.setFont(juce::Font(kNoticeFontHeight, juce::Font::plain));
    paintText(g, text, width, height);
}

//==============================================================================
LibraryTree::RootItem::RootItem(LibraryTree& owner)
{
    // Built in a fixed order: the collection, the Playlists header with one item per playlist,
    // then the Explorer header with one folder item per explorer root.
    addSubItem(new Item(owner, kCollectionKey, "Track Collection"));

    auto* playlistsHeader = new Item(owner, kHeaderKey, "Playlists");
    addSubItem(playlistsHeader);

    for (int i = 0; i < owner.library.getPlaylists().size(); ++i)
        playlistsHeader->addSubItem(new Item(owner, i, owner.library.getPlaylists().getReference(i).name));

    // Both headers start open, so playlists and explorer roots show without a click.
    playlistsHeader->setOpen(true);

    explorerHeader = new Item(owner, kHeaderKey, "Explorer");
    addSubItem(explorerHeader);

    for (const auto& root : owner.explorerRoots)
        explorerHeader->addSubItem(new FileItem(owner, root.folder, root.name));

    explorerHeader->setOpen(true);
}

LibraryTree::RootItem::~RootItem() = default;

bool LibraryTree::RootItem::mightContainSubItems()
{
    return true;
}

} // namespace mv
