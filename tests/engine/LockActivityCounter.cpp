#include "LockActivityCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
// Plain thread-local integers with constant initialisation: reading them takes no lock.
thread_local int countingDepth = 0;
thread_local long threadLocks = 0;

using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> nextLock{nullptr};

// The definition this one hides: the C library's, or a sanitizer's that forwards to it.
LockFunction findNextLock() noexcept
{
    auto lock = nextLock.load(std::memory_order_acquire);

    if (lock == nullptr)
    {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        nextLock.store(lock, std::memory_order_release);
    }

    return lock;
}
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (countingDepth > 0)
        ++threadLocks;

    return findNextLock()(mutex);
}

namespace mv::test
{

LockActivityCounter::LockActivityCounter() noexcept : locksAtStart(threadLocks)
{
    ++countingDepth;
}

LockActivityCounter::~LockActivityCounter()
{
    --countingDepth;
}

long LockActivityCounter::getLocks() const noexcept
{
    return threadLocks - locksAtStart;
}

} // namespace mv::test
