#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// What kind of thing sits at a path, told without opening it. Writing a file safely is in
// base/SafeFiles.h.

// A regular file: not a named pipe, a device, a socket or a folder, any of which can block the
// first read for ever (a pipe without a writer) or never end. A symbolic link counts as what it
// points to.
bool isRegularFile(const juce::File& file);

// The path of the folder the file lies in: where work on the file reads, and so the place a disk
// that stops answering holds up. Touches no disk.
juce::String folderPathOf(const juce::File& file);

} // namespace mv
