// The browser rendered offscreen with the program's look, at the main window's reference size and
// at its smallest, with a collection like a DJ's. Set MARVOLT_SNAPSHOT_DIR to keep the pictures.

#include "BrowserTestSupport.h"
#include "app/MarvoltLookAndFeel.h"
#include "decks/Theme.h"

#include <cstdlib>

using namespace mv;
using namespace mv::test;

namespace
{
// Renders with MarvoltLookAndFeel as the default look and feel over 14 tracks and four playlists.
struct SnapshotFixture : BrowserFixture
{
    MarvoltLookAndFeel lookAndFeel;

    SnapshotFixture()
    {
        // Made the default before open() builds the panel, so every control draws with it.
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

        struct Row
        {
            const char* artist;
            const char* title;
            double bpm;
            double lengthSeconds;
            MusicalKey key;
        };
        // Some rows have a zero BPM, a zero length or a default key, so their cells draw dashes or
        // no pill.
        const Row rows[] = {
            {"Ane Brun", "Daring to Love (Extended Mix)", 122.0, 412.3, {9, true}},
            {"Bicep", "Glue", 130.02, 269.5, {7, true}},
            {"Charlotte de Witte", "Sgadi Li Mi", 134.0, 338.0, {1, true}},
            {"DJ Koze", "Pick Up", 117.51, 418.9, {2, false}},
            {"Floating Points", "Last Bloom", 124.0, 502.1, {4, true}},
            {"Four Tet", "Baby", 129.97, 355.0, {0, false}},
            {"Honey Dijon", "Not About You", 123.0, 0.0, {}},
            {"Jamie xx", "Gosh", 0.0, 294.6, {}},
            {"Kerri Chandler", "Rain", 121.0, 449.0, {5, true}},
            {"Laurent Garnier", "The Man With the Red Face", 126.0, 612.7, {10, false}},
            {"Moodymann", "Shades of Jae", 118.8, 377.2, {8, true}},
            {"Peggy Gou", "Starry Night", 124.0, 301.4, {11, true}},
            {"Ricardo Villalobos", "Dexter", 125.0, 3725.0, {3, false}},
            {"Solomun", "Kackvogel", 122.0, 431.0, {6, true}},
        };

        const auto now = juce::Time::currentTimeMillis();
        int i = 0;
        for (const auto& r : rows)
        {
            auto t = makeTrack(juce::String("/home/dj/Music/") + r.artist + " - " + r.title + ".flac",
                               r.title, r.artist, r.bpm, r.lengthSeconds, r.key);
            // Only every third track (i = 0, 3, 6, 9, 12) has a tag tempo equal to its BPM; the
            // rest have none.
            t.tagBpm = (i % 3 == 0) ? r.bpm : 0.0;
            // Tracks 1, 5, 9 and 13 are grid-locked, which gives the lock column something to
            // draw.
            t.gridLocked = i % 4 == 1;
            // Charlotte de Witte's and Four Tet's tracks were played 40 minutes before now, recent
            // enough to show as played.
            if (i == 2 || i == 5)
                t.lastPlayed = now - 40 * kMillisPerMinute;
            library->addTrack(t);
            ++i;
        }

        for (auto* name : {"Warm-up", "Peak Time", "Closing", "Sunday Afternoon Rooftop Selection"})
            library->createPlaylist(name);
    }

    ~SnapshotFixture()
    {
        // The panel goes first so that no component still uses the look and feel when this
        // fixture's member is destroyed and the default is cleared.
        panel.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void dressUp()
    {
        // Deck A holds Glue (track 1) and deck B holds Last Bloom (track 4). Their keys are set
        // along with the files, so badges and key outlines have something to match.
        panel->deckFiles[0] = library->getTracks().getReference(1).file;
        panel->deckKeys[0] = library->getTracks().getReference(1).key;
        panel->deckFiles[1] = library->getTracks().getReference(4).file;
        panel->deckKeys[1] = library->getTracks().getReference(4).key;
        selectRows({rowOf("Dexter")});
    }

    juce::Image snapshot(const juce::String& name)
    {
        // Renders the panel with its children at scale 1.
        auto image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);

        if (const auto* folder = std::getenv("MARVOLT_SNAPSHOT_DIR"))
        {
            const auto file = juce::File(folder).getChildFile(name + ".png");
            // The old file is removed first, because juce::FileOutputStream appends to a file that
            // already exists.
            file.deleteFile();
            juce::FileOutputStream stream(file);
            juce::PNGImageFormat().writeImageToStream(image, stream);
        }

        return image;
    }

    juce::Point<int> cellCentre(int row, int column) const
    {
        // getCellPosition takes the column before the row. Its table-relative centre is shifted by
        // the table's position into panel coordinates, the ones the snapshot uses.
        return panel->trackTable.getCellPosition(column, row, true).getCentre() +
               panel->trackTable.getPosition();
    }
};
} // namespace

TEST(BrowserSnapshot, ReferenceSizeShowsThemedTableBadgesAndTree)
{
    SnapshotFixture f;
    f.open(1300, 258);
    f.dressUp();
    const auto image = f.snapshot("browser-1300x258");

    // Panel background between the toolbar and the status line, left of the tree.
    const auto background = image.getPixelAt(4, 120);
    // Halfway down, the background gradient is near the even mix of its two end colours, within a
    // tolerance of 16.
    EXPECT_TRUE(coloursNear(background, Theme::panelTop.interpolatedWith(Theme::panelBottom, 0.5f), 16))
        << background.toDisplayString(true);

    // The tree's own dark field.
    const auto tree = f.panel->libraryTree.getBounds();
    EXPECT_TRUE(
        coloursNear(image.getPixelAt(tree.getX() + 4, tree.getBottom() - 30), juce::Colour(0xff10141a), 4));

    // Deck A's badge on Glue's row, deck B's on Last Bloom's.
    const auto badgeA = f.cellCentre(f.rowOf("Glue"), BrowserPanel::kNumberColumn);
    // The badge is sampled 4 px in from the number cell's left edge and 4 px below the row's
    // centre. The cell's left edge is the same for every row, so it is read from row 0.
    const auto numberCellLeft =
        f.panel->trackTable.getCellPosition(BrowserPanel::kNumberColumn, 0, true).getX() +
        f.panel->trackTable.getX();
    EXPECT_TRUE(coloursNear(image.getPixelAt(numberCellLeft + 4, badgeA.y + 4), Theme::accent, 12));
    const auto badgeB = f.cellCentre(f.rowOf("Last Bloom"), BrowserPanel::kNumberColumn);
    EXPECT_TRUE(
        coloursNear(image.getPixelAt(numberCellLeft + 4, badgeB.y + 4), juce::Colour(0xffff9a3c), 12));

    // The selected row is tinted with the accent over the table's field; an unselected even row is not.
    const auto timeCell =
        f.panel->trackTable.getCellPosition(BrowserPanel::kLockColumn, f.rowOf("Dexter"), true);
    const auto selectedTint = image.getPixelAt(f.panel->trackTable.getX() + timeCell.getX() + 2,
                                               f.panel->trackTable.getY() + timeCell.getY() + 2);
    // The tint is the accent at alpha 56 laid over the table field's colour, allowing a tolerance
    // of 6.
    EXPECT_TRUE(coloursNear(
        selectedTint, juce::Colour(0xff10141a).overlaidWith(Theme::accent.withAlpha((juce::uint8)56)), 6))
        << selectedTint.toDisplayString(true);
}

TEST(BrowserSnapshot, SmallestWindowKeepsEveryControlInside)
{
    SnapshotFixture f;
    f.open(980, 174);
    f.dressUp();
    // A running analysis makes Stop and the progress bar visible, the crowded case for the
    // toolbar.
    f.panel->setAnalysisProgress(3, 14, 0, true, "Glue");
    f.settle(300); // the bar moves towards a new value on its own timer
    f.snapshot("browser-980x174-analysing");

    // Hidden children are skipped. Every visible one must lie inside the 8 px margin and have a
    // non-zero size.
    for (auto* child : f.panel->getChildren())
    {
        if (!child->isVisible())
            continue;
        SCOPED_TRACE(child->getName() + " " + child->getBounds().toString());
        EXPECT_TRUE(f.panel->getLocalBounds().reduced(8).contains(child->getBounds()));
        EXPECT_GT(child->getWidth(), 0);
        EXPECT_GT(child->getHeight(), 0);
    }

    // Toolbar controls never overlap one another.
    juce::Array<juce::Component*> toolbar{
        &f.panel->browseButton,  &f.panel->allButton,  &f.panel->loadAButton,       &f.panel->loadBButton,
        &f.panel->analyseButton, &f.panel->stopButton, &f.panel->clearPlayedButton, &f.panel->searchBox,
        &f.panel->audioButton,   &f.panel->midiButton, &f.panel->fullScreenButton,  &f.panel->recordButton};
    // Every ordered pair is checked, so a collision is reported from both sides.
    for (auto* a : toolbar)
    {
        for (auto* b : toolbar)
        {
            if (a != b)
            {
                EXPECT_FALSE(a->getBounds().intersects(b->getBounds()))
                    << a->getName() << " / " << b->getName();
            }
        }
    }
}

TEST(BrowserSnapshot, PlaylistDropIndicatorIsAnAccentLineOnTheGap)
{
    SnapshotFixture f;
    f.open(1300, 258);
    // All 14 visible tracks go into Warm-up (playlist 0), and the tree is then rebuilt and Warm-up
    // selected.
    f.library->addToPlaylist(0, f.library->getVisibleFiles());
    f.panel->libraryTree.rebuildRoot();
    f.panel->libraryTree.treeView.getRootItem()->getSubItem(1)->getSubItem(0)->setSelected(true, true);
    f.settle();
    f.selectRows({4});

    const auto gapRow = 2;
    const auto row = f.panel->trackTable.getRowPosition(gapRow, true) + f.panel->trackTable.getPosition();
    // Entering 3 px below row 2's top edge places the indicator in the gap above row 2.
    f.panel->itemDragEnter({"x", &f.panel->trackTable, row.getPosition() + juce::Point<int>(200, 3)});
    ASSERT_EQ(f.panel->dropIndicatorRow, gapRow);
    const auto image = f.snapshot("browser-1300x258-playlist-drop");

    // Two pixels centred on the boundary between rows 1 and 2.
    for (auto y : {row.getY() - 1, row.getY()})
        EXPECT_TRUE(coloursNear(image.getPixelAt(row.getX() + 300, y), Theme::accent, 4))
            << image.getPixelAt(row.getX() + 300, y).toDisplayString(true);
    // One pixel beyond the line on either side is not accent-coloured even at a tolerance of 40,
    // so the line is exactly 2 px thick.
    for (auto y : {row.getY() - 2, row.getY() + 1})
        EXPECT_FALSE(coloursNear(image.getPixelAt(row.getX() + 300, y), Theme::accent, 40));
    // A drag over the table leaves the status line on the playlist's count.
    EXPECT_EQ(f.panel->statusLabel.getText(), "Warm-up - 14 tracks");

    // Leaving the table resets the indicator to -1, which means no gap.
    f.panel->itemDragExit({"x", &f.panel->trackTable, {}});
    EXPECT_EQ(f.panel->dropIndicatorRow, -1);
}
