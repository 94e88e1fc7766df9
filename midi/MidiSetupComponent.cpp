/*
 * Builds the MIDI setup panel: a header with a Rescan button, one toggle per available input (or a
 * notice when there are none), a list of every action from MidiController::getActions with its
 * current binding, and Learn, Clear and Cancel buttons beside a status line. Button clicks go
 * straight to the controller, and the controller's onChanged callback sets the status and repaints
 * the list. A 100 ms timer clears a stale learn prompt and, on every tenth tick, compares the
 * device-list signature and rescans when it has changed. The destructor cancels learning and
 * detaches the callback and the list model, so neither keeps pointing at a destroyed component.
 */
#include "midi/MidiSetupComponent.h"

#include "decks/Theme.h"

namespace mv
{

namespace
{

constexpr int kRowHeight = 20;
constexpr int kMargin = 10;
constexpr int kHeaderHeight = 20;
constexpr int kRescanWidth = 80;
constexpr int kToggleHeight = 20;
constexpr int kGapBelowDevices = 8;
constexpr int kBottomRowHeight = 28;
constexpr int kBottomButtonWidth = 80;
constexpr int kGapAboveBottomRow = 6;
constexpr int kBindingColumnWidth = 138;
constexpr int kBindingColumnRightMargin = 8;
constexpr int kNameLeft = 8;
// The binding column plus its right margin takes 138 + 8 = 146 px, so reserving 150 px ends the
// name text 4 px left of the binding text.
constexpr int kNameRightReserve = 150;
constexpr float kRowFontHeight = 12.0f;
constexpr float kNoticeFontHeight = 11.0f;

const char* const kPromptStatus = "Move a control on your MIDI device...";
// A prefix of kPromptStatus; timerCallback uses it to recognise that the status line still shows
// the learn prompt.
const char* const kPromptPrefix = "Move a control";
} // namespace

MidiSetupComponent::MidiSetupComponent(MidiController& controllerToEdit)
    : controller(controllerToEdit), actions(MidiController::getActions())
{
    headerLabel.setText("MIDI inputs", juce::dontSendNotification);
    headerLabel.setColour(juce::Label::textColourId, Theme::textBright);
    addAndMakeVisible(headerLabel);

    rescanButton.setTooltip("Re-scan for MIDI devices and re-open enabled ones");
    rescanButton.onClick = [this] { rescanDevices(); };
    addAndMakeVisible(rescanButton);

    // The literal holds UTF-8 bytes beyond ASCII, so it is wrapped in CharPointer_UTF8 to be read
    // as UTF-8.
    noticeLabel.setText(juce::String(juce::CharPointer_UTF8(
                            "No MIDI inputs found \xe2\x80\x94 connect a controller and press Rescan.")),
                        juce::dontSendNotification);
    noticeLabel.setColour(juce::Label::textColourId, Theme::textDim);
    noticeLabel.setFont(juce::Font(kNoticeFontHeight));
    // Added hidden; rebuildDeviceToggles shows it only when the device list is empty.
    addChildComponent(noticeLabel);
    // This also stores deviceSignature, so the timer's first device check compares against this
    // listing.
    rebuildDeviceToggles(controller.getAvailableDevices());

    actionList.setModel(this);
    actionList.setRowHeight(kRowHeight);
    actionList.setColour(juce::ListBox::backgroundColourId, Theme::fieldBackground);
    addAndMakeVisible(actionList);

    learnButton.setTooltip("Bind the selected action to the next MIDI message received");
    learnButton.onClick = [this] { learnSelected(); };
    clearButton.onClick = [this] { clearSelected(); };
    cancelButton.onClick = [this] { cancelLearn(); };
    addAndMakeVisible(learnButton);
    addAndMakeVisible(clearButton);
    addAndMakeVisible(cancelButton);

    statusLabel.setColour(juce::Label::textColourId, Theme::accent);
    addAndMakeVisible(statusLabel);

    // The controller calls this on the message thread after a learn completes and after a clear.
    controller.onChanged = [this]
    {
        setStatus("Mapped.");
        actionList.repaint();
    };

    startTimer(kTimerIntervalMs);
}

MidiSetupComponent::~MidiSetupComponent()
{
    // Closing the window always ends a pending learn.
    controller.cancelLearn();
    // The lambda captures this, so it must not outlive the component.
    controller.onChanged = nullptr;
    actionList.setModel(nullptr);
}

// Replaces every toggle with a new set for the given listing; clearing the OwnedArray deletes the
// old buttons. Each click handler captures its own toggle, which deviceToggles owns, and a copy of
// the device identifier.
void MidiSetupComponent::rebuildDeviceToggles(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    deviceSignature = MidiController::getDeviceListSignature(devices);
    deviceToggles.clear();

    for (const auto& device : devices)
    {
        auto* toggle = deviceToggles.add(std::make_unique<juce::ToggleButton>(device.name));
        toggle->setToggleState(controller.isDeviceEnabled(device.identifier), juce::dontSendNotification);
        const auto identifier = device.identifier;
        toggle->onClick = [this, toggle, identifier]
        { controller.setDeviceEnabled(identifier, toggle->getToggleState()); };
        addAndMakeVisible(toggle);
    }

    noticeLabel.setVisible(deviceToggles.isEmpty());

    // The number of toggle rows changes the layout, so the bounds are recomputed here.
    resized();
}

void MidiSetupComponent::rescanDevices()
{
    // The public overload lists the devices once and passes that listing on.
    rescanDevices(controller.getAvailableDevices());
}

void MidiSetupComponent::rescanDevices(const juce::Array<juce::MidiDeviceInfo>& devices)
{
    // Inputs are reopened against the same listing the toggles are built from, so the two agree.
    controller.openEnabledInputs(devices);
    rebuildDeviceToggles(devices);
    setStatus("Devices rescanned.");
}

const MidiController::ActionInfo* MidiSetupComponent::getSelectedAction() const
{
    const int row = actionList.getSelectedRow();
    // getSelectedRow gives a negative value when nothing is selected; isPositiveAndBelow rejects
    // it and any row past the end, and nullptr is returned.
    return juce::isPositiveAndBelow(row, actions.size()) ? &actions.getReference(row) : nullptr;
}

void MidiSetupComponent::learnSelected()
{
    // With no row selected the click does nothing and the status stays unchanged.
    if (const auto* info = getSelectedAction())
    {
        controller.startLearn(info->action);
        setStatus(kPromptStatus);
    }
}

void MidiSetupComponent::clearSelected()
{
    if (const auto* info = getSelectedAction())
        controller.clearBinding(info->action);
}

void MidiSetupComponent::cancelLearn()
{
    controller.cancelLearn();
    setStatus({});
}

void MidiSetupComponent::setStatus(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
}

void MidiSetupComponent::timerCallback()
{
    // A learn target of type none means no learn is pending. The status is cleared only while it
    // still shows the prompt, so other messages such as "Devices rescanned." stay.
    if (controller.getLearnTarget().type == MidiController::ActionType::none &&
        statusLabel.getText().startsWith(kPromptPrefix))
        setStatus({});

    // At 100 ms per tick and 10 ticks, the device list is checked about once a second.
    if (++tickCount < kTicksPerDeviceCheck)
        return;

    tickCount = 0;
    // One listing serves both the comparison and the rescan.
    if (const auto devices = controller.getAvailableDevices();
        MidiController::getDeviceListSignature(devices) != deviceSignature)
        rescanDevices(devices);
}

int MidiSetupComponent::getNumRows()
{
    return actions.size();
}

void MidiSetupComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // Guards against rows outside the action array.
    if (!juce::isPositiveAndBelow(row, actions.size()))
        return;

    juce::Colour textColour = Theme::textDim;

    // Selected rows get an accent tint and bright text; unselected odd rows get a faint stripe.
    if (selected)
    {
        g.fillAll(Theme::accent.withAlpha((juce::uint8)0x38));
        textColour = Theme::textBright;
    }
    else if (row % 2 == 1)
    {
        g.fillAll(Theme::white.withAlpha((juce::uint8)0x08));
    }

    const auto& info = actions.getReference(row);
    g.setFont(juce::Font(kRowFontHeight, juce::Font::plain));
    g.setColour(textColour);
    g.drawText(info.name, kNameLeft, 0, width - kNameRightReserve, height, juce::Justification::centredLeft,
               true);

    const auto binding = controller.describeBinding(info.action);
    // For a 400 px row the column spans x = 400 - 138 - 8 = 254 to 392.
    const juce::Rectangle<int> bindingArea(width - kBindingColumnWidth - kBindingColumnRightMargin, 0,
                                           kBindingColumnWidth, height);

    // An empty description means the action is unbound, and a dimmed dash is drawn instead.
    if (binding.isNotEmpty())
    {
        g.setColour(Theme::accent);
        g.drawText(binding, bindingArea, juce::Justification::centredRight, false);
    }
    else
    {
        g.setColour(Theme::textDim.withAlpha((juce::uint8)0x66));
        g.drawText("-", bindingArea, juce::Justification::centredRight, false);
    }
}

void MidiSetupComponent::paint(juce::Graphics& g)
{
    g.fillAll(Theme::windowBackground);
}

void MidiSetupComponent::resized()
{
    // Lays out from the top down: header, device rows, gap. The bottom row is taken next, then the
    // gap above it, and the list gets whatever height is left.
    auto area = getLocalBounds().reduced(kMargin);

    auto header = area.removeFromTop(kHeaderHeight);
    rescanButton.setBounds(header.removeFromRight(kRescanWidth).reduced(1));
    headerLabel.setBounds(header);

    // With no devices, the notice takes the height of one toggle row.
    if (deviceToggles.isEmpty())
        noticeLabel.setBounds(area.removeFromTop(kToggleHeight));
    else
        for (auto* toggle : deviceToggles)
            toggle->setBounds(area.removeFromTop(kToggleHeight));

    area.removeFromTop(kGapBelowDevices);

    auto bottom = area.removeFromBottom(kBottomRowHeight);
    // The three buttons each take 80 px from the left; the status label fills the rest of the row.
    learnButton.setBounds(bottom.removeFromLeft(kBottomButtonWidth).reduced(2));
    clearButton.setBounds(bottom.removeFromLeft(kBottomButtonWidth).reduced(2));
    cancelButton.setBounds(bottom.removeFromLeft(kBottomButtonWidth).reduced(2));
    statusLabel.setBounds(bottom.reduced(4, 0));

    area.removeFromBottom(kGapAboveBottomRow);
    actionList.setBounds(area);
}

} // namespace mv
