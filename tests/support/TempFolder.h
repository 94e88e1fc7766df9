#pragma once

#include <juce_core/juce_core.h>

namespace mv::test
{

// A fresh folder under the system temporary directory, deleted with everything in it when the
// fixture goes away. Tests never touch the user's real data folder.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    const juce::File& getFolder() const noexcept { return folder; }
    juce::File getChildFile(const juce::String& relativePath) const
    {
        return folder.getChildFile(relativePath);
    }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE(TempFolder)
};

} // namespace mv::test
