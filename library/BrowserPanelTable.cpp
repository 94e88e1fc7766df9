// The browser panel's track table: rows and cells, clicks, sorting, the selection, dragging rows
// out, dropping them back into the shown playlist, and Delete.

#include "library/BrowserPanel.h"

#include "decks/Theme.h"
#include "library/TrackCells.h"

#include <cmath>

namespace mv
{

namespace
{
// Deck B's tint for its row background and its badge; deck A uses the theme accent for both.
const juce::Colour kDeckBRowColour{0xffff9a3c};
// The juce::uint8 alphas are on the 0-255 scale; the float alphas below are on the 0-1 scale.
constexpr juce::uint8 kSelectedRowAlpha = 56;
constexpr juce::uint8 kDeckRowAlpha = 41;
constexpr juce::uint8 kOddRowAlpha = 8;
constexpr juce::uint8 kPlayedTextAlpha = 107;
constexpr juce::uint8 kBadgeTextAlpha = 217;
constexpr juce::uint8 kPlayedDotAlpha = 204;
constexpr float kLockAlpha = 0.95f;
constexpr float kPlayedLockAlpha = 0.5f;
constexpr float kTagAgreesAlpha = 0.95f;
constexpr float kBpmDimAlpha = 0.85f;
constexpr float kPlayedBpmAlpha = 0.35f;
constexpr double kPlayedPillAlphaScale = 0.45;
// A tag BPM counts as agreeing only when it lies strictly closer than this to the analysed BPM:
// 128.000 against 128.005 agrees, 128.02 does not.
constexpr double kTagAgreementBpm = 0.01;

constexpr float kCellFontHeight = 12.0f;
constexpr float kBadgeFontHeight = 11.0f;
constexpr float kPillFontHeight = 10.5f;
// Horizontal margin on each side of a cell's text; a cell 100 wide draws its text from x 4 to x
// 96.
constexpr int kCellInset = 4;
constexpr int kPillMaxWidth = 30;
constexpr float kPillCorner = 3.0f;
constexpr float kMatchOutline = 1.4f;
constexpr float kDropLineThickness = 2.0f;

// The plain cell font; the badge and key pill switch fonts, then call this again so the next text
// in the cell is drawn plainly.
juce::Font cellFont()
{
    return juce::Font(kCellFontHeight, juce::Font::plain);
}
} // namespace

//==============================================================================
bool BrowserPanel::isPlaylistShown() const
{
    return library.isPlaylistSelected();
}

// Drops into the playlist are accepted only while the number column is the sort column.
bool BrowserPanel::isSortedByNumber() const
{
    return trackTable.getHeader().getSortColumnId() == kNumberColumn;
}

// Reads the old selection through shownView before shownView is overwritten; swapping these steps
// would map the old rows onto the new view's records.
void BrowserPanel::updateTable()
{
    const auto& view = library.getView();

    // The record of every selected row, as the table showed it until now.
    std::vector<char> chosen;
    // chosen holds one flag per record index. It is allocated only when a selected row maps to a
    // valid record, so an empty selection allocates nothing.
    bool anyChosen = false;
    const auto selectedRows = trackTable.getSelectedRows();

    for (int r = 0; r < selectedRows.getNumRanges(); ++r)
    {
        const auto range = selectedRows.getRange(r);
        // Selected rows past the end of the last shown view have no record and are skipped.
        for (auto row = range.getStart(); row < range.getEnd() && row < (int)shownView.size(); ++row)
        {
            const auto index = shownView[(size_t)row];
            // A record index outside the current track list is dropped from the selection.
            if (!juce::isPositiveAndBelow(index, library.getTracks().size()))
                continue;
            if (chosen.empty())
                chosen.assign((size_t)library.getTracks().size(), 0);
            chosen[(size_t)index] = 1;
            anyChosen = true;
        }
    }

    // shownView now matches the rows that updateContent is about to show.
    shownView.assign(view.begin(), view.end());
    // The table takes the new row count here, before the selection is set against it.
    trackTable.updateContent();

    juce::SparseSet<int> rows;
    if (anyChosen)
    {
        // Added as runs of neighbouring rows: the set sorts its ranges on every addition.
        int runStart = -1;
        // The loop runs one step past the last row, where isChosen is false, so a run reaching the
        // end is closed. With 5 rows and rows 3 and 4 chosen, the run opens at 3 and the step at 5
        // adds {3, 5}.
        for (int row = 0; row <= view.size(); ++row)
        {
            const bool isChosen = row < view.size() &&
                                  juce::isPositiveAndBelow(view.getUnchecked(row), (int)chosen.size()) &&
                                  chosen[(size_t)view.getUnchecked(row)] != 0;

            if (isChosen && runStart < 0)
                runStart = row;
            else if (!isChosen && runStart >= 0)
            {
                rows.addRange({runStart, row});
                runStart = -1;
            }
        }
    }

    // An empty set clears the selection when none of the chosen tracks is still in view; no
    // notification is sent, so restoring does not count as a user change.
    trackTable.setSelectedRows(rows, juce::dontSendNotification);
    trackTable.repaint();
}

//==============================================================================
int BrowserPanel::getNumRows()
{
    return library.getView().size();
}

// The fill is picked in this order: selection first, then the deck tint, then the faint stripe on
// odd rows; even rows are left unfilled.
void BrowserPanel::paintRowBackground(juce::Graphics& g, int row, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.fillAll(Theme::accent.withAlpha(kSelectedRowAlpha));
        return;
    }

    const auto deck = deckOfRow(row);

    if (deck >= 0)
        g.fillAll((deck == 0 ? Theme::accent : kDeckBRowColour).withAlpha(kDeckRowAlpha));
    else if (row % 2 == 1)
        g.fillAll(Theme::white.withAlpha(kOddRowAlpha));
}

void BrowserPanel::paintCell(juce::Graphics& g, int row, int columnId, int width, int height,
                             bool rowIsSelected)
{
    // A row with no track draws nothing in any column.
    const auto* track = library.getTrackAtRow(row);
    if (track == nullptr)
        return;

    // A recently played track dims its text, lock, BPM and key pill, and gets a dot in the number
    // column when no deck holds it.
    const bool played = TrackLibrary::isRecentlyPlayed(*track, juce::Time::currentTimeMillis());
    // Selected rows always use bright text, whether played or not.
    const auto textColour = rowIsSelected
                                ? Theme::textBright
                                : (played ? Theme::textDim.withAlpha(kPlayedTextAlpha) : Theme::textDim);

    g.setColour(textColour);
    g.setFont(cellFont());

    const juce::Rectangle<int> textArea(kCellInset, 0, width - 2 * kCellInset, height);
    const auto drawLeft = [&](const juce::String& text)
    { g.drawText(text, textArea, juce::Justification::centredLeft, true); };
    const auto drawRight = [&](const juce::String& text)
    { g.drawText(text, textArea, juce::Justification::centredRight, true); };

    switch (columnId)
    {
        case kNumberColumn:
        {
            const auto deck = deckOfRow(row);

            // A deck badge, a 13x14 box centred vertically, takes the place of the played dot; the
            // row number is drawn to the right of either.
            if (deck >= 0)
            {
                const auto top = (float)height / 2.0f - 7.0f;
                g.setColour(deck == 0 ? Theme::accent : kDeckBRowColour);
                g.fillRoundedRectangle(2.0f, top, 13.0f, 14.0f, 3.0f);
                g.setColour(Theme::black.withAlpha(kBadgeTextAlpha));
                g.setFont(juce::Font(kBadgeFontHeight, juce::Font::bold));
                g.drawText(deck == 0 ? "A" : "B", 2, (int)top, 13, 14, juce::Justification::centred, false);
                g.setFont(cellFont());
            }
            else if (played)
            {
                g.setColour(Theme::amber.withAlpha(kPlayedDotAlpha));
                g.fillEllipse(4.0f, (float)height / 2.0f - 2.5f, 5.0f, 5.0f);
            }

            g.setColour(textColour);
            // The number is the row's 1-based position in the current view, so it changes with a
            // sort or a search.
            drawRight(juce::String(row + 1));
            break;
        }

        case kLockColumn:
            if (track->gridLocked)
                drawLockIcon(g, {0.0f, 0.0f, (float)width, (float)height},
                             Theme::accent.withAlpha(played ? kPlayedLockAlpha : kLockAlpha));
            break;

        case kTitleColumn:
            drawLeft(track->title);
            break;

        case kArtistColumn:
            drawLeft(track->artist);
            break;

        case kBpmColumn:
            // The BPM is tinted only when a BPM is known and the row is not selected; selected
            // rows keep the bright text colour.
            if (track->bpm > 0.0 && !rowIsSelected)
            {
                const bool tagAgrees =
                    track->tagBpm > 0.0 && std::abs(track->tagBpm - track->bpm) < kTagAgreementBpm;

                if (tagAgrees)
                    g.setColour(Theme::accent.withAlpha(played ? kPlayedBpmAlpha : kTagAgreesAlpha));
                else
                    g.setColour(Theme::textDim.withAlpha(played ? kPlayedBpmAlpha : kBpmDimAlpha));
            }
            drawRight(formatBpm(track->bpm));
            break;

        case kKeyColumn:
        {
            const auto& key = track->key;

            // A track with no key gets a dash instead of a pill.
            if (!key.isPresent())
            {
                g.drawText("-", textArea, juce::Justification::centredRight, false);
                break;
            }

            // The pill is outlined when its key is a harmonic match for the key on either deck.
            const bool match = isHarmonicMatch(key, deckKeys[0]) || isHarmonicMatch(key, deckKeys[1]);

            auto pill = getKeyColour(key);
            // Played rows scale the pill's alpha by 0.45; an opaque pill at 255 becomes 115.
            if (played)
                pill = pill.withAlpha(
                    (juce::uint8)juce::jmin(255, juce::roundToInt(pill.getAlpha() * kPlayedPillAlphaScale)));

            // The pill is at most 30 wide and never negative. A cell 80 wide has 72 inside the
            // margins, so the pill is 30 and rest is 42; a cell 20 wide gives a pill of 12 and
            // rest 0.
            const auto pillWidth = juce::jmin(kPillMaxWidth, juce::jmax(0, width - 2 * kCellInset));
            const auto pillHeight = juce::jmax(0, height - 6);
            const auto rest = juce::jmax(0, width - 2 * kCellInset) - pillWidth;

            g.setColour(pill);
            g.fillRoundedRectangle(4.0f, 3.0f, (float)pillWidth, (float)pillHeight, kPillCorner);

            if (match && !rowIsSelected)
            {
                g.setColour(Theme::textBright);
                // The outline is inset by half a pixel and one pixel smaller, so the 1.4 stroke
                // stays on the pill.
                g.drawRoundedRectangle(4.5f, 3.5f, (float)juce::jmax(0, pillWidth - 1),
                                       (float)juce::jmax(0, pillHeight - 1), kPillCorner, kMatchOutline);
            }

            g.setColour(textColourOn(pill));
            g.setFont(juce::Font(kPillFontHeight, juce::Font::bold));
            g.drawText(key.toCamelotString(), 4, 3, pillWidth, pillHeight, juce::Justification::centred,
                       false);

            g.setColour(textColour);
            g.setFont(cellFont());
            // The standard key name starts 9 past the pill and is rest minus 10 wide; with rest 42
            // it spans 32 from x 39, right-aligned.
            g.drawText(key.toStandardString(), pillWidth + 9, 3, juce::jmax(0, rest - 10), pillHeight,
                       juce::Justification::centredRight, false);
            break;
        }

        case kTimeColumn:
            drawRight(formatTime(track->length));
            break;

        default:
            break;
    }
}

//==============================================================================
void BrowserPanel::cellClicked(int row, int columnId, const juce::MouseEvent&)
{
    // A single click acts only in the lock column; in the others the table handles the selection
    // itself.
    if (columnId != kLockColumn)
        return;

    const auto* track = library.getTrackAtRow(row);
    if (track == nullptr)
        return;

    const auto file = track->file;
    // The new lock state is the reverse of the track's current state.
    const bool locked = !track->gridLocked;

    library.setGridLocked(file, locked);
    trackTable.repaint();
    statusLabel.setText(locked ? "Grid locked: this track will not be re-analysed" : "Grid unlocked",
                        juce::dontSendNotification);

    // The shell is told only after the library holds the new state.
    if (onGridLockChanged)
        onGridLockChanged(file, locked);
}

void BrowserPanel::cellDoubleClicked(int row, int columnId, const juce::MouseEvent&)
{
    // A double click on the lock column never loads a track; anywhere else it loads the row into
    // deck A (0).
    if (columnId == kLockColumn)
        return;

    if (const auto* track = library.getTrackAtRow(row); track != nullptr && onLoadToDeck)
        onLoadToDeck(track->file, 0);
}

void BrowserPanel::sortOrderChanged(int newSortColumnId, bool isForwards)
{
    // The library re-sorts its view, and updateTable keeps the same tracks selected in their new
    // rows.
    library.setSort(newSortColumnId, isForwards);
    updateTable();
}

juce::var BrowserPanel::getDragSourceDescription(const juce::SparseSet<int>& selectedRows)
{
    // An empty selection returns a void var.
    if (selectedRows.isEmpty())
        return {};

    // Only the first selected row travels; targets that take every selected track ask the panel.
    if (const auto* track = library.getTrackAtRow(selectedRows[0]))
        return track->file.getFullPathName();

    return {};
}

// Delete prunes only while a playlist is shown; in any other view the key does nothing.
void BrowserPanel::deleteKeyPressed(int)
{
    if (isPlaylistShown())
        removeSelectedFromPlaylist();
}

bool BrowserPanel::keyPressed(const juce::KeyPress& key)
{
    // Keys other than Delete, and Delete outside a playlist, return false so they go on to other
    // listeners.
    if (!key.isKeyCode(juce::KeyPress::deleteKey) || !isPlaylistShown())
        return false;

    return removeSelectedFromPlaylist();
}

bool BrowserPanel::removeSelectedFromPlaylist()
{
    const auto files = getSelectedFiles();
    // Delete is consumed in a playlist even when nothing is selected.
    if (files.isEmpty())
        return true;

    library.removeFromPlaylist(library.selectedPlaylist, files);
    updateStatus();
    return true;
}

//==============================================================================
bool BrowserPanel::isInterestedInDragSource(const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();

    // Only drags that start from the table itself or one of its children are accepted, and only
    // while a playlist is shown in number order.
    return isPlaylistShown() && isSortedByNumber() && source != nullptr &&
           (source == &trackTable || trackTable.isParentOf(source));
}

bool BrowserPanel::isOverRows(juce::Point<int> positionInPanel) const
{
    const auto* viewport = trackTable.getViewport();
    // The point is mapped into the table's coordinates and tested against the viewport's bounds.
    return viewport != nullptr &&
           viewport->getBounds().contains(trackTable.getLocalPoint(this, positionInPanel));
}

void BrowserPanel::updateDropIndicator(const SourceDetails& details)
{
    // Outside the rows the indicator is set to -1, which hides it.
    const auto row = isOverRows(details.localPosition) ? insertionRowFor(details.localPosition) : -1;

    // The panel repaints only when the gap changes, not on every move of the drag.
    if (row != dropIndicatorRow)
    {
        dropIndicatorRow = row;
        repaint();
    }
}

void BrowserPanel::itemDragEnter(const SourceDetails& details)
{
    updateDropIndicator(details);
}

void BrowserPanel::itemDragMove(const SourceDetails& details)
{
    updateDropIndicator(details);
}

void BrowserPanel::itemDragExit(const SourceDetails&)
{
    dropIndicatorRow = -1;
    repaint();
}

void BrowserPanel::itemDropped(const SourceDetails& details)
{
    // The gap is taken before the indicator is cleared; the line is cleared on every drop,
    // including the ones refused below.
    const auto row = insertionRowFor(details.localPosition);
    dropIndicatorRow = -1;
    repaint();

    // Released over the toolbar, the search box or the status line: not a place in the list.
    if (!isOverRows(details.localPosition) || !isPlaylistShown() || !isSortedByNumber())
        return;

    // The files that move are the table's current selection, not the drag description, which
    // carries only the first selected file.
    const auto files = getSelectedFiles();
    if (files.isEmpty())
        return;

    // The gap is named by the row below it, which stands for an entry of the playlist's own order.
    const auto playlist = library.selectedPlaylist;
    const auto& entries = library.getPlaylists().getReference(playlist).files;
    // A gap with no track below it appends the files at the end of the playlist.
    int insertPosition = entries.size();

    if (const auto* track = library.getTrackAtRow(row))
    {
        for (int i = 0; i < entries.size(); ++i)
        {
            // When the playlist holds the same file more than once, the first entry gives the
            // position.
            if (TrackLibrary::isSameFile(entries.getReference(i), track->file))
            {
                insertPosition = i;
                break;
            }
        }
    }

    // The library tells the panel of the change, which rebuilds the table.
    library.insertIntoPlaylist(playlist, files, insertPosition);
}

void BrowserPanel::paintOverChildren(juce::Graphics& g)
{
    if (dropIndicatorRow < 0)
        return;

    // The list starts below the header and the table's outline; rows scroll under it.
    const auto* viewport = trackTable.getViewport();
    // The line is hidden when the gap's y is above the top of the list or below the table's
    // bottom, i.e. scrolled out of sight.
    const auto listTop = trackTable.getY() + (viewport != nullptr ? viewport->getY() : 0);
    const auto y = trackTable.getY() + trackTable.getRowPosition(dropIndicatorRow, true).getY();

    if (y < listTop || y > trackTable.getBottom())
        return;

    g.setColour(Theme::accent);
    // The line is drawn 2 px in from each side of the table and centred on the gap's y.
    g.fillRect((float)trackTable.getX() + 2.0f, (float)y - kDropLineThickness / 2.0f,
               (float)trackTable.getWidth() - 4.0f, kDropLineThickness);
}

//==============================================================================
juce::Array<juce::File> BrowserPanel::getSelectedFiles() const
{
    juce::Array<juce::File> files;
    const auto rows = trackTable.getSelectedRows();

    for (int r = 0; r < rows.getNumRanges(); ++r)
    {
        const auto range = rows.getRange(r);
        // Selected rows with no track add nothing, so the result can be shorter than the
        // selection.
        for (auto row = range.getStart(); row < range.getEnd(); ++row)
            if (const auto* track = library.getTrackAtRow(row))
                files.add(track->file);
    }

    return files;
}

int BrowserPanel::deckOfRow(int row) const
{
    const auto* track = library.getTrackAtRow(row);
    if (track == nullptr)
        return -1;

    // An empty deck path never matches. Deck A is checked first, so a file held by both decks
    // reports 0.
    for (int deck = 0; deck < kNumDecks; ++deck)
        if (deckFiles[(size_t)deck].getFullPathName().isNotEmpty() && deckFiles[(size_t)deck] == track->file)
            return deck;

    return -1;
}

int BrowserPanel::insertionRowFor(juce::Point<int> positionInPanel) const
{
    const auto inTable = trackTable.getLocalPoint(this, positionInPanel);

    // A point outside the table's width gives gap 0.
    if (!juce::isPositiveAndBelow(inTable.x, trackTable.getWidth()))
        return 0;

    // The index is clamped to 0 through the row count; with 12 rows a drop lands in a gap from 0
    // to 12.
    return juce::jlimit(0, library.getView().size(),
                        trackTable.getInsertionIndexForPosition(inTable.x, inTable.y));
}

void BrowserPanel::loadSelectedInto(int deck)
{
    // Only the first selected row is loaded, and only when the shell has set onLoadToDeck.
    if (const auto* track = library.getTrackAtRow(trackTable.getSelectedRow(0));
        track != nullptr && onLoadToDeck)
        onLoadToDeck(track->file, deck);
}

} // namespace mv
