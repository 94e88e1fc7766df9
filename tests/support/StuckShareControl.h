#pragma once

#include "StuckShare.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace mv::test
{

// A folder that stands in for a network share or USB disk that stops answering: while it is
// stuck, a stat, open, read, listing or statfs of a path under it does not return until
// release(). Works in this test program (every test program wraps its own file-system calls)
// and, through environment(), in a program the test starts. The share answers again when the
// object goes away.
class StuckShareControl
{
public:
    // The share is the folder `share`; the switch file lives beside it.
    explicit StuckShareControl(const juce::File& shareFolder)
        : share(shareFolder), switchFile(shareFolder.getSiblingFile(shareFolder.getFileName() + ".stuck"))
    {
        share.createDirectory();
        stuckShareConfigure(share.getFullPathName().toRawUTF8(), switchFile.getFullPathName().toRawUTF8());
    }

    ~StuckShareControl()
    {
        release();
        // Calls still on their way out find no share set up.
        stuckShareConfigure(nullptr, nullptr);
    }

    const juce::File& folder() const noexcept { return share; }

    // From now on the kinds of call named ("stat", "open", "read", "list" for a folder's listing,
    // "statfs" for free space and the like, separated by blanks; those five when empty) get stuck
    // for paths under the share. "sync" (fsync and fdatasync of a file opened under the share) and
    // "write" (write and pwrite to a file opened under the share) must be named.
    void stick(const juce::String& kinds = {}) { switchFile.replaceWithText(kinds); }
    void release() { switchFile.deleteFile(); }

    // Calls of this program stuck right now.
    static int stuckCalls() { return stuckShareStuckCalls(); }

    // Waits until at least `count` calls of this program are stuck.
    static bool waitForStuckCalls(int count, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stuckCalls() < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // What a program started by the test needs in its environment to see the same share: the
    // library preloaded (after the sanitizers' run-time, which must come first) and its set-up.
    juce::StringPairArray environment() const
    {
        juce::StringPairArray env;
        env.set("LD_PRELOAD", MARVOLT_STUCK_SHARE_LIBRARY);
        env.set("MARVOLT_STUCK_SHARE", share.getFullPathName());
        env.set("MARVOLT_STUCK_SHARE_SWITCH", switchFile.getFullPathName());
        const auto* asan = std::getenv("ASAN_OPTIONS");
        env.set("ASAN_OPTIONS", juce::String(asan != nullptr ? asan : "") +
                                    (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0");
        return env;
    }

private:
    const juce::File share, switchFile;

    JUCE_DECLARE_NON_COPYABLE(StuckShareControl)
};

} // namespace mv::test
