#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// The few file-system calls the framework lacks: telling a regular file from what only looks like
// one, and replacing a file so that a crash or a power cut never leaves it torn.

// A regular file: not a named pipe, a device, a socket or a folder, any of which can block the
// first read for ever (a pipe without a writer) or never end. Looked up without opening the file.
bool isRegularFile(const juce::File& file);

// What replaceFileAtomically did; `error` is a short reason in plain words when it failed.
struct FileWriteResult
{
    bool ok = false;
    juce::String error;
};

// Writes the data to a temporary file beside `target` (its name followed by ".tmp"), flushes it to
// the disk, renames it over `target` and flushes the folder, so that `target` holds at every
// moment either its old or its new content. A failure leaves `target` byte for byte as it was and
// removes the temporary file. A temporary file left by a crash is simply written over next time.
FileWriteResult replaceFileAtomically(const juce::File& target, const void* data, size_t numBytes);

// The temporary file that replaceFileAtomically writes for `target`.
juce::File temporaryFileFor(const juce::File& target);

} // namespace mv
