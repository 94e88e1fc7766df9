/*
 * Tests the MIDI setup window against the shared fixture's controller, whose device list each test
 * sets by hand. Each test opens the window and drives its buttons, action list and device toggles
 * directly. It runs the message loop so that posted learns and saves complete, then checks the
 * controller, the status text or the pixels a list row paints. The timer is ticked by calling its
 * callback, so rescans and prompt clearing happen at exact tick counts rather than in real time.
 */
#include "MidiTestFixture.h"

#include "decks/Theme.h"
#include "midi/MidiSetupComponent.h"
#include "support/ComponentSnapshot.h"

namespace mv::test
{
namespace
{

// Painted under each row before the row is drawn, so that row shading can be compared against a
// known colour.
const juce::Colour kListBackground{0xff10141a};

juce::MidiDeviceInfo device(const juce::String& name, const juce::String& identifier)
{
    return {name, identifier};
}

// The setup window on a controller whose device list the test controls, sized as the dialog.
class MidiSetupTest : public MidiControllerTest
{
protected:
    juce::Array<juce::MidiDeviceInfo> devices;
    std::unique_ptr<MidiSetupComponent> window;

    void SetUp() override
    {
        MidiControllerTest::SetUp();
        // The controller takes its inputs from this lambda, so a test changes the list by
        // assigning devices before opening the window or ticking.
        controller->listDevices = [this] { return devices; };
    }

    void TearDown() override
    {
        // The window is built on the controller, so it is destroyed before the fixture tears the
        // controller down.
        window.reset();
        MidiControllerTest::TearDown();
    }

    void open()
    {
        window = std::make_unique<MidiSetupComponent>(*controller);
        window->setSize(460, 520);
    }

    void tick(int times)
    {
        // Calls the callback through the Timer base, without waiting for any real timer.
        for (int i = 0; i < times; ++i)
            static_cast<juce::Timer&>(*window).timerCallback();
    }

    juce::Image paintRow(int row, bool selected)
    {
        // A 440x20 row, which is the list width inside the 460-pixel window's 10-pixel margins.
        juce::Image image(juce::Image::RGB, 440, 20, true);
        juce::Graphics g(image);
        g.fillAll(kListBackground);
        window->paintListBoxItem(row, g, 440, 20, selected);
        return image;
    }

    juce::StringArray toggleTexts() const
    {
        juce::StringArray texts;
        for (auto* toggle : window->getDeviceToggles())
            texts.add(toggle->getButtonText() + (toggle->getToggleState() ? " [x]" : " [ ]"));
        return texts;
    }
};

TEST_F(MidiSetupTest, ShowsOneTogglePerInputTickedWhenEnabledAndTheNoticeOnlyWithoutInputs)
{
    devices = {device("Pad One", "id-1"), device("Mixer Two", "id-2")};
    // Enabled before the window opens, so its toggle starts ticked.
    controller->setDeviceEnabled("id-2", true);

    open();
    EXPECT_EQ(toggleTexts(), juce::StringArray({"Pad One [ ]", "Mixer Two [x]"}));
    EXPECT_FALSE(window->isNoticeShown());
    EXPECT_EQ(window->getDeviceToggles()[1]->getBounds(), juce::Rectangle<int>(10, 50, 440, 20));

    // Switching a toggle enables the input and saves the map.
    window->getDeviceToggles()[0]->triggerClick();
    runMessageLoop();
    EXPECT_TRUE(controller->isDeviceEnabled("id-1"));
    // The save happens in the background, so this waits until the file holds the id or the save
    // timeout runs out.
    EXPECT_TRUE(mapFileOnceItHolds("id-1").contains("id-1"));
    EXPECT_TRUE(window->getStatusText().isEmpty());

    devices.clear();
    // A fresh window on an empty list shows no toggles and shows the notice instead.
    open();
    EXPECT_TRUE(window->getDeviceToggles().isEmpty());
    EXPECT_TRUE(window->isNoticeShown());
}

TEST_F(MidiSetupTest, TheTimerNoticesDevicesComingAndGoingOnceASecond)
{
    devices = {device("Pad One", "id-1")};
    open();

    devices.clear();
    // One tick short of a device check, the toggles still show the old list.
    tick(MidiSetupComponent::kTicksPerDeviceCheck - 1);
    EXPECT_EQ(window->getDeviceToggles().size(), 1);

    // The checking tick rebuilds the toggles from the now empty list and reports the rescan.
    tick(1);
    EXPECT_TRUE(window->getDeviceToggles().isEmpty());
    EXPECT_TRUE(window->isNoticeShown());
    EXPECT_EQ(window->getStatusText(), "Devices rescanned.");

    devices = {device("Pad One", "id-1"), device("Pad Two", "id-3")};
    tick(MidiSetupComponent::kTicksPerDeviceCheck);
    EXPECT_EQ(toggleTexts(), juce::StringArray({"Pad One [ ]", "Pad Two [ ]"}));
    EXPECT_FALSE(window->isNoticeShown());
}

TEST_F(MidiSetupTest, LearnBindsTheSelectedRowToTheNextMessageAndCancelEndsIt)
{
    open();

    // Nothing selected: nothing happens.
    window->getLearnButton().triggerClick();
    runMessageLoop();
    // With no row selected, Learn sets no target and shows no prompt.
    EXPECT_EQ(controller->getLearnTarget().type, MidiController::ActionType::none);
    EXPECT_TRUE(window->getStatusText().isEmpty());

    window->getActionList().selectRow(0);
    window->getLearnButton().triggerClick();
    runMessageLoop();
    EXPECT_EQ(window->getStatusText(), "Move a control on your MIDI device...");

    // A CC 20 on channel 3 completes the learn; running the loop lets the posted completion update
    // the status.
    sendCc(3, 20, 127);
    runMessageLoop();
    EXPECT_EQ(window->getStatusText(), "Mapped.");
    EXPECT_EQ(controller->describeBinding(MidiController::getActions()[0].action), "CC 20 (ch 3)");

    // The bound row draws its binding in the accent colour at the right.
    const auto bound = paintRow(0, false);
    bool accentFound = false;
    // Scans the binding column, from 146 to 8 pixels left of the row's right edge, for any pixel
    // within 1 of the accent colour.
    for (int x = 440 - 146; x < 440 - 8 && !accentFound; ++x)
        for (int y = 0; y < 20 && !accentFound; ++y)
            accentFound = coloursNear(bound.getPixelAt(x, y), Theme::accent, 1);
    EXPECT_TRUE(accentFound);

    // Learn, then Cancel: the next message is performed, not learned.
    window->getActionList().selectRow(1);
    window->getLearnButton().triggerClick();
    runMessageLoop();
    // Cancel comes before any message, so the CC 21 below is performed rather than learned, and
    // action 1 stays unbound.
    window->getCancelButton().triggerClick();
    runMessageLoop();
    EXPECT_TRUE(window->getStatusText().isEmpty());
    sendCc(3, 21, 127);
    EXPECT_TRUE(controller->describeBinding(MidiController::getActions()[1].action).isEmpty());
}

TEST_F(MidiSetupTest, ClearRemovesTheBindingAndClosingTheWindowEndsAPendingLearn)
{
    open();
    window->getActionList().selectRow(0);
    window->getLearnButton().triggerClick();
    runMessageLoop();
    sendCc(1, 7, 127);
    runMessageLoop();
    ASSERT_FALSE(controller->describeBinding(MidiController::getActions()[0].action).isEmpty());

    window->getClearButton().triggerClick();
    runMessageLoop();
    EXPECT_TRUE(controller->describeBinding(MidiController::getActions()[0].action).isEmpty());
    // Clearing sets the same status as a completed learn.
    EXPECT_EQ(window->getStatusText(), "Mapped.");

    window->getLearnButton().triggerClick();
    runMessageLoop();
    ASSERT_NE(controller->getLearnTarget().type, MidiController::ActionType::none);
    // Destroying the window with a learn pending ends the learn and leaves onChanged empty.
    window.reset();
    EXPECT_EQ(controller->getLearnTarget().type, MidiController::ActionType::none);
    EXPECT_FALSE(controller->onChanged);
}

TEST_F(MidiSetupTest, ThePromptGoesOnceNoLearnIsPending)
{
    open();
    window->getActionList().selectRow(2);
    window->getLearnButton().triggerClick();
    runMessageLoop();
    // A tick while the learn is pending keeps the prompt.
    tick(1);
    EXPECT_EQ(window->getStatusText(), "Move a control on your MIDI device...");

    // The learn is ended on the controller rather than through the window; the next tick notices
    // and clears the prompt.
    controller->cancelLearn();
    tick(1);
    EXPECT_TRUE(window->getStatusText().isEmpty());
}

TEST_F(MidiSetupTest, RowsAreShadedByParityAndSelection)
{
    open();
    // Samples a single pixel at x 300, y 2 of a painted row.
    const auto at = [](const juce::Image& image) { return image.getPixelAt(300, 2); };

    // An unselected even row leaves the background as it is, an odd row lays white at alpha 0x08
    // over it, and a selected row lays accent at alpha 0x38.
    EXPECT_TRUE(coloursNear(at(paintRow(0, false)), kListBackground, 1));
    EXPECT_TRUE(coloursNear(at(paintRow(1, false)),
                            kListBackground.overlaidWith(Theme::white.withAlpha((juce::uint8)0x08)), 1));
    EXPECT_TRUE(coloursNear(at(paintRow(2, true)),
                            kListBackground.overlaidWith(Theme::accent.withAlpha((juce::uint8)0x38)), 1));
    // Row 78, though selected, is expected to leave the background untouched.
    EXPECT_TRUE(coloursNear(at(paintRow(78, true)), kListBackground, 1));
}

} // namespace
} // namespace mv::test
