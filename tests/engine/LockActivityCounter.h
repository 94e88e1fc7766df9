#pragma once

namespace mv::test
{

// Counts the mutex locks that the calling thread takes while it lives. std::mutex, the
// framework's critical sections and the events that wake its threads all lock through
// pthread_mutex_lock, which this test program routes through a counter (LockActivityCounter.cpp).
// A single try of a lock (a spin lock's compare-and-swap, pthread_mutex_trylock) is not counted:
// it never waits.
class LockActivityCounter
{
public:
    LockActivityCounter() noexcept;
    ~LockActivityCounter();

    long getLocks() const noexcept;

    LockActivityCounter(const LockActivityCounter&) = delete;
    LockActivityCounter& operator=(const LockActivityCounter&) = delete;

private:
    long locksAtStart;
};

} // namespace mv::test
