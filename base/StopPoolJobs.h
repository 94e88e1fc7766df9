#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace mv
{

// How often stopPoolJobsWithin looks again for a job that has not ended yet.
constexpr int kPoolJobPollMs = 20;

// Removes every queued job of the pool and asks running ones to stop, then waits until none runs,
// for at most timeoutMs, or until `onlyStuckJobsLeft` says that what still runs is stuck in a
// call that will not return soon (a read from a dead network share). True when no job runs any
// more. A job inside one slow file-system call sees the request only when the call returns, which
// may be never: the owner must not wait for it for ever.
bool stopPoolJobsWithin(juce::ThreadPool& pool, int timeoutMs,
                        const std::function<bool()>& onlyStuckJobsLeft = {});

// Leaves the pool to the jobs that did not stop: it is never destroyed (its destructor would wait
// for them and then kill their threads in the middle of a call), so a job that returns one day
// still finds its pool. What those jobs use must not belong to the owner that gives the pool up.
void abandonPool(std::unique_ptr<juce::ThreadPool> pool);

// Stops the pool's jobs within timeoutMs and destroys the pool when they all ended; otherwise the
// pool is abandoned. `pool` is empty afterwards.
void stopOrAbandonPool(std::unique_ptr<juce::ThreadPool>& pool, int timeoutMs,
                       const std::function<bool()>& onlyStuckJobsLeft = {});

} // namespace mv
