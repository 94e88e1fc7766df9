// Points the whole test program's data folder at a temporary home before any test runs, so no
// test can ever read or write the user's real ~/.config/Marvolt. The data folder follows
// $XDG_CONFIG_HOME and the framework's own lookups follow $HOME, so both move.

#include "analysis/DataFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace
{
class IsolatedDataFolder : public ::testing::Environment
{
public:
    IsolatedDataFolder()
    {
        // Set before any test can compute a path; the folder itself is made in SetUp, so that
        // merely listing the tests leaves nothing behind. The process id keeps parallel test
        // processes apart.
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("marvolt-home-" + juce::String((int)::getpid()));
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }

    void SetUp() override
    {
        ASSERT_TRUE(home.createDirectory());
        ASSERT_TRUE(mv::getDataFolder().isAChildOf(home)) << "the data folder escaped the test home";
    }

    void TearDown() override { home.deleteRecursively(); }

private:
    juce::File home;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new IsolatedDataFolder());
} // namespace
