#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace mv
{

// How a second start of the program reaches the instance that runs: the running instance listens
// on a local socket of the given name (InstanceLock's, so that it belongs to one data folder), a
// second start connects to it, and the running instance then calls `onAnotherStart` on the message
// thread. The socket lives in Linux's abstract namespace, so it leaves no file behind and goes
// with the process however that ends; only processes of the same user are heard. Elsewhere this
// does nothing.
class InstanceChannel
{
public:
    InstanceChannel(const juce::String& name, std::function<void()> onAnotherStart);
    ~InstanceChannel();

    bool isListening() const noexcept { return listenFd >= 0; }

    // Tells the instance listening under this name that the program was started again; false when
    // none is listening. Never waits.
    static bool notifyRunningInstance(const juce::String& name);

private:
    void acceptPending();

    std::function<void()> onAnotherStart;
    int listenFd = -1;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;
};

} // namespace mv
