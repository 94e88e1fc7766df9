#pragma once

#include "SpawnedProcess.h"

#include <gtest/gtest.h>

#include <memory>

namespace mv::test
{

// An X server (Xvfb) of a test's own on a display number nobody else uses, so that what the test
// does to it (keyboard layouts, input events, windows) reaches no other test. Stopped, by its
// process id, when the object goes.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer();

    // Starts the server with a screen of the given size; its log goes to logFile.
    ::testing::AssertionResult start(int screenWidth, int screenHeight, const juce::File& logFile);
    void stop();

    // ":<number>" while the server runs.
    const juce::String& getDisplayName() const noexcept { return displayName; }

    // Whether no X server on this machine uses the display number, nor its abstract socket.
    static bool isDisplayFree(int number);

private:
    std::unique_ptr<SpawnedProcess> server;
    int displayNumberPipe = -1;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE(PrivateXServer)
};

} // namespace mv::test
