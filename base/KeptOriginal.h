#pragma once

#include "base/SafeFiles.h"

#include <juce_core/juce_core.h>

namespace mv
{

// A file the program rewrites whole (library.xml, midimap.xml) that was read with parts this run
// could not take in. The first save that writes over it copies it aside first, as it was read, so
// that those parts survive; when the copy cannot be made, that save writes nothing.
class KeptOriginal
{
public:
    // On reading: `file` held parts that were dropped. Names the copy, a sibling
    // "<name>.original-<time>" that does not exist yet, which the next save makes.
    void keepBeforeSaving(const juce::File& file);

    // Before reading anew: nothing is to be kept.
    void clear();

    // The copy's name; empty when nothing had to be kept.
    const juce::File& getCopy() const noexcept { return copy; }

    // The copy the next write must make before it writes; empty when there is none still to make.
    juce::File getCopyToMake() const { return copyStillToMake ? copy : juce::File(); }

    enum class Outcome
    {
        written,
        originalNotKept, // the copy could not be made: the file is as it was
        failed
    };

    // Message thread: a save ended with this result; once one has been written, the copy is made.
    Outcome noteWriteResult(const FileWriteResult& result);

private:
    juce::File copy;
    bool copyStillToMake = false;
};

// A sibling of `file` that does not exist yet, named "<name><what><time>", so that no earlier copy
// is ever written over: each may be the only one left of something the user had.
juce::File freeSiblingNamedNow(const juce::File& file, const char* what);

// Any thread. Replaces `file` with the bytes (making its folder when it is missing), but first
// copies it to `copyToMake`, unless that is empty or already exists (an earlier write made it, and
// a later one must never copy over it what that one wrote). When the copy cannot be made the file
// is left as it is, and the result is one that KeptOriginal::noteWriteResult calls originalNotKept.
FileWriteResult writeKeepingOriginal(const juce::File& file, const juce::File& copyToMake, const void* data,
                                     size_t numBytes);

} // namespace mv
