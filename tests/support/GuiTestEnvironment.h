#pragma once

#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace mv::test
{

// The framework's message thread and desktop for a test program whose tests build components.
// HOME and XDG_CONFIG_HOME point at a temporary folder first, so nothing a component reads or
// writes reaches the user's data folder. Register it once per program with
// ::testing::AddGlobalTestEnvironment (new mv::test::GuiEnvironment).
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<TempFolder> home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

} // namespace mv::test
