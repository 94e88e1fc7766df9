#include "app/InstanceLock.h"

#include "base/SafeFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv
{

namespace
{
// O_NONBLOCK: something that only looks like the lock file (a named pipe) must not hold up the
// start; it is turned down below.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t kLockFileMode = 0644;
} // namespace

InstanceLock::InstanceLock(const juce::File& dataFolder)
{
    if (dataFolder.getFullPathName().isEmpty())
    {
        problem = "no data folder";
        return;
    }

    const auto lockFile = dataFolder.getChildFile(kLockFileName);
    const auto* path = lockFile.getFullPathName().toRawUTF8();

    // For writing where it can be: a lock on a network file system needs it. A lock file left by
    // another user of this data folder (root with the user's home) is still read, and its lock
    // counts just the same.
    fd = ::open(path, O_RDWR | O_CREAT | kOpenFlags, kLockFileMode);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(path, O_RDONLY | kOpenFlags);

    if (fd < 0)
    {
        problem = describeErrno(errno) + " (" + lockFile.getFullPathName() + ")";
        return;
    }

    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        problem = lockFile.getFullPathName() + " is not a regular file";
        ::close(fd);
        fd = -1;
        return;
    }

    // The file itself, not its path: every start that reaches this data folder, whichever way,
    // agrees on the name.
    channelName = "Marvolt-instance-" + juce::String::toHexString((juce::int64)info.st_dev) + "-" +
                  juce::String::toHexString((juce::int64)info.st_ino);

    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
    {
    }

    if (result == 0)
        state = State::acquired;
    else if (errno == EWOULDBLOCK)
        state = State::heldByCopy;
    else
        problem = describeErrno(errno) + " (" + lockFile.getFullPathName() + ")";
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace mv
