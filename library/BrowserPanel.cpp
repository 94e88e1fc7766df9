// The browser panel's frame: construction, the toolbar, the search box, the status line and the
// analysis progress, the layout and background, the folder chooser, and the hooks that keep the
// table, the tree and the status line in step with the library.

#include "library/BrowserPanel.h"

#include "decks/PanelBackground.h"
#include "decks/Theme.h"

#include <utility>

namespace mv
{

namespace
{
// Text colour of the record button while it is toggled on (textColourOnId in the constructor).
const juce::Colour kRecordTextOn{0xffff4d4d};
// Alpha values, out of 255, laid over theme colours for the header's highlight, the table's
// outline and the search box's outline.
constexpr juce::uint8 kHeaderHighlightAlpha = 0x30;
constexpr juce::uint8 kTableOutlineAlpha = 20;
constexpr juce::uint8 kSearchOutlineAlpha = 26;
constexpr float kStatusFontHeight = 11.0f;

// Layout, in pixels.
constexpr int kPanelMargin = 8;
// Every toolbar control sits in a slot of this height, which placeInSlot shrinks by kSlotInset on
// each side.
constexpr int kToolbarHeight = 26;
constexpr int kSlotInset = 1;
// Fixed slot widths: resized places browse through clear played from the left, record through
// audio from the right, and gives the search box part of what lies between.
constexpr int kBrowseWidth = 86;
constexpr int kAllWidth = 48;
constexpr int kLoadWidth = 64;
constexpr int kAnalyseWidth = 72;
constexpr int kStopWidth = 56;
constexpr int kClearPlayedWidth = 92;
constexpr int kRecordWidth = 92;
constexpr int kFullScreenWidth = 92;
constexpr int kMidiWidth = 76;
constexpr int kAudioWidth = 80;
// The search box starts kSearchGap after the left group and takes the width left minus
// kSearchSlack, held within kMinSearchWidth ... kMaxSearchWidth.
constexpr int kSearchGap = 6;
constexpr int kSearchSlack = 8;
constexpr int kMinSearchWidth = 80;
constexpr int kMaxSearchWidth = 220;
constexpr int kGapBelowToolbar = 4;
// Rows below the toolbar, top to bottom: the progress bar (only while shown), the status line,
// then the tree beside the table.
constexpr int kProgressHeight = 14;
constexpr int kGapBelowProgress = 3;
constexpr int kStatusHeight = 16;
constexpr int kGapBelowStatus = 2;
constexpr int kTreeWidth = 150;
constexpr int kGapBesideTree = 4;

// One column of the track table, in the order of the arguments addColumn takes.
struct ColumnLayout
{
    int id;
    const char* title;
    int width, minimum, maximum; // maximum -1 = none
    bool sortable;
};

// The table's columns, left to right. The lock column is pinned at 22 px and is the only one that
// cannot be sorted; Title and Artist may grow without limit.
const ColumnLayout kColumns[] = {
    {BrowserPanel::kNumberColumn, "#", 54, 44, 70, true},
    {BrowserPanel::kLockColumn, "", 22, 22, 22, false},
    {BrowserPanel::kTitleColumn, "Title", 320, 120, -1, true},
    {BrowserPanel::kArtistColumn, "Artist", 200, 100, -1, true},
    {BrowserPanel::kBpmColumn, "BPM", 84, 64, 110, true},
    {BrowserPanel::kKeyColumn, "Key", 80, 60, 110, true},
    {BrowserPanel::kTimeColumn, "Time", 70, 50, 90, true},
};

// Leaves kSlotInset px free on each side, so neighbouring controls show a 2 px gap between them.
void placeInSlot(juce::Component& c, juce::Rectangle<int> slot)
{
    c.setBounds(slot.reduced(kSlotInset));
}

juce::String tracksText(int count)
{
    return juce::String(count) + (count == 1 ? " track" : " tracks");
}
} // namespace

BrowserPanel::BrowserPanel(TrackLibrary& libraryToShow) : library(libraryToShow), libraryTree(libraryToShow)
{
    auto& header = trackTable.getHeader();
    for (const auto& column : kColumns)
    {
        // Starts from the framework's default flags and clears only the sortable bit for columns
        // marked not sortable.
        int flags = juce::TableHeaderComponent::defaultFlags;
        if (!column.sortable)
            flags &= ~juce::TableHeaderComponent::sortable;
        header.addColumn(column.title, column.id, column.width, column.minimum, column.maximum, flags);
    }
    header.setSortColumnId(kTitleColumn, true);
    // The columns share the table's width, so that at the smallest window every column stays in
    // view without a sideways scroll bar covering a row.
    header.setStretchToFitActive(true);
    header.setColour(juce::TableHeaderComponent::backgroundColourId, Theme::controlBody);
    header.setColour(juce::TableHeaderComponent::textColourId, Theme::textDim);
    header.setColour(juce::TableHeaderComponent::outlineColourId, Theme::white.withAlpha(kTableOutlineAlpha));
    header.setColour(juce::TableHeaderComponent::highlightColourId,
                     Theme::accent.withAlpha(kHeaderHighlightAlpha));
    header.setLookAndFeel(&headerLook);

    trackTable.setModel(this);
    trackTable.setRowHeight(kRowHeight);
    trackTable.setMultipleSelectionEnabled(true);
    trackTable.setColour(juce::ListBox::backgroundColourId, Theme::fieldBackground);
    trackTable.setColour(juce::ListBox::outlineColourId, Theme::white.withAlpha(kTableOutlineAlpha));
    trackTable.setOutlineThickness(1);
    trackTable.addKeyListener(&ignoreBackspace);
    addAndMakeVisible(trackTable);

    const auto setUp = [this](juce::TextButton& button, const char* tooltip, std::function<void()> action)
    {
        button.setTooltip(tooltip);
        button.onClick = std::move(action);
        addAndMakeVisible(button);
    };
    // The buttons' lambdas read the owner's hooks when clicked, not when built, so the owner may
    // set them after construction; a hook left empty makes the click do nothing.
    const auto callIfSet = [](const std::function<void()>& callback)
    {
        if (callback)
            callback();
    };

    setUp(browseButton, "Choose a folder of music (scanned recursively)", [this] { chooseFolder(); });
    setUp(loadAButton, "Load the selected track into deck A", [this] { loadSelectedInto(0); });
    setUp(loadBButton, "Load the selected track into deck B", [this] { loadSelectedInto(1); });
    setUp(allButton, "Show every track in the collection, not just the selected folder",
          [this]
          {
              // An empty File shows the whole collection; listLine then names the list Track
              // Collection.
              library.showFolder(juce::File());
              updateStatus(); // the user asked for the list: its line replaces an analysis text
          });
    setUp(audioButton, "Choose the audio device / outputs (4 outs enable PFL)",
          [this, callIfSet] { callIfSet(onAudioSettings); });
    setUp(midiButton, "MIDI devices and controller mapping (learn)",
          [this, callIfSet] { callIfSet(onMidiSetup); });
    setUp(fullScreenButton, "Toggle full screen  (F11, Esc to exit)",
          [this, callIfSet] { callIfSet(onToggleFullScreen); });
    recordButton.setColour(juce::TextButton::textColourOnId, kRecordTextOn);
    setUp(recordButton, "Record the master output to a WAV  (Ctrl+R)",
          [this, callIfSet] { callIfSet(onToggleRecording); });
    setUp(clearPlayedButton, "Clear the played markers (start of a new set)",
          [this]
          {
              // The message is set after clearPlayed, so it stands even if clearing reports a
              // library change before returning; a later change replaces it with the list line.
              library.clearPlayed();
              statusLabel.setText("Played markers cleared", juce::dontSendNotification);
          });
    setUp(analyseButton, "Analyse every track in the current list (click again to re-analyse)",
          [this, callIfSet] { callIfSet(onAnalyseLibrary); });
    setUp(stopButton, "Stop the running analysis", [this, callIfSet] { callIfSet(onCancelAnalysis); });
    // Hidden until setAnalysisProgress reports a running analysis; until then resized gives it no
    // slot.
    stopButton.setVisible(false);

    progressBar.setPercentageDisplay(false);
    // Added hidden for the same reason; resized gives it a row only while it is visible.
    addChildComponent(progressBar);

    searchBox.setTextToShowWhenEmpty("Search title / artist...", Theme::textDim);
    searchBox.setColour(juce::TextEditor::backgroundColourId, Theme::fieldBackground);
    searchBox.setColour(juce::TextEditor::outlineColourId, Theme::white.withAlpha(kSearchOutlineAlpha));
    searchBox.onTextChange = [this] { searchTextChanged(); };
    addAndMakeVisible(searchBox);

    statusLabel.setColour(juce::Label::textColourId, Theme::textDim);
    statusLabel.setFont(juce::Font(kStatusFontHeight, juce::Font::plain));
    addAndMakeVisible(statusLabel);

    // The tree takes the files to drag from this panel's getSelectedFiles.
    libraryTree.getDraggedFiles = [this] { return getSelectedFiles(); };
    libraryTree.onSelectionChanged = [this] { treeSelectionChanged(); };
    addAndMakeVisible(libraryTree);

    // The library holds a single change hook; the destructor clears it so the library does not
    // call into a deleted panel.
    library.onChanged = [this] { libraryChanged(); };

    // Fills the table and status line once for the library as it is now, since no change has been
    // reported yet.
    updateTable();
    updateStatus();
}

BrowserPanel::~BrowserPanel()
{
    // The library outlives the panel.
    library.onChanged = nullptr;
}

//==============================================================================
juce::String BrowserPanel::listLine(const TrackLibrary& library)
{
    const auto rows = library.getView().size();

    // A playlist's line is its name and size, e.g. "Set - 0 tracks  (drag tracks here from the
    // collection)" when it is empty.
    if (library.isPlaylistSelected())
    {
        auto line =
            library.getPlaylists().getReference(library.selectedPlaylist).name + " - " + tracksText(rows);
        if (rows == 0)
            line << "  (drag tracks here from the collection)";
        return line;
    }

    // An empty folder path means the whole collection; otherwise the folder's display name from
    // TrackLibrary.
    const auto name = library.folder.getFullPathName().isEmpty()
                          ? juce::String("Track Collection")
                          : TrackLibrary::getFolderName(library.folder);
    return name + " - " + tracksText(rows);
}

// An empty result leaves the status line as it is. With done 3, total 10, failed 1, running, name
// "x" and 2 not answering: "Analysing 4/10 - x  (1 failed)  (2 files not answering, skipped until
// they answer)".
juce::String BrowserPanel::analysisText(int done, int total, int failed, bool running,
                                        const juce::String& currentName, int notAnswering)
{
    const bool one = notAnswering == 1;
    const auto note = notAnswering < 1
                          ? juce::String()
                          : "  (" + juce::String(notAnswering) + (one ? " file" : " files") +
                                " not answering, skipped until " + (one ? "it answers)" : "they answer)");

    // Files that do not answer may keep the analysis going once everything else is done.
    if (running && done < total)
    {
        // done + 1 numbers the file now being analysed, counting from 1.
        auto text = "Analysing " + juce::String(done + 1) + "/" + juce::String(total);
        if (currentName.isNotEmpty())
            text << " - " << currentName;
        if (failed > 0)
            text << "  (" << failed << " failed)";
        return text + note;
    }

    // Nothing was queued: empty text unless files are not answering, and then only that note.
    if (total < 1)
    {
        if (notAnswering < 1)
            return {};
        return juce::String(notAnswering) +
               (one ? " file is not answering; it is skipped until it answers"
                    : " files are not answering; they are skipped until they answer");
    }

    // Finished, or running with only unanswering files left: total 10 and failed 1 give "Analysed
    // 9 tracks, 1 failed" plus the note.
    auto text = "Analysed " + tracksText(total - failed);
    if (failed > 0)
        text << ", " << failed << " failed";
    return text + note;
}

void BrowserPanel::updateStatus()
{
    statusLabel.setText(listLine(library), juce::dontSendNotification);
}

void BrowserPanel::setAnalysisProgress(int done, int total, int failed, bool running,
                                       const juce::String& currentName, int notAnswering)
{
    // Fraction done, e.g. 3 of 12 gives 0.25; 0 when there is nothing to analyse, so there is no
    // division by zero.
    analysisProgress = total >= 1 ? (double)done / (double)total : 0.0;

    progressBar.setVisible(running);
    stopButton.setVisible(running);

    if (const auto text = analysisText(done, total, failed, running, currentName, notAnswering);
        text.isNotEmpty())
        statusLabel.setText(text, juce::dontSendNotification);

    // The refresh the shell makes after this report must not overwrite its text; resized gives the
    // progress bar and stop button their slots or takes them back.
    keepStatusThroughRefresh = true;
    resized();
}

void BrowserPanel::libraryChanged()
{
    updateTable();
    libraryTree.followLibrary();

    // The shell refreshes the library right after a progress report to bring the results into the
    // table: the report's text stands through that refresh. Any other change writes the list line.
    if (!std::exchange(keepStatusThroughRefresh, false))
        updateStatus();
}

void BrowserPanel::treeSelectionChanged()
{
    // A playlist shows in its own order, which is also the only order it can be rearranged in.
    if (isPlaylistShown() && !isSortedByNumber())
        trackTable.getHeader().setSortColumnId(kNumberColumn, true);

    updateTable();
    updateStatus();
}

void BrowserPanel::searchTextChanged()
{
    // The library filters its view by the text; updateTable then shows the filtered view.
    library.setSearchText(searchBox.getText());
    updateTable();
}

//==============================================================================
void BrowserPanel::chooseFolder()
{
    // Kept as a member so the dialog lives until its callback runs; a new choice replaces the
    // previous chooser. The last argument asks for the system's own dialog.
    folderChooser =
        std::make_unique<juce::FileChooser>("Choose a music folder", juce::File(), juce::String(), true);

    folderChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
        [safe = juce::Component::SafePointer<BrowserPanel>(this)](const juce::FileChooser& chooser)
        {
            if (safe != nullptr)
                safe->handleChosenFolder(chooser.getResult());
        });
}

void BrowserPanel::handleChosenFolder(const juce::File& folder)
{
    // A cancelled dialog gives no path. Whether the path is a folder is found by the scan, off
    // the message thread: the folder may lie on a share that has just stopped answering.
    if (folder.getFullPathName().isNotEmpty())
        library.scanFolder(folder, true);
}

//==============================================================================
void BrowserPanel::paint(juce::Graphics& g)
{
    fillPanelBackground(g, getLocalBounds());
    drawPanelOutline(g, getLocalBounds());
}

void BrowserPanel::resized()
{
    // The content area inside the margin, clamped at 0: a 10 px wide panel gives a width of 0, not
    // -6.
    juce::Rectangle<int> area(kPanelMargin, kPanelMargin, juce::jmax(0, getWidth() - 2 * kPanelMargin),
                              juce::jmax(0, getHeight() - 2 * kPanelMargin));

    auto toolbar = area.removeFromTop(kToolbarHeight);

    placeInSlot(browseButton, toolbar.removeFromLeft(kBrowseWidth));
    placeInSlot(allButton, toolbar.removeFromLeft(kAllWidth));
    placeInSlot(loadAButton, toolbar.removeFromLeft(kLoadWidth));
    placeInSlot(loadBButton, toolbar.removeFromLeft(kLoadWidth));
    placeInSlot(analyseButton, toolbar.removeFromLeft(kAnalyseWidth));
    // The stop button takes a slot only while it is visible, pushing clear played further right.
    if (stopButton.isVisible())
        placeInSlot(stopButton, toolbar.removeFromLeft(kStopWidth));
    placeInSlot(clearPlayedButton, toolbar.removeFromLeft(kClearPlayedWidth));

    placeInSlot(recordButton, toolbar.removeFromRight(kRecordWidth));
    placeInSlot(fullScreenButton, toolbar.removeFromRight(kFullScreenWidth));
    placeInSlot(midiButton, toolbar.removeFromRight(kMidiWidth));
    placeInSlot(audioButton, toolbar.removeFromRight(kAudioWidth));

    toolbar.removeFromLeft(kSearchGap);
    // Example: 300 px left gives jlimit(80, 220, 292) = 220; 60 px gives 80, though removeFromLeft
    // then hands over only the 60 px there are.
    const auto searchWidth =
        juce::jlimit(kMinSearchWidth, kMaxSearchWidth, toolbar.getWidth() - kSearchSlack);
    placeInSlot(searchBox, toolbar.removeFromLeft(searchWidth));

    area.removeFromTop(kGapBelowToolbar);

    // The progress row and its gap exist only while the bar is shown.
    if (progressBar.isVisible())
    {
        placeInSlot(progressBar, area.removeFromTop(kProgressHeight));
        area.removeFromTop(kGapBelowProgress);
    }

    statusLabel.setBounds(area.removeFromTop(kStatusHeight));
    area.removeFromTop(kGapBelowStatus);

    // The tree keeps a fixed width on the left; the table takes everything below the status line
    // to its right.
    libraryTree.setBounds(area.removeFromLeft(kTreeWidth));
    area.removeFromLeft(kGapBesideTree);
    trackTable.setBounds(area);
}

} // namespace mv
