#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// The program's own folder under the user's application-data folder ("Marvolt"), created with
// any missing parents. Returns an empty File when the application-data folder cannot be found,
// so callers never fall back to a folder at the file system root.
//
// On Linux the application-data folder is $XDG_CONFIG_HOME when that holds an absolute path
// (the XDG base-directory rule, which the framework's lookup ignores), else the framework's
// userApplicationDataDirectory (~/.config). Tests point XDG_CONFIG_HOME at a temporary folder.
juce::File getDataFolder();

} // namespace mv
