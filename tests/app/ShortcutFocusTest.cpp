// The main window's keyboard as the window system delivers it: clicks and keys go through the
// window's peer, so the framework moves the focus and routes each key along the focused
// component's parents exactly as it does for real input.

#include "app/MainComponent.h"
#include "app/MarvoltApplication.h"
#include "support/OfflineRender.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{

using mv::DeckCommand;
using MainWindow = MarvoltApplication::MainWindow;

constexpr int kTitleColumnX = 54 + 22 + 40; // past "#" and the lock column
constexpr int kTreeTextX = 30;              // on an item's text, past its open button

void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

class ShortcutFocus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr)
            << "needs an X display (run under xvfb-run)";
        window = std::make_unique<MainWindow>("Marvolt");
        main = dynamic_cast<MainComponent*>(window->getContentComponent());
        ASSERT_NE(main, nullptr);

        auto& library = main->getLibrary();
        for (auto* name : {"Alpha", "Bravo", "Charlie"})
            library.updateTrack(temp.getChildFile(juce::String(name) + ".wav"), 120.0, 180.0, {}, false);
        library.refresh();

        // The window system gives the new window the keyboard focus in its own time.
        for (int i = 0; i < 40 && !main->hasKeyboardFocus(false); ++i)
            pumpMessages();
        ASSERT_TRUE(main->hasKeyboardFocus(false)) << "the window never got the keyboard focus";
    }

    void TearDown() override
    {
        window.reset();
        pumpMessages();
    }

    mv::BrowserPanel& browser() { return *main->getBrowserPanel(); }
    juce::TreeView& tree() { return browser().libraryTree.treeView; }

    // A left click at a point of the component, as the window system reports one. Each click is
    // a second after the last, so two never make a double-click.
    void click(juce::Component& component, juce::Point<int> local)
    {
        auto& peer = *window->getPeer();
        const auto position = window->getLocalPoint(&component, local).toFloat();
        clickTime += 1000;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position,
                              juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                              juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, clickTime);
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                              juce::MouseInputSource::defaultPressure,
                              juce::MouseInputSource::defaultOrientation, clickTime + 50);
    }

    void click(juce::Component& component) { click(component, component.getLocalBounds().getCentre()); }

    void clickTableRow(int row)
    {
        // In the title column, clear of the lock column that a click toggles.
        auto& table = browser().trackTable;
        const auto rowArea = table.getRowPosition(row, true);
        click(table, {rowArea.getX() + kTitleColumnX, rowArea.getCentreY()});
    }

    void clickTreeRow(int row)
    {
        auto* item = tree().getItemOnRow(row);
        ASSERT_NE(item, nullptr);
        const auto area = item->getItemPosition(true);
        click(tree(), {area.getX() + kTreeTextX, area.getY() + item->getItemHeight() / 2});
    }

    bool press(const juce::KeyPress& key) { return window->getPeer()->handleKeyPress(key); }

    std::vector<DeckCommand> takeCommands(int deck)
    {
        return mv::test::takeUiCommands(main->getEngine().controls[(size_t)deck]);
    }

    bool focusIsIn(const juce::Component& component) const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && (focused == &component || component.isParentOf(focused));
    }

    mv::test::TempFolder temp;
    std::unique_ptr<MainWindow> window;
    MainComponent* main = nullptr;
    juce::int64 clickTime = juce::Time::currentTimeMillis();
};

TEST_F(ShortcutFocus, DeckAndCrossfaderKeysReachTheDecksAfterAClickOnTheTableOrTheTree)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    auto& crossfader = main->getEngine().crossfader;

    for (const bool onTree : {false, true})
    {
        SCOPED_TRACE(onTree ? "tree" : "table");
        browser().trackTable.selectRow(1);

        if (onTree)
            clickTreeRow(0);
        else
            clickTableRow(1);
        ASSERT_TRUE(focusIsIn(onTree ? (juce::Component&)tree() : browser().trackTable));

        auto* treeSelection = tree().getSelectedItem(0);
        takeCommands(0);

        crossfader.store(0.5f);
        EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::endKey)));
        EXPECT_FLOAT_EQ(crossfader.load(), 1.0f);
        EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::leftKey)));
        EXPECT_FLOAT_EQ(crossfader.load(), 0.95f);
        EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::homeKey)));
        EXPECT_FLOAT_EQ(crossfader.load(), 0.0f);
        EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::rightKey)));
        EXPECT_FLOAT_EQ(crossfader.load(), 0.05f);

        // Neither the table nor the tree moved for those keys.
        EXPECT_EQ(browser().trackTable.getSelectedRow(), 1);
        EXPECT_EQ(tree().getSelectedItem(0), treeSelection);

        EXPECT_TRUE(press(juce::KeyPress('w', {}, 'w')));
        EXPECT_TRUE(press(juce::KeyPress('!', shift, '!')));
        const auto commands = takeCommands(0);
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].kind, DeckCommand::play);
        EXPECT_EQ(commands[1].kind, DeckCommand::clearHotCue);
        EXPECT_EQ(commands[1].index, 0);
    }
}

TEST_F(ShortcutFocus, TheTableAndTheTreeKeepTheirUpAndDownKeysAndTheTableItsDeleteKey)
{
    auto& library = main->getLibrary();
    const int playlist = library.createPlaylist("Warm-up");
    library.addToPlaylist(playlist, {temp.getChildFile("Alpha.wav"), temp.getChildFile("Bravo.wav")});
    library.selectPlaylist(playlist);
    pumpMessages();

    clickTableRow(0);
    ASSERT_TRUE(focusIsIn(browser().trackTable));
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(browser().trackTable.getSelectedRow(), 1);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(library.getPlaylists()[playlist].files.size(), 1);

    clickTreeRow(0);
    ASSERT_TRUE(focusIsIn(tree()));
    auto* before = tree().getSelectedItem(0);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_NE(tree().getSelectedItem(0), before);
}

TEST_F(ShortcutFocus, TheSearchBoxTypesEveryKeyAndAClickElsewhereGivesTheKeysBack)
{
    auto& search = browser().searchBox;
    auto& crossfader = main->getEngine().crossfader;
    takeCommands(0);
    takeCommands(1);

    click(search);
    ASSERT_TRUE(search.hasKeyboardFocus(true));
    crossfader.store(0.5f);
    for (const auto* typed : {"w", "o", "1", "0"})
        EXPECT_TRUE(press(juce::KeyPress(typed[0], {}, (juce::juce_wchar)typed[0])));
    press(juce::KeyPress(juce::KeyPress::endKey));

    EXPECT_EQ(search.getText(), "wo10");
    EXPECT_TRUE(takeCommands(0).empty());
    EXPECT_TRUE(takeCommands(1).empty());
    EXPECT_FLOAT_EQ(crossfader.load(), 0.5f);

    // A click on a control that has no keys of its own: the focus goes back to the shortcuts, so
    // Return cannot press the control again either.
    auto* keyLock = main->getDeckPanel(0)->findChildWithID("keyLock");
    ASSERT_NE(keyLock, nullptr);
    click(*keyLock);
    EXPECT_TRUE(main->hasKeyboardFocus(false));
    EXPECT_TRUE(press(juce::KeyPress('w', {}, 'w')));
    EXPECT_EQ(takeCommands(0).size(), 1u);
    EXPECT_EQ(search.getText(), "wo10");

    click(browser().allButton);
    EXPECT_TRUE(main->hasKeyboardFocus(false));
}

} // namespace
