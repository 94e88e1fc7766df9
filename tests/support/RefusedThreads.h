#pragma once

namespace mv::test
{

// While it lives, the system refuses every new thread of this process, as it does when the
// process is out of threads or memory: pthread_create fails with EAGAIN (and std::thread throws
// std::system_error). Root ignores RLIMIT_NPROC, so a limit cannot stand in for this. Linking
// this into a test program wraps its pthread_create; without the object, nothing is wrapped.
class RefusedThreads
{
public:
    RefusedThreads();
    ~RefusedThreads();

    // Threads refused while it lived.
    int refusals() const;

    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

private:
    const int refusalsBefore;
};

} // namespace mv::test
