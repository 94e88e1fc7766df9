#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// One running copy of the program per data folder: each copy writes library.xml and midimap.xml
// whole, so two copies would throw away each other's changes. The copy that starts first holds an
// advisory lock on a file in the data folder; the kernel lets go of it when that process ends,
// however it ends, so a crash never leaves a stale lock behind. Copies with data folders of their
// own (other users, tests) never meet, and a lock in a folder that other users share (the
// framework's, in /var/tmp) plays no part.
class InstanceLock
{
public:
    enum class State
    {
        acquired,   // this copy is the one that runs
        heldByCopy, // another copy runs with this data folder
        unavailable // no data folder, or one where no lock can be taken
    };

    static constexpr const char* kLockFileName = "instance.lock";

    // Takes the lock without waiting.
    explicit InstanceLock(const juce::File& dataFolder);
    // Lets go of the lock, unless holdUntilProcessEnds() was called.
    ~InstanceLock();

    // The lock outlives this object and is let go of by the kernel when the process ends: writes
    // to the data folder left to finish on their own after the exit's bound (a slow disk) still
    // run under it, so a copy started meanwhile cannot write over them.
    void holdUntilProcessEnds() noexcept { fd = -1; }

    State getState() const noexcept { return state; }

    // Why the lock could not be taken, in plain words; empty unless unavailable.
    const juce::String& getProblem() const noexcept { return problem; }

    // The name of the channel on which the copy holding the lock hears of later starts
    // (InstanceChannel): the same for every start with this data folder, and different for any
    // other data folder. Empty when the lock file could not be opened.
    const juce::String& getChannelName() const noexcept { return channelName; }

private:
    State state = State::unavailable;
    juce::String problem, channelName;
    int fd = -1;

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
};

} // namespace mv
