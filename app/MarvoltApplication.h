#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MarvoltApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Marvolt"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }
};
