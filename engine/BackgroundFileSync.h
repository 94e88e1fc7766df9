#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <thread>

namespace mv
{

// Takes what has been written to a file down to the disk (fdatasync) on a thread of its own, so
// that the thread writing the file never waits for the disk: a USB stick may take a second to
// sync, a share that stops answering for ever. The writer asks for a sync and looks back later
// to see whether it has ended.
class BackgroundFileSync
{
public:
    // How long the destructor waits for a sync still running; a thread stuck in the disk after that
    // is left to end on its own and closes its descriptor then.
    static constexpr int kStopWaitMs = 1000;

    // Opens a descriptor of its own on the file, which must exist; isOpen() tells whether it could.
    BackgroundFileSync(const juce::File& file, const juce::String& threadName);
    ~BackgroundFileSync();

    bool isOpen() const noexcept;

    // Not the audio thread (it takes a lock): starts a sync of everything the system has been
    // given for the file so far. False, starting nothing, while the last one is still running or
    // when there is no descriptor.
    bool request();

    // Every sync requested has ended.
    bool isIdle() const noexcept;

    // A sync ended with an error: the disk did not take the data.
    bool hasFailed() const noexcept;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(BackgroundFileSync)
};

} // namespace mv
