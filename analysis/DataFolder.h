#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// The program's own folder under the user's application-data folder ("Marvolt"), created with
// any missing parents. Returns an empty File when the application-data folder cannot be found,
// so callers never fall back to a folder at the file system root. On Linux the base is
// $XDG_CONFIG_HOME or ~/.config, which is also how tests point it at a temporary folder.
juce::File getDataFolder();

} // namespace mv
