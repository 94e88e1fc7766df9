#include "base/SafeFiles.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mv
{

juce::File temporaryFileFor(const juce::File& target)
{
    return target.getSiblingFile(target.getFileName() + ".tmp");
}

#if !JUCE_WINDOWS

namespace
{
juce::String describeErrno(int error)
{
    return juce::String(juce::CharPointer_UTF8(std::strerror(error)));
}

FileWriteResult failure(int error, const juce::File& temporary)
{
    ::unlink(temporary.getFullPathName().toRawUTF8());
    return {false, describeErrno(error)};
}

bool writeAll(int fd, const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write(fd, data, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        numBytes -= (size_t)written;
    }
    return true;
}

// The rename is durable only once the folder's entry is on the disk too. Some file systems cannot
// sync a folder; the file itself is already safe there, so that is no failure.
void syncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

bool isRegularFile(const juce::File& file)
{
    const auto& path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    struct stat info;
    return ::stat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode);
}

FileWriteResult replaceFileAtomically(const juce::File& target, const void* data, size_t numBytes)
{
    if (target.getFullPathName().isEmpty())
        return {false, "no file name"};

    const auto temporary = temporaryFileFor(target);

    // O_NOFOLLOW: whatever sits under the temporary name is replaced, never written through.
    const int fd = ::open(temporary.getFullPathName().toRawUTF8(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
    {
        const int error = errno;
        // A leftover that cannot be opened (a link, a folder) is taken away and the write tried once more.
        if ((error == ELOOP || error == EISDIR) && temporary.deleteRecursively())
            return replaceFileAtomically(target, data, numBytes);
        return {false, describeErrno(error)};
    }

    if (!writeAll(fd, static_cast<const char*>(data), numBytes) || ::fsync(fd) != 0)
    {
        const int error = errno;
        ::close(fd);
        return failure(error, temporary);
    }

    if (::close(fd) != 0)
        return failure(errno, temporary);

    if (::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return failure(errno, temporary);

    syncFolder(target.getParentDirectory());
    return {true, {}};
}

#else

bool isRegularFile(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

FileWriteResult replaceFileAtomically(const juce::File& target, const void* data, size_t numBytes)
{
    const auto temporary = temporaryFileFor(target);
    {
        juce::FileOutputStream out(temporary);
        if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk() || !out.write(data, numBytes))
        {
            temporary.deleteFile();
            return {false, "the file could not be written"};
        }
        out.flush();
        if (out.getStatus().failed())
        {
            temporary.deleteFile();
            return {false, out.getStatus().getErrorMessage()};
        }
    }

    if (!temporary.replaceFileIn(target))
    {
        temporary.deleteFile();
        return {false, "the file could not be replaced"};
    }
    return {true, {}};
}

#endif

} // namespace mv
