#include "base/KeptOriginal.h"

namespace mv
{

namespace
{
// The error of a write that could not keep the file as it was read.
const char* const kOriginalNotKept = "a copy of the file as it was read could not be kept";
} // namespace

juce::File freeSiblingNamedNow(const juce::File& file, const char* what)
{
    const auto stamp = juce::Time::getCurrentTime().formatted("%Y%m%d-%H%M%S");
    return file.getParentDirectory().getNonexistentChildFile(file.getFileName() + what + stamp, {}, false);
}

void KeptOriginal::keepBeforeSaving(const juce::File& file)
{
    copy = freeSiblingNamedNow(file, ".original-");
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
