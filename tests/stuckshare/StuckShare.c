// A stand-in for a network share or USB disk that stops answering, as a hard-mounted share does:
// while the share is stuck, a stat, open or read of a path under its folder does not return until
// the share answers again.
//
// Built twice: as a library preloaded into the real program (LD_PRELOAD), where it is set up from
// the environment, and linked into test programs, which set it up with stuckShareConfigure. Either
// way the calls it wraps are interposed: they look at the path, and when it lies under the stuck
// folder they wait; every other call goes straight on to the C library.
//
// Environment of a preloaded program:
//   MARVOLT_STUCK_SHARE         the share's folder: calls for paths under it may get stuck;
//   MARVOLT_STUCK_SHARE_SWITCH  a file: while it exists the share is stuck. It may name the kinds of
//                               call that get stuck ("stat", "open", "read", "list", "statfs",
//                               separated by blanks); empty, it stands for those five, as a mount
//                               that stops answering stops all of them. "list" is a folder's
//                               listing (opendir, fdopendir, readdir, getdents64, scandir) and
//                               "statfs" a question about the file system (statfs, statvfs and
//                               their descriptor forms). "sync" (fsync and fdatasync of a file
//                               opened under the share: a disk slow to take what was written)
//                               gets stuck only when named, and so does "write" (write and
//                               pwrite to a file opened under the share: a share that stopped
//                               taking data).
// Removing the switch file lets every stuck call go on (within kPollMs).

#define _GNU_SOURCE

#include "StuckShare.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum
{
    kPollMs = 10,
    kMaxPath = 4096,
    kMaxTrackedFds = 65536,
    kStat = 1,
    kOpen = 2,
    kRead = 4,
    kSync = 8,
    kWrite = 16,
    kList = 32,
    kStatfs = 64,
    kAllKinds = kStat | kOpen | kRead | kList | kStatfs,
};

// The set-up. Read once from the environment; a test program may replace it at any time, so the
// two strings are swapped in whole behind one pointer.
struct Config
{
    char share[kMaxPath];
    size_t shareLength;
    char switchFile[kMaxPath];
};

static _Atomic(struct Config*) config = NULL;
static atomic_int configuredFromEnvironment = 0;
static atomic_int stuckCalls = 0;
// Descriptors opened for a path under the share; their reads, writes and syncs may get stuck.
static atomic_uchar sharedFds[kMaxTrackedFds];

// The C library's own function, looked up once.
#define NEXT(name)                                                                                           \
    ({                                                                                                       \
        static __typeof__(&name) real = NULL;                                                                \
        __typeof__(&name) found = __atomic_load_n(&real, __ATOMIC_ACQUIRE);                                  \
        if (found == NULL)                                                                                   \
        {                                                                                                    \
            found = (__typeof__(&name))dlsym(RTLD_NEXT, #name);                                              \
            __atomic_store_n(&real, found, __ATOMIC_RELEASE);                                                \
        }                                                                                                    \
        found;                                                                                               \
    })

// The switch is looked at with the system call itself, so it never meets these wrappers.
static int switchKinds(const char* switchFile)
{
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, switchFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;

    char text[256];
    const long length = syscall(SYS_read, fd, text, sizeof(text) - 1);
    syscall(SYS_close, fd);
    if (length <= 0)
        return kAllKinds;

    text[length] = 0;

    // Whole words: "stat" must not also match "statfs".
    static const struct
    {
        const char* name;
        int kind;
    } kNames[] = {{"stat", kStat},   {"open", kOpen}, {"read", kRead},    {"sync", kSync},
                  {"write", kWrite}, {"list", kList}, {"statfs", kStatfs}};
    int kinds = 0;
    char* rest = NULL;
    for (char* word = strtok_r(text, " \t\r\n", &rest); word != NULL; word = strtok_r(NULL, " \t\r\n", &rest))
        for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i)
            if (strcmp(word, kNames[i].name) == 0)
                kinds |= kNames[i].kind;
    return kinds != 0 ? kinds : kAllKinds;
}

// Set-ups come from a pool that is never freed or reused soon, so a call that is still looking
// at an older one never sees it change under it.
enum
{
    kConfigPoolSize = 256
};
static struct Config configPool[kConfigPoolSize];
static atomic_int nextConfig = 0;

static void setConfig(const char* share, const char* switchFile)
{
    struct Config* next = NULL;
    if (share != NULL && *share != 0 && switchFile != NULL && *switchFile != 0 && strlen(share) < kMaxPath &&
        strlen(switchFile) < kMaxPath)
    {
        next = &configPool[atomic_fetch_add(&nextConfig, 1) % kConfigPoolSize];
        strcpy(next->share, share);
        next->shareLength = strlen(share);
        while (next->shareLength > 1 && next->share[next->shareLength - 1] == '/')
            next->share[--next->shareLength] = 0;
        strcpy(next->switchFile, switchFile);
    }
    atomic_store(&config, next);
}

static struct Config* currentConfig(void)
{
    if (atomic_exchange(&configuredFromEnvironment, 1) == 0 && atomic_load(&config) == NULL)
        setConfig(getenv("MARVOLT_STUCK_SHARE"), getenv("MARVOLT_STUCK_SHARE_SWITCH"));
    return atomic_load(&config);
}

static int isUnderShare(const struct Config* c, int dirFd, const char* path)
{
    if (c == NULL || path == NULL)
        return 0;

    char joined[kMaxPath];
    if (path[0] != '/')
    {
        // A path relative to a folder: the folder's own path tells where it points.
        char folder[kMaxPath];
        if (dirFd == AT_FDCWD)
        {
            if (syscall(SYS_getcwd, folder, sizeof(folder)) < 0)
                return 0;
        }
        else
        {
            char link[64];
            snprintf(link, sizeof(link), "/proc/self/fd/%d", dirFd);
            const long length = syscall(SYS_readlinkat, AT_FDCWD, link, folder, sizeof(folder) - 1);
            if (length <= 0)
                return 0;
            folder[length] = 0;
        }
        if (snprintf(joined, sizeof(joined), "%s/%s", folder, path) >= (int)sizeof(joined))
            return 0;
        path = joined;
    }

    return strncmp(path, c->share, c->shareLength) == 0 &&
           (path[c->shareLength] == 0 || path[c->shareLength] == '/');
}

static void waitWhileStuck(const struct Config* c, int kind)
{
    if ((switchKinds(c->switchFile) & kind) == 0)
        return;

    atomic_fetch_add(&stuckCalls, 1);
    const struct timespec pause = {0, kPollMs * 1000000L};
    while ((switchKinds(c->switchFile) & kind) != 0)
        nanosleep(&pause, NULL);
    atomic_fetch_sub(&stuckCalls, 1);
}

static void maybeWait(int dirFd, const char* path, int kind)
{
    const struct Config* c = currentConfig();
    if (isUnderShare(c, dirFd, path))
        waitWhileStuck(c, kind);
}

static void track(int fd, int dirFd, const char* path)
{
    if (fd >= 0 && fd < kMaxTrackedFds)
        atomic_store(&sharedFds[fd], (unsigned char)isUnderShare(currentConfig(), dirFd, path));
}

// The wrapped call sees the errno its caller left: readdir tells its end from a failure only by
// errno, which the system calls that look at the switch would otherwise change.
static void waitForSharedFd(int fd, int kind)
{
    if (fd >= 0 && fd < kMaxTrackedFds && atomic_load(&sharedFds[fd]) != 0)
    {
        const int savedErrno = errno;
        const struct Config* c = currentConfig();
        if (c != NULL)
            waitWhileStuck(c, kind);
        errno = savedErrno;
    }
}

void stuckShareConfigure(const char* shareFolder, const char* switchFile)
{
    atomic_store(&configuredFromEnvironment, 1);
    setConfig(shareFolder, switchFile);
}

int stuckShareStuckCalls(void)
{
    return atomic_load(&stuckCalls);
}

// ---------------------------------------------------------------------------------------------
// stat and its relatives

int stat(const char* path, struct stat* info)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(stat)(path, info);
}

int lstat(const char* path, struct stat* info)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(lstat)(path, info);
}

int stat64(const char* path, struct stat64* info)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(stat64)(path, info);
}

int lstat64(const char* path, struct stat64* info)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(lstat64)(path, info);
}

int fstatat(int dirFd, const char* path, struct stat* info, int flags)
{
    maybeWait(dirFd, path, kStat);
    return NEXT(fstatat)(dirFd, path, info, flags);
}

int fstatat64(int dirFd, const char* path, struct stat64* info, int flags)
{
    maybeWait(dirFd, path, kStat);
    return NEXT(fstatat64)(dirFd, path, info, flags);
}

int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* info)
{
    maybeWait(dirFd, path, kStat);
    return NEXT(statx)(dirFd, path, flags, mask, info);
}

int access(const char* path, int mode)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(access)(path, mode);
}

int faccessat(int dirFd, const char* path, int mode, int flags)
{
    maybeWait(dirFd, path, kStat);
    return NEXT(faccessat)(dirFd, path, mode, flags);
}

char* realpath(const char* path, char* resolved)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(realpath)(path, resolved);
}

ssize_t readlink(const char* path, char* buffer, size_t size)
{
    maybeWait(AT_FDCWD, path, kStat);
    return NEXT(readlink)(path, buffer, size);
}

// ---------------------------------------------------------------------------------------------
// open and its relatives

static mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);

    maybeWait(AT_FDCWD, path, kOpen);
    const int fd = NEXT(open)(path, flags, mode);
    track(fd, AT_FDCWD, path);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);

    maybeWait(AT_FDCWD, path, kOpen);
    const int fd = NEXT(open64)(path, flags, mode);
    track(fd, AT_FDCWD, path);
    return fd;
}

int openat(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);

    maybeWait(dirFd, path, kOpen);
    const int fd = NEXT(openat)(dirFd, path, flags, mode);
    track(fd, dirFd, path);
    return fd;
}

int openat64(int dirFd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);

    maybeWait(dirFd, path, kOpen);
    const int fd = NEXT(openat64)(dirFd, path, flags, mode);
    track(fd, dirFd, path);
    return fd;
}

FILE* fopen(const char* path, const char* mode)
{
    maybeWait(AT_FDCWD, path, kOpen);
    FILE* file = NEXT(fopen)(path, mode);
    if (file != NULL)
        track(fileno(file), AT_FDCWD, path);
    return file;
}

FILE* fopen64(const char* path, const char* mode)
{
    maybeWait(AT_FDCWD, path, kOpen);
    FILE* file = NEXT(fopen64)(path, mode);
    if (file != NULL)
        track(fileno(file), AT_FDCWD, path);
    return file;
}

int close(int fd)
{
    if (fd >= 0 && fd < kMaxTrackedFds)
        atomic_store(&sharedFds[fd], 0);
    return NEXT(close)(fd);
}

// The C library closes a stream's descriptor without passing through close() above: without this
// the mark would stay on the number for the pipe or eventfd that gets it next.
int fclose(FILE* file)
{
    if (file != NULL)
    {
        const int fd = fileno(file);
        if (fd >= 0 && fd < kMaxTrackedFds)
            atomic_store(&sharedFds[fd], 0);
    }
    return NEXT(fclose)(file);
}

// ---------------------------------------------------------------------------------------------
// listings of a folder of the share

// Opening a folder is an open and the first step of a listing: either kind named holds it.
DIR* opendir(const char* path)
{
    maybeWait(AT_FDCWD, path, kOpen | kList);
    DIR* dir = NEXT(opendir)(path);
    if (dir != NULL)
        track(dirfd(dir), AT_FDCWD, path);
    return dir;
}

DIR* fdopendir(int fd)
{
    waitForSharedFd(fd, kList);
    return NEXT(fdopendir)(fd);
}

struct dirent* readdir(DIR* dir)
{
    waitForSharedFd(dirfd(dir), kList);
    return NEXT(readdir)(dir);
}

struct dirent64* readdir64(DIR* dir)
{
    waitForSharedFd(dirfd(dir), kList);
    return NEXT(readdir64)(dir);
}

ssize_t getdents64(int fd, void* buffer, size_t length)
{
    waitForSharedFd(fd, kList);
    return NEXT(getdents64)(fd, buffer, length);
}

// The C library lists for these on its own, past the wrappers above.
int scandir(const char* path, struct dirent*** names, int (*filter)(const struct dirent*),
            int (*compare)(const struct dirent**, const struct dirent**))
{
    maybeWait(AT_FDCWD, path, kList);
    return NEXT(scandir)(path, names, filter, compare);
}

int scandir64(const char* path, struct dirent64*** names, int (*filter)(const struct dirent64*),
              int (*compare)(const struct dirent64**, const struct dirent64**))
{
    maybeWait(AT_FDCWD, path, kList);
    return NEXT(scandir64)(path, names, filter, compare);
}

int scandirat(int dirFd, const char* path, struct dirent*** names, int (*filter)(const struct dirent*),
              int (*compare)(const struct dirent**, const struct dirent**))
{
    maybeWait(dirFd, path, kList);
    return NEXT(scandirat)(dirFd, path, names, filter, compare);
}

// The C library closes a folder's descriptor past the wrapper of close(), as it does a stream's.
int closedir(DIR* dir)
{
    const int fd = dirfd(dir);
    if (fd >= 0 && fd < kMaxTrackedFds)
        atomic_store(&sharedFds[fd], 0);
    return NEXT(closedir)(dir);
}

// ---------------------------------------------------------------------------------------------
// questions about the file system of the share (free space, its kind)

int statfs(const char* path, struct statfs* info)
{
    maybeWait(AT_FDCWD, path, kStatfs);
    return NEXT(statfs)(path, info);
}

int statfs64(const char* path, struct statfs64* info)
{
    maybeWait(AT_FDCWD, path, kStatfs);
    return NEXT(statfs64)(path, info);
}

int fstatfs(int fd, struct statfs* info)
{
    waitForSharedFd(fd, kStatfs);
    return NEXT(fstatfs)(fd, info);
}

int fstatfs64(int fd, struct statfs64* info)
{
    waitForSharedFd(fd, kStatfs);
    return NEXT(fstatfs64)(fd, info);
}

int statvfs(const char* path, struct statvfs* info)
{
    maybeWait(AT_FDCWD, path, kStatfs);
    return NEXT(statvfs)(path, info);
}

int statvfs64(const char* path, struct statvfs64* info)
{
    maybeWait(AT_FDCWD, path, kStatfs);
    return NEXT(statvfs64)(path, info);
}

int fstatvfs(int fd, struct statvfs* info)
{
    waitForSharedFd(fd, kStatfs);
    return NEXT(fstatvfs)(fd, info);
}

int fstatvfs64(int fd, struct statvfs64* info)
{
    waitForSharedFd(fd, kStatfs);
    return NEXT(fstatvfs64)(fd, info);
}

// ---------------------------------------------------------------------------------------------
// reads from a file of the share

ssize_t read(int fd, void* buffer, size_t size)
{
    waitForSharedFd(fd, kRead);
    return NEXT(read)(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    waitForSharedFd(fd, kRead);
    return NEXT(pread)(fd, buffer, size, offset);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* file)
{
    if (file != NULL)
        waitForSharedFd(fileno(file), kRead);
    return NEXT(fread)(buffer, size, count, file);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    waitForSharedFd(fd, kRead);
    return NEXT(pread64)(fd, buffer, size, offset);
}

// ---------------------------------------------------------------------------------------------
// syncs of a file of the share

int fsync(int fd)
{
    waitForSharedFd(fd, kSync);
    return NEXT(fsync)(fd);
}

int fdatasync(int fd)
{
    waitForSharedFd(fd, kSync);
    return NEXT(fdatasync)(fd);
}

// ---------------------------------------------------------------------------------------------
// writes to a file of the share

ssize_t write(int fd, const void* buffer, size_t size)
{
    waitForSharedFd(fd, kWrite);
    return NEXT(write)(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    waitForSharedFd(fd, kWrite);
    return NEXT(pwrite)(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    waitForSharedFd(fd, kWrite);
    return NEXT(pwrite64)(fd, buffer, size, offset);
}
