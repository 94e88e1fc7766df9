#pragma once

#include <juce_core/juce_core.h>

namespace mv
{

// How often stopPoolJobs looks again for a job that has not ended yet.
constexpr int kPoolJobPollMs = 100;

// Removes every job of the pool, asking running ones to stop and giving them firstTimeoutMs, and
// then waits for as long as a job still runs. A job inside one slow file-system call (a network
// share, a sleeping disk) sees the request only when the call returns; the pool's own destructor
// would kill its thread after a few seconds, in the middle of the job and while the job still
// uses its owner. Called by owners of a pool before anything their jobs use goes.
inline void stopPoolJobs(juce::ThreadPool& pool, int firstTimeoutMs)
{
    pool.removeAllJobs(true, firstTimeoutMs);

    while (pool.getNumJobs() > 0)
    {
        pool.removeAllJobs(true, kPoolJobPollMs);
        juce::Thread::sleep(1);
    }
}

} // namespace mv
