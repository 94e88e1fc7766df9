#include "support/TempFolder.h"

#include <unistd.h>

namespace mv::test
{

// Test programs run side by side under ctest -j, so the name carries the process id and a
// random part: getNonexistentChildFile alone lets two processes pick the same folder.
static juce::File makeUniqueFolder()
{
    const auto base = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (;;)
    {
        const auto name = "marvolt-test-" + juce::String((int)::getpid()) + "-" +
                          juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
        auto candidate = base.getChildFile(name);
        if (!candidate.exists() && candidate.createDirectory().wasOk())
            return candidate;
    }
}

TempFolder::TempFolder() : folder(makeUniqueFolder()) {}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

} // namespace mv::test
