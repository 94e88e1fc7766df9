// A stand-in for a slow disk or USB stick, preloaded into the real program (LD_PRELOAD): every
// flush of a regular file under one folder takes a set time before it goes on to the C library,
// as a flush to a slow device does. Everything else goes straight through.
//
// Environment:
//   MARVOLT_SLOW_DISK_FOLDER  the folder whose files are slow to flush;
//   MARVOLT_SLOW_DISK_MS      how long each flush takes, in milliseconds.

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

static void takeTime(int fd)
{
    const char* text = getenv("MARVOLT_SLOW_DISK_MS");
    const long ms = text != NULL ? atol(text) : 0;
    if (ms <= 0 || !isSlow(fd))
        return;

    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0)
    {
    }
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
