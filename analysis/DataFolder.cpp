/*
 * Resolves the per-user base folder, preferring an absolute XDG_CONFIG_HOME on Linux, and returns
 * the program's folder inside it after trying to create it.
 */
#include "analysis/DataFolder.h"

namespace mv
{

static juce::File getApplicationDataFolder()
{
#if JUCE_LINUX
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath(configHome))
        return juce::File(configHome);
#endif
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

juce::File getDataFolder()
{
    const auto base = getApplicationDataFolder();
    // An empty or root base yields an empty File instead of a folder at the root.
    if (base.getFullPathName().isEmpty() || base.isRoot())
        return {};

    auto folder = base.getChildFile("Marvolt");
    folder.createDirectory(); // failure shows up later as an unreadable or unwritable file
    return folder;
}

} // namespace mv
