#include "analysis/DataFolder.h"

namespace mv
{

juce::File getDataFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (base.getFullPathName().isEmpty() || base.isRoot())
        return {};

    auto folder = base.getChildFile ("Marvolt");
    folder.createDirectory(); // failure shows up later as an unreadable or unwritable file
    return folder;
}

} // namespace mv
