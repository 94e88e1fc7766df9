#include "base/KeptOriginal.h"

namespace mv
{

namespace
{
// The error of a write that could not keep the file as it was read.
const char* const kOriginalNotKept = "a copy of the file as it was read could not be kept";
} // namespace

void KeptOriginal::keepBeforeSaving(const juce::File& file)
{
    // Named after the time, and never an earlier copy's name: each may be the only one left of
    // something the user had.
    const auto stamp = juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
    copy = file.getParentDirectory().getNonexistentChildFile(file.getFileName() + ".original-" + stamp, {},
                                                             false);
    copyStillToMake = true;
}

void KeptOriginal::clear()
{
    copy = juce::File();
    copyStillToMake = false;
}

KeptOriginal::Outcome KeptOriginal::noteWriteResult(const FileWriteResult& result)
{
    if (result.ok)
    {
        copyStillToMake = false;
        return Outcome::written;
    }

    return result.error == kOriginalNotKept ? Outcome::originalNotKept : Outcome::failed;
}

FileWriteResult writeKeepingOriginal(const juce::File& file, const juce::File& copyToMake, const void* data,
                                     size_t numBytes)
{
    // Without the copy, this write would be the end of what could not be read.
    if (copyToMake != juce::File() && !copyToMake.exists() && file.existsAsFile() &&
        !file.copyFileTo(copyToMake))
        return FileWriteResult{false, kOriginalNotKept};

    file.getParentDirectory().createDirectory();
    return replaceFileAtomically(file, data, numBytes);
}

} // namespace mv
