// A stand-in for a slow disk or USB stick, preloaded into the real program (LD_PRELOAD): every
// flush of a regular file under one folder takes a set time before it goes on to the C library,
// as a flush to a slow device does; so may every write to such a file, which then also takes at
// most a set number of bytes, as a cheap stick or an SD card that answers each write slowly but
// surely. Everything else goes straight through.
//
// Environment:
//   MARVOLT_SLOW_DISK_FOLDER       the folder whose files are slow (at any depth);
//   MARVOLT_SLOW_DISK_MS           how long each flush takes, in milliseconds;
//   MARVOLT_SLOW_DISK_WRITE_MS     how long each write takes, in milliseconds;
//   MARVOLT_SLOW_DISK_WRITE_BYTES  the most that one write takes (a short write returns the rest
//                                  to the caller); 0 or unset: all of it.

#define _GNU_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum
{
    kMaxPath = 4096
};

static long numberFromEnvironment(const char* name)
{
    const char* text = getenv(name);
    return text != NULL ? atol(text) : 0;
}

static int isSlow(int fd)
{
    const char* folder = getenv("MARVOLT_SLOW_DISK_FOLDER");
    if (folder == NULL || *folder == 0)
        return 0;

    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;

    char link[64], path[kMaxPath];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof(path) - 1);
    if (length <= 0)
        return 0;
    path[length] = 0;

    const size_t folderLength = strlen(folder);
    return strncmp(path, folder, folderLength) == 0 && path[folderLength] == '/';
}

static void sleepFor(long ms)
{
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0)
    {
    }
}

static void takeTime(int fd)
{
    const long ms = numberFromEnvironment("MARVOLT_SLOW_DISK_MS");
    if (ms > 0 && isSlow(fd))
        sleepFor(ms);
}

// How much of a write of `size` bytes the slow disk takes, after its time.
static size_t takeWrite(int fd, size_t size)
{
    const long ms = numberFromEnvironment("MARVOLT_SLOW_DISK_WRITE_MS");
    const long most = numberFromEnvironment("MARVOLT_SLOW_DISK_WRITE_BYTES");
    if ((ms <= 0 && most <= 0) || size == 0 || !isSlow(fd))
        return size;

    if (ms > 0)
        sleepFor(ms);
    return most > 0 && (size_t)most < size ? (size_t)most : size;
}

int fsync(int fd)
{
    static int (*real)(int) = NULL;
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    takeTime(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int) = NULL;
    if (real == NULL)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    takeTime(fd);
    return real(fd);
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t) = NULL;
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    return real(fd, buffer, takeWrite(fd, size));
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    return real(fd, buffer, takeWrite(fd, size), offset);
}
