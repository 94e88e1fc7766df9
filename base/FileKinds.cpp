/*
 * Tells regular files from other kinds by reading stat metadata, and derives a file's folder from
 * its path alone.
 */
#include "base/FileKinds.h"

#include <sys/stat.h>

namespace mv
{

bool isRegularFile(const juce::File& file)
{
    const auto& path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat info;
    // Unlike lstat, stat follows symbolic links; any stat failure, such as a missing path, counts
    // as not regular.
    return ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

juce::String folderPathOf(const juce::File& file)
{
    return file.getParentDirectory().getFullPathName();
}

} // namespace mv
