#pragma once

#include "midi/MidiController.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace mv
{

// The content of the "MIDI Setup" dialog: which inputs the controller listens to, every mappable
// action with its binding, learning and clearing, and a device list that follows devices being
// plugged in or out while the window is open. Message thread only.
class MidiSetupComponent : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = 100;
    static constexpr int kTicksPerDeviceCheck = 10;

    explicit MidiSetupComponent(MidiController& controller);
    ~MidiSetupComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height,
                          bool rowIsSelected) override;

    void timerCallback() override;

    // Reads the device list again, reopens the enabled inputs and rebuilds the toggles.
    void rescanDevices();

    // For the owner and tests.
    juce::ListBox& getActionList() noexcept { return actionList; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    const juce::OwnedArray<juce::ToggleButton>& getDeviceToggles() const noexcept { return deviceToggles; }
    bool isNoticeShown() const noexcept { return noticeLabel.isVisible(); }
    juce::TextButton& getLearnButton() noexcept { return learnButton; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::TextButton& getRescanButton() noexcept { return rescanButton; }

private:
    void rescanDevices(const juce::Array<juce::MidiDeviceInfo>& devices);
    void rebuildDeviceToggles(const juce::Array<juce::MidiDeviceInfo>& devices);
    void learnSelected();
    void clearSelected();
    void cancelLearn();
    void setStatus(const juce::String& text);
    const MidiController::ActionInfo* getSelectedAction() const;

    MidiController& controller;
    juce::Array<MidiController::ActionInfo> actions;
    juce::ListBox actionList{"midiActions"};
    juce::OwnedArray<juce::ToggleButton> deviceToggles;
    juce::Label headerLabel;
    juce::Label statusLabel;
    juce::Label noticeLabel;
    juce::TextButton learnButton{"Learn"};
    juce::TextButton clearButton{"Clear"};
    juce::TextButton cancelButton{"Cancel"};
    juce::TextButton rescanButton{"Rescan"};
    juce::String deviceSignature;
    int tickCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MidiSetupComponent)
};

} // namespace mv
