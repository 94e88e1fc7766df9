#include "support/TempFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Points the data folder at a temporary folder before any test computes a path, so nothing
// here reads or writes the user's real library or analysis cache. The data folder follows
// XDG_CONFIG_HOME and the framework's own lookups follow HOME, so both are redirected. Also makes this thread
// the message thread, which scans post their results to.
class LibraryTestEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        configHome = std::make_unique<mv::test::TempFolder>();
        const auto home = configHome->getFolder().getFullPathName();
        ::setenv("HOME", home.toRawUTF8(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").toRawUTF8(), 1);
        juce::MessageManager::getInstance();
    }

    void TearDown() override
    {
        juce::MessageManager::deleteInstance();
        juce::DeletedAtShutdown::deleteAll();
        configHome.reset();
    }

private:
    std::unique_ptr<mv::test::TempFolder> configHome;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new LibraryTestEnvironment);
} // namespace
