#pragma once

#include "base/SafeFiles.h"

#include <juce_core/juce_core.h>

#include <fstream>

namespace mv::test
{

// What writers that died on the way leave beside the files they wrote, and a way to find what is
// still there. Header-only.

// A process id that no process has: above the largest the kernel hands out.
inline int processIdOfNoProcess()
{
    int largest = 4194304; // the kernel's upper bound of pid_max
    std::ifstream("/proc/sys/kernel/pid_max") >> largest;
    return largest + 1;
}

// A temporary file that a writer of `processId` left beside `target`, last written `ageSeconds` ago.
inline juce::File plantTemporaryFile(const juce::File& target, int processId, int ageSeconds,
                                     const juce::String& content = "<?xml version=\"1.0\"?><MARVOLT_LIB")
{
    const auto leftover = target.getSiblingFile(temporaryFileNameFor(target.getFileName(), processId, 7));
    leftover.replaceWithText(content);
    leftover.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::seconds(ageSeconds));
    return leftover;
}

// Every temporary file beside `target`, whoever made it.
inline juce::Array<juce::File> temporaryFilesBeside(const juce::File& target)
{
    return target.getParentDirectory().findChildFiles(juce::File::findFilesAndDirectories, false, "*.tmp");
}

} // namespace mv::test
