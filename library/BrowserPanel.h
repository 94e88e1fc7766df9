#pragma once

#include "library/LibraryTree.h"
#include "library/TrackLibrary.h"
#include "library/TrackTableHeaderLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace mv
{

// The lower part of the main window: the toolbar with the search box, the analysis progress, the
// status line, the library tree and the track table. The table shows the library's view row by
// row; it is where tracks are selected, loaded, grid-locked, dragged to a deck or a playlist, and
// where the shown playlist is reordered and pruned. Message thread only.
class BrowserPanel : public juce::Component, public juce::DragAndDropTarget, public juce::TableListBoxModel
{
public:
    // Table column ids; the library sorts by the same numbers.
    static constexpr int kNumberColumn = 1;
    static constexpr int kLockColumn = 2;
    static constexpr int kTitleColumn = 3;
    static constexpr int kArtistColumn = 4;
    static constexpr int kBpmColumn = 5;
    static constexpr int kKeyColumn = 6;
    static constexpr int kTimeColumn = 7;

    static constexpr int kRowHeight = 21;
    static constexpr int kNumDecks = 2;

    explicit BrowserPanel(TrackLibrary& library);
    ~BrowserPanel() override;

    // Asks the shell to load a file into deck 0 (A) or 1 (B).
    std::function<void(const juce::File&, int deck)> onLoadToDeck;
    std::function<void()> onAnalyseLibrary;
    std::function<void()> onCancelAnalysis;
    std::function<void()> onAudioSettings;
    std::function<void()> onMidiSetup;
    std::function<void()> onToggleRecording;
    std::function<void()> onToggleFullScreen;
    // Told after the lock column toggled a track's grid lock.
    std::function<void(const juce::File&, bool locked)> onGridLockChanged;

private:
    TrackLibrary& library;

public:
    LibraryTree libraryTree;

    // The keys and files of the tracks on deck A and deck B; the shell writes them and then
    // repaints the table.
    std::array<MusicalKey, kNumDecks> deckKeys{};
    std::array<juce::File, kNumDecks> deckFiles;

    // The gap a drag from the table would drop into; -1 = none.
    int dropIndicatorRow = -1;

private:
    // Declared before the table, so it outlives the header that draws with it.
    TrackTableHeaderLook headerLook;

    // The table would take Backspace for Delete; only Delete prunes a playlist, and Backspace is
    // left to the search box. Declared before the table, which holds on to it.
    struct IgnoreBackspace final : juce::KeyListener
    {
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            return key.isKeyCode(juce::KeyPress::backspaceKey);
        }
    } ignoreBackspace;

public:
    juce::TableListBox trackTable{"tracks"};
    juce::TextButton browseButton{"Browse..."};
    juce::TextButton allButton{"All"};
    juce::TextButton loadAButton{"Load A"};
    juce::TextButton loadBButton{"Load B"};
    juce::TextButton analyseButton{"Analyse"};
    juce::TextButton stopButton{"Stop"};
    juce::TextButton clearPlayedButton{"Clear Played"};
    juce::TextButton audioButton{"Audio..."};
    juce::TextButton midiButton{"MIDI..."};
    juce::TextButton fullScreenButton{"Full Screen"};
    juce::TextButton recordButton{"Record"};
    juce::TextEditor searchBox;
    // The program's status line: the panel's own texts and the shell's messages, latest wins.
    juce::Label statusLabel;
    double analysisProgress = 0.0;
    juce::ProgressBar progressBar{analysisProgress};

    //==============================================================================
    // Toolbar, status and progress (BrowserPanel.cpp)

    // Shows an analysis report: the bar and Stop while running, the progress or the summary, and
    // how many files are not answering (stuck on a dead share, or waiting for one).
    void setAnalysisProgress(int done, int total, int failed, bool running, const juce::String& currentName,
                             int notAnswering = 0);
    // Writes the list line: what is shown and how many rows.
    void updateStatus();
    void libraryChanged();
    void treeSelectionChanged();
    void searchTextChanged();

    // The status texts, as the panel writes them.
    static juce::String listLine(const TrackLibrary& library);
    static juce::String analysisText(int done, int total, int failed, bool running,
                                     const juce::String& currentName, int notAnswering = 0);

    void paint(juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    // The track table (BrowserPanelTable.cpp)

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height,
                   bool rowIsSelected) override;
    void cellClicked(int row, int columnId, const juce::MouseEvent& e) override;
    void cellDoubleClicked(int row, int columnId, const juce::MouseEvent& e) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& selectedRows) override;
    // The table consumes Delete while it has the keyboard focus; it acts as the panel's Delete.
    void deleteKeyPressed(int lastRowSelected) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    void paintOverChildren(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;

    // The files of the selected rows, in row order.
    juce::Array<juce::File> getSelectedFiles() const;
    // 0 or 1 when that deck holds the row's file (deck A first), else -1.
    int deckOfRow(int row) const;
    // The gap before which a drop at this point of the panel lands; the row count names the end.
    int insertionRowFor(juce::Point<int> positionInPanel) const;
    // The point lies over the table's rows (or the empty space below them), where a drop lands.
    bool isOverRows(juce::Point<int> positionInPanel) const;
    void loadSelectedInto(int deck);
    // What the folder dialog chose: scanned with its subfolders; an empty file does nothing.
    void handleChosenFolder(const juce::File& folder);

    // Brings the table up to the library's view. The selection follows the tracks, not the row
    // numbers, so a sort, a search or a refresh keeps the same tracks selected.
    void updateTable();

private:
    void chooseFolder();
    void updateDropIndicator(const SourceDetails& details);
    bool removeSelectedFromPlaylist();
    bool isSortedByNumber() const;
    bool isPlaylistShown() const;

    std::unique_ptr<juce::FileChooser> folderChooser;

    // The record index of each row as the table last showed it, so that a changed view can take
    // the selection along.
    std::vector<int> shownView;
    // Set by an analysis report, taken by the next library refresh (see libraryChanged).
    bool keepStatusThroughRefresh = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BrowserPanel)
};

} // namespace mv
