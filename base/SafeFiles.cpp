#include "base/SafeFiles.h"

// The framework opens files without O_EXCL and cannot flush a folder, so the writer talks to the
// POSIX calls itself; the program is built for Linux only.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mv
{

namespace
{
// Content arrives in small pieces (numbers, attributes, column values): one system call each
// would cost more than the disk.
constexpr size_t kWriteBufferBytes = 16384;

// Each name found taken means another writer, or something else, is already there; this many in
// a row is no longer a coincidence.
constexpr int kTemporaryNameAttempts = 64;

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinksFollowed = 40;

constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kNewFileMode = 0666; // less the user's umask

const std::string kTemporarySuffix = ".tmp";

std::atomic<std::uint64_t> writeProgress{0};

void noteFlushReturned() noexcept
{
    writeProgress.fetch_add(1, std::memory_order_relaxed);
}

FileWriteResult failure(int error)
{
    return {false, describeErrno(error)};
}

juce::String fromPath(const std::string& path)
{
    return juce::String(juce::CharPointer_UTF8(path.c_str()));
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the chain of symbolic links that starts at `path` ends: the file a write replaces, which
// may not exist yet. The path is left as the links give it, not tidied, so that ".." in a link
// means what it means to the kernel (the parent of where the link's folder really is).
bool followLinks(std::string& path, int& error)
{
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed)
    {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
        {
            if (errno == ENOENT)
                return true;
            error = errno;
            return false;
        }

        if (!S_ISLNK(info.st_mode))
            return true;

        char text[PATH_MAX];
        const auto length = ::readlink(path.c_str(), text, sizeof(text));
        if (length < 0)
        {
            error = errno;
            return false;
        }
        if (length == 0 || (size_t)length >= sizeof(text))
        {
            error = length == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }

        const std::string linkText(text, (size_t)length);
        path = linkText.front() == '/' ? linkText : folderOf(path) + "/" + linkText;
    }

    error = ELOOP;
    return false;
}

// Buffers what the content writer writes and hands it to the descriptor; remembers the first
// error, after which every write fails.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream(int fileDescriptor) : fd(fileDescriptor), buffer(kWriteBufferBytes) {}

    bool write(const void* data, size_t numBytes) override
    {
        if (error != 0)
            return false;
        if (numBytes == 0)
            return true;

        const auto* bytes = static_cast<const char*>(data);
        if (used + numBytes > kWriteBufferBytes && !writeBuffered())
            return false;

        if (numBytes >= kWriteBufferBytes)
        {
            if (!writeAll(bytes, numBytes))
                return false;
        }
        else
        {
            std::memcpy(buffer.get() + used, bytes, numBytes);
            used += numBytes;
        }

        position += (juce::int64)numBytes;
        return true;
    }

    void flush() override { writeBuffered(); }

    bool writeBuffered()
    {
        if (error != 0)
            return false;
        const auto numBytes = used;
        used = 0;
        return writeAll(buffer.get(), numBytes);
    }

    // The file is written once from start to end.
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    int getError() const noexcept { return error; }

private:
    bool writeAll(const char* data, size_t numBytes)
    {
        while (numBytes > 0)
        {
            const auto written = ::write(fd, data, numBytes);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                error = errno;
                return false;
            }
            writeProgress.fetch_add((std::uint64_t)written, std::memory_order_relaxed);
            data += written;
            numBytes -= (size_t)written;
        }
        return true;
    }

    const int fd;
    juce::HeapBlock<char> buffer;
    size_t used = 0;
    juce::int64 position = 0;
    int error = 0;
};

// The temporary file until it has replaced the target: closed and removed on every other way out,
// also when the content writer throws.
class PendingTemporaryFile
{
public:
    PendingTemporaryFile(int fileDescriptor, std::string filePath)
        : fd(fileDescriptor), path(std::move(filePath))
    {
    }

    ~PendingTemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!renamed)
            ::unlink(path.c_str());
    }

    bool close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

    void markRenamed() noexcept { renamed = true; }

private:
    int fd;
    const std::string path;
    bool renamed = false;

    JUCE_DECLARE_NON_COPYABLE(PendingTemporaryFile)
};

juce::String nextTemporaryFileName(const juce::String& fileName)
{
    static std::atomic<juce::uint64> nextSerial{0};
    return temporaryFileNameFor(fileName, (int)::getpid(), nextSerial.fetch_add(1));
}

// A descriptor of a new, empty temporary file in `folder` and its path, or -1 and the reason.
int createTemporaryFile(const std::string& folder, const juce::String& fileName, mode_t mode,
                        const AtomicWriteOptions& options, std::string& path, int& error)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        const auto name =
            options.nameTemporaryFile ? options.nameTemporaryFile(fileName) : nextTemporaryFileName(fileName);
        path = folder + "/" + name.toStdString();

        // O_EXCL opens only what this call creates. Whatever is already at the name, another
        // writer's file, a pipe whose open would wait for ever for a reader, a symbolic link (even
        // one to nowhere), makes the call fail, and the next name is tried.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
        {
            error = errno;
            return -1;
        }
    }

    error = EEXIST;
    return -1;
}

bool isDecimal(const std::string& text)
{
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

// True for a name that temporaryFileNameFor makes for a process, with the process id it holds.
bool parseTemporaryFileName(const std::string& name, long long& processId)
{
    if (name.size() <= 1 + kTemporarySuffix.size() || name.front() != '.' ||
        name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(), kTemporarySuffix) != 0)
        return false;

    const auto inner = name.substr(1, name.size() - 1 - kTemporarySuffix.size());
    const auto dot = inner.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;

    const auto writer = inner.substr(dot + 1);
    const auto dash = writer.find('-');
    if (dash == std::string::npos || !isDecimal(writer.substr(0, dash)) ||
        !isDecimal(writer.substr(dash + 1)))
        return false;

    processId = std::stoll(writer.substr(0, dash));
    return processId > 0;
}

bool isRunningHere(long long processId)
{
    if (processId <= 0 || processId > INT_MAX)
        return false;
    return ::kill((pid_t)processId, 0) == 0 || errno == EPERM;
}

int sweepFolder(const std::string& folder, const std::string& fileName)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;

    const int dirFd = ::dirfd(dir);
    const auto now = std::time(nullptr);
    const auto user = ::geteuid();
    const auto earlierVersionsName = fileName + kTemporarySuffix;
    int removed = 0;

    while (const auto* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        long long writer = 0;
        if (name != earlierVersionsName && !parseTemporaryFileName(name, writer))
            continue;

        struct stat info;
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != user || now - info.st_mtime < kStaleTemporaryFileAgeSeconds)
            continue;

        // A writer of this machine that still runs may be stuck on a slow disk; its file is its own.
        if (writer != 0 && (writer == (long long)::getpid() || isRunningHere(writer)))
            continue;

        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
    }

    ::closedir(dir);
    return removed;
}

bool isFirstSweepOf(const std::string& folder)
{
    // Never destroyed: a writer on an abandoned thread may still come by at exit.
    struct Swept
    {
        std::mutex lock;
        std::set<std::string> folders;
    };
    static auto* swept = new Swept();

    const std::lock_guard<std::mutex> guard(swept->lock);
    return swept->folders.insert(folder).second;
}
} // namespace

juce::String temporaryFileNameFor(const juce::String& fileName, int processId, juce::uint64 serial)
{
    return "." + fileName + "." + juce::String(processId) + "-" + juce::String(serial) +
           juce::String(kTemporarySuffix.c_str());
}

FileWriteResult replaceFileAtomically(const juce::File& target, const ContentWriter& writeContent,
                                      const AtomicWriteOptions& options)
{
    if (target.getFullPathName().isEmpty())
        return {false, "no file name"};

    auto path = target.getFullPathName().toStdString();
    int error = 0;
    if (!followLinks(path, error))
        return failure(error);

    const auto folder = folderOf(path);
    const auto fileName = fromPath(nameOf(path));

    // The new file stays private until it has the permission bits of the one it replaces (which
    // may hold a play history its owner keeps private); a file made anew gets what the umask
    // allows.
    struct stat old;
    const bool replacesFile = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::string temporaryPath;
    const int fd = createTemporaryFile(folder, fileName, replacesFile ? kPrivateFileMode : kNewFileMode,
                                       options, temporaryPath, error);
    if (fd < 0)
        return error == EEXIST ? FileWriteResult{false, "every name tried for a temporary file was taken"}
                               : failure(error);

    PendingTemporaryFile temporary(fd, temporaryPath);

    // A file system without permissions (a FAT-formatted stick) has none to keep.
    if (replacesFile)
        ::fchmod(fd, old.st_mode & kPermissionBits);

    DescriptorOutputStream output(fd);
    if (!writeContent(output))
        return output.getError() != 0 ? failure(output.getError())
                                      : FileWriteResult{false, "the content could not be made"};

    if (!output.writeBuffered())
        return failure(output.getError());

    const int synced = ::fsync(fd);
    noteFlushReturned();
    if (synced != 0 || !temporary.close())
        return failure(errno);

    if (options.stillWanted && !options.stillWanted())
        return {false, "the content went out of date while it was written"};

    if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        return failure(errno);

    temporary.markRenamed();
    // The rename is durable only once the folder's entry is on the disk too.
    syncFolder(folder.c_str());

    if (options.leftoverSweep == AtomicWriteOptions::LeftoverSweep::afterEveryWrite || isFirstSweepOf(folder))
        sweepFolder(folder, nameOf(path));

    return {true, {}};
}

FileWriteResult replaceFileAtomically(const juce::File& target, const void* data, size_t numBytes)
{
    return replaceFileAtomically(target, [data, numBytes](juce::OutputStream& output)
                                 { return output.write(data, numBytes); });
}

int removeStaleTemporaryFiles(const juce::File& target)
{
    auto path = target.getFullPathName().toStdString();
    int error = 0;
    if (path.empty() || !followLinks(path, error))
        return 0;

    return sweepFolder(folderOf(path), nameOf(path));
}

juce::String describeErrno(int error)
{
    return juce::String(juce::CharPointer_UTF8(std::strerror(error)));
}

void syncFolder(const char* folderPath)
{
    const int fd = ::open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    noteFlushReturned();
    ::close(fd);
}

std::uint64_t getWriteProgressInProcess() noexcept
{
    return writeProgress.load(std::memory_order_relaxed);
}

} // namespace mv
