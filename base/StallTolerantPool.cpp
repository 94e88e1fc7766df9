/*
 * Runs jobs on up to maxThreads threads of its own, while a supervisor thread watches each running
 * job's slot and marks a job as stuck once its slot has stalled. The pool object and all of its
 * threads share one State. add() and Adder::add() put each job in the queue, or in setAside when
 * its folder lies in an area that is not answering; dispatch() then wakes idle workers or spawns
 * threads for as many jobs as the limit lets start. A worker takes a job through startNext() under
 * the lock, runs it with the lock let go, then calls finishJob() and loops; a stuck job's folder
 * becomes an area that sets later jobs there aside until answeredAgain() or finishJob() releases
 * it. Changes the callbacks must hear of gather in pending, and tellPending() reports them once
 * the pool lock is let go; stop() sets stopping, cancels, joins the supervisor, clears the
 * callbacks, waits, then joins idle workers and detaches busy ones.
 */
#include "base/StallTolerantPool.h"

#include "base/ActiveJobLimit.h"
#include "base/NotAnsweringAreas.h"
#include "base/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mv
{

// Shared by the pool object and its threads, so that a thread stuck past the pool's end still
// finds it when its call returns.
struct StallTolerantPool::State : std::enable_shared_from_this<State>
{
    // maxThreadsToUse comes already summed by the pool's constructor as active plus stuck places:
    // for example, 4 active and 2 stuck allow 6 threads at once.
    State(const juce::String& name, int maxActiveJobs, int stalledAfterMs, int maxThreadsToUse)
        : threadName(name), maxThreads(maxThreadsToUse), limit(maxActiveJobs, stalledAfterMs)
    {
    }

    // A job that has not started yet. sequence is its place in the order of add(), which lets a
    // set-aside job later return to its earlier place in line.
    struct Entry
    {
        juce::uint64 sequence = 0;
        juce::String folder;
        Tag tag = 0;
        Work work;
    };

    // A job from startNext() to finishJob(), stuck ones included. It lives in a std::list, so the
    // reference and iterator held by its worker stay valid while other jobs are added and erased.
    struct Running
    {
        Tag tag = 0;
        juce::String folder;
        std::unique_ptr<ActiveJobLimit::Slot> slot;
        // Set by cancel() and cancelAll(), and read by the job through shouldStop; a job asked to
        // stop never reports its tag to onSettled.
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> stuck{false}; // written under the lock; read by the job's own thread
        // The id returned by areas.addStuckJob(); 0 means the job holds no area, which leaveArea()
        // checks for.
        int areaId = 0;                 // while stuck in a folder
    };

    // One pool thread, kept in a std::list because workerMain holds an iterator to its own entry.
    struct Worker
    {
        std::thread thread;
        bool busy = false; // inside a job
        // Set as the thread's last act under the lock; reapExitedWorkers() then joins the thread
        // and erases its entry.
        bool exited = false;
    };

    // What happened under the lock that the callbacks must hear of, told once the lock is let go.
    struct Pending
    {
        // Set whenever getNumNotAnswering() or isNotAnswering() may have changed, so that many
        // changes made under one lock become one call.
        bool notAnswering = false;
        std::vector<Tag> settled;
    };

    const juce::String threadName;
    const int maxThreads;
    ActiveJobLimit limit;

    mutable std::mutex lock;
    std::condition_variable workReady;      // idle workers wait here
    std::condition_variable supervisorWake; // a job started while nothing ran, or stopping
    std::condition_variable runningChanged; // a job or a thread ended

    std::deque<Entry> queue;    // by sequence
    std::deque<Entry> setAside; // by sequence: their folder is not answering
    std::list<Running> running;
    // Running jobs whose stuck flag is set; markStuck(), answeredAgain() and finishJob() keep the
    // two in step.
    int numStuck = 0;
    NotAnsweringAreas areas;
    // Per tag, jobs waiting to start or working (neither stuck nor set aside).
    std::unordered_map<Tag, int> moving;

    std::list<Worker> workers;
    // numLiveWorkers counts threads started and not yet exited, which is what maxThreads bounds;
    // numIdle are waiting on workReady; numStarting were spawned but have not yet taken the lock,
    // and dispatch() counts them as already coming for work.
    int numLiveWorkers = 0, numIdle = 0, numStarting = 0;
    std::thread supervisor;
    // True only while the supervisor waits with no timeout, so startNext() and answeredAgain()
    // wake it only when there is a job it should time.
    bool supervisorWaitsForever = false;
    bool stopping = false;
    juce::uint64 nextSequence = 0;
    Pending pending;

    // Held while a callback runs, so that stop() can make sure none runs after it.
    std::mutex callbackLock;
    std::function<void()> onNotAnsweringChanged;
    std::function<void(Tag)> onSettled;

    //==========================================================================
    // Under the lock.

    void changeMoving(Tag tag, int delta, bool mayReportSettled)
    {
        // operator[] creates a zero count for a tag not seen before. Example: a tag with two
        // moving jobs has count 2; when the second job leaves, the count reaches 0, the tag is
        // erased, and unless reporting is barred the tag is queued for onSettled. A rise never
        // reports.
        auto& count = moving[tag];
        count += delta;

        if (count <= 0)
        {
            moving.erase(tag);
            if (delta < 0 && mayReportSettled && onSettled)
                pending.settled.push_back(tag);
        }
    }

    // startable is the queue length, capped by the limit's free places. Example: 5 queued, 2 free,
    // 1 idle thread, none starting: the idle thread is woken and one more is spawned, if fewer
    // than maxThreads are live.
    void dispatch()
    {
        if (stopping || queue.empty())
            return;

        const int startable = juce::jmin((int)queue.size(), limit.getNumFree());
        if (startable <= 0)
            return;

        // Every idle thread is woken; a thread that gets nothing from startNext() goes back to
        // waiting or exits.
        if (numIdle > 0)
            workReady.notify_all();

        // Ended threads are joined before new ones are spawned, so their entries do not pile up in
        // workers.
        reapExitedWorkers();

        while (numIdle + numStarting < startable && numLiveWorkers < maxThreads)
            if (!spawnWorker())
                break;
    }

    // The counts rise before the thread exists, so a second dispatch() under the same lock does
    // not spawn another thread for the same job; the new thread lowers numStarting once it holds
    // the lock.
    bool spawnWorker()
    {
        workers.emplace_back();
        const auto self = std::prev(workers.end());
        ++numLiveWorkers;
        ++numStarting;

        try
        {
            // The thread gets a shared_ptr to the State, which keeps the State alive past the pool
            // object, and the iterator to its own Worker.
            self->thread = std::thread(&State::workerMain, shared_from_this(), self);
            return true;
        }
        catch (const std::system_error&)
        {
            // The system is out of threads: the jobs wait for one of ours.
            --numLiveWorkers;
            --numStarting;
            workers.erase(self);
            return false;
        }
    }

    void reapExitedWorkers()
    {
        for (auto it = workers.begin(); it != workers.end();)
        {
            if (!it->exited)
            {
                ++it;
                continue;
            }

            // It set the flag as its last act under the lock, which it has let go of since.
            if (it->thread.joinable())
                it->thread.join();
            it = workers.erase(it);
        }
    }

    // Started by the first add(). The supervisor leaves its loop only once stopping is set, so a
    // joinable thread here means one is already running.
    void startSupervisor()
    {
        if (supervisor.joinable())
            return;

        try
        {
            supervisor = std::thread(&State::supervisorMain, shared_from_this());
        }
        catch (const std::system_error&)
        {
            // Tried again with the next job; meanwhile stuck jobs keep their places.
        }
    }

    // Takes a place and the next job that may start; end() when none may.
    std::list<Running>::iterator startNext(Worker& self, Work& work)
    {
        // Front jobs whose folder is in an area that is not answering are moved aside and take no
        // place. The first other job starts if the limit grants a slot; if not, it stays first in
        // line.
        while (!stopping && !queue.empty())
        {
            if (areas.contains(queue.front().folder))
            {
                setAsideFront();
                continue;
            }

            auto slot = limit.tryAcquire();
            if (slot == nullptr)
                break;

            auto& entry = queue.front();
            running.emplace_back();
            const auto job = std::prev(running.end());
            job->tag = entry.tag;
            job->folder = entry.folder;
            job->slot = std::move(slot);
            // The work moves to the caller so it runs and is destroyed outside the lock, while its
            // Running entry stays here where cancel() and the supervisor can reach it.
            work = std::move(entry.work);
            queue.pop_front();
            self.busy = true;

            // A job the supervisor should time now exists, so a supervisor waiting with no timeout
            // must wake.
            if (supervisorWaitsForever)
                supervisorWake.notify_one();

            return job;
        }

        return running.end();
    }

    void setAsideFront()
    {
        auto entry = std::move(queue.front());
        queue.pop_front();
        // A set-aside job no longer counts as moving; if it was its tag's last moving job, the tag
        // settles.
        changeMoving(entry.tag, -1, true);
        insertBySequence(setAside, std::move(entry));
        pending.notAnswering = true;
    }

    // Walks from the back, since new entries mostly belong at the end. Example: for sequences 2,
    // 5, 9 and a new 6, the walk stops before 9, giving 2, 5, 6, 9.
    static void insertBySequence(std::deque<Entry>& entries, Entry entry)
    {
        auto at = entries.end();
        while (at != entries.begin() && std::prev(at)->sequence > entry.sequence)
            --at;
        entries.insert(at, std::move(entry));
    }

    // Runs after a new area appears: entries in it move into setAside by sequence, and the rest
    // keep their order in the queue.
    void setAsideWhatIsNotAnswering()
    {
        std::deque<Entry> stillQueued;

        for (auto& entry : queue)
        {
            if (areas.contains(entry.folder))
            {
                changeMoving(entry.tag, -1, true);
                insertBySequence(setAside, std::move(entry));
                pending.notAnswering = true;
            }
            else
            {
                stillQueued.push_back(std::move(entry));
            }
        }

        queue.swap(stillQueued);
    }

    // Set-aside jobs whose folder answers again go back into line, where they were.
    void releaseWhatAnswers()
    {
        // queue and setAside are both sorted by sequence, so one pass merges the released entries
        // back into the queue. Example: queue 4, 8 and released 3, 7 give 3, 4, 7, 8.
        std::deque<Entry> merged, stillAside;

        for (auto& entry : setAside)
        {
            if (areas.contains(entry.folder))
            {
                stillAside.push_back(std::move(entry));
                continue;
            }

            changeMoving(entry.tag, +1, false);
            while (!queue.empty() && queue.front().sequence < entry.sequence)
            {
                merged.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            merged.push_back(std::move(entry));
        }

        for (auto& entry : queue)
            merged.push_back(std::move(entry));

        queue.swap(merged);
        setAside.swap(stillAside);
        // Set even when no entry moved, because this runs only from leaveArea() after an area went
        // away, which already changes what isNotAnswering() returns.
        pending.notAnswering = true;
    }

    // A stuck job stops counting as moving but keeps its Running entry and its slot. A job with an
    // empty folder marks no area, so it sets nothing aside.
    void markStuck(Running& job)
    {
        job.stuck = true;
        ++numStuck;
        changeMoving(job.tag, -1, !job.stopRequested.load());
        pending.notAnswering = true;

        if (job.folder.isEmpty())
            return;

        job.areaId = areas.addStuckJob(job.folder);
        setAsideWhatIsNotAnswering();
    }

    void leaveArea(Running& job)
    {
        if (job.areaId != 0 && areas.removeStuckJob(job.areaId))
            releaseWhatAnswers();
        // Cleared so that a job which came back and later finishes does not leave its area a
        // second time.
        job.areaId = 0;
    }

    // A stuck job was already taken out of moving by markStuck(), so only numStuck and its area
    // are undone here; any other job lowers its tag's count.
    void finishJob(std::list<Running>::iterator job, Worker& self)
    {
        if (job->stuck)
        {
            --numStuck;
            leaveArea(*job);
            pending.notAnswering = true;
        }
        else
        {
            changeMoving(job->tag, -1, !job->stopRequested.load());
        }

        self.busy = false;
        running.erase(job);
        // Wakes waitForRunningJobs() and stop() waiting for jobs to end.
        runningChanged.notify_all();
    }

    // A stuck job asked whether to stop: its call returned, so its folder answers.
    void answeredAgain(Running& job)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!job.stuck)
            return;

        job.stuck = false;
        --numStuck;
        changeMoving(job.tag, +1, false);
        leaveArea(job);
        pending.notAnswering = true;

        if (supervisorWaitsForever)
            supervisorWake.notify_one();

        dispatch();
        tellPending(guard);
    }

    // A job past its time that the supervisor has not marked yet counts as stuck too, so
    // waitForRunningJobs() need not wait for the supervisor's next pass.
    bool onlyStuckJobsRun() const
    {
        for (const auto& job : running)
            if (!job.stuck && !job.slot->isStalled())
                return false;
        return true;
    }

    // Example: two running jobs with 300 and 120 ms left give 120; with only stuck jobs, or none,
    // it returns -1.
    int msUntilNextStall() const
    {
        int soonest = -1;
        for (const auto& job : running)
        {
            if (job.stuck)
                continue;
            const auto remaining = job.slot->getMsUntilStalled();
            if (soonest < 0 || remaining < soonest)
                soonest = remaining;
        }
        return soonest;
    }

    //==========================================================================

    // Lets go of the lock while the callbacks hear what happened, then takes it again.
    void tellPending(std::unique_lock<std::mutex>& guard)
    {
        // Callbacks run under callbackLock but not the pool lock, so stop() can take callbackLock
        // to be sure none is still running. Callers must not rely on anything they read under the
        // lock before this call.
        if (!pending.notAnswering && pending.settled.empty())
            return;

        // The swap empties pending under the lock, so changes made while the callbacks run are
        // told by the next call.
        Pending told;
        std::swap(told, pending);
        guard.unlock();

        {
            const std::lock_guard<std::mutex> callbackGuard(callbackLock);

            for (const auto tag : told.settled)
                if (onSettled)
                    onSettled(tag);

            if (told.notAnswering && onNotAnsweringChanged)
                onNotAnsweringChanged();
        }

        guard.lock();
    }

    static void workerMain(std::shared_ptr<State> s, std::list<Worker>::iterator self)
    {
        nameCurrentThread(s->threadName.toRawUTF8());

        std::unique_lock<std::mutex> guard(s->lock);
        --s->numStarting;

        for (;;)
        {
            Work work;
            const auto job = s->startNext(*self, work);

            if (job != s->running.end())
            {
                // More may start beside it, on other threads.
                s->dispatch();
                s->tellPending(guard);

                guard.unlock();
                {
                    auto& running = *job;
                    // Each call beats the slot's timer. A job marked stuck that asks again has
                    // returned from its blocking call, so answeredAgain() takes it back.
                    const ShouldStop shouldStop = [&s, &running]
                    {
                        running.slot->beat();
                        if (running.stuck.load())
                            s->answeredAgain(running);
                        return running.stopRequested.load();
                    };

                    work(shouldStop);
                    work = nullptr; // its captures go on this thread, outside the lock
                }
                guard.lock();

                // This thread takes the next job itself; dispatch() then looks for more.
                s->finishJob(job, *self);
                s->tellPending(guard);
                continue;
            }

            // A few idle threads wait for work; the rest of what stuck jobs made end.
            if (s->stopping || s->numIdle >= s->limit.getMaxActive())
                break;

            // At most limit.getMaxActive() threads wait here. Example: with a maximum of 3 and 3
            // threads already idle, a thread leaving a job exits instead of waiting.
            ++s->numIdle;
            // Woken by dispatch() or stop(); after any wakeup the loop calls startNext() again.
            s->workReady.wait(guard);
            --s->numIdle;
        }

        // This runs under the lock held since the loop; reapExitedWorkers() can join this thread
        // only after its guard has let go.
        --s->numLiveWorkers;
        self->exited = true;
        s->runningChanged.notify_all();
    }

    // Until stopping is set, it marks jobs whose slots stalled as stuck, starts what may start,
    // then sleeps until the next job's time runs out or, when no job is timed, until something
    // wakes it.
    static void supervisorMain(std::shared_ptr<State> s)
    {
        nameCurrentThread((s->threadName + " watch").toRawUTF8());

        std::unique_lock<std::mutex> guard(s->lock);

        const auto isNewlyStuck = [](const Running& job) { return !job.stuck && job.slot->isStalled(); };

        while (!s->stopping)
        {
            if (std::any_of(s->running.begin(), s->running.end(), isNewlyStuck))
            {
                // Where the stuck jobs' folders lie. The kernel's table is read from memory and
                // never waits for a device, but it is read without the lock all the same.
                guard.unlock();
                auto mountPoints = NotAnsweringAreas::readMountPoints();
                guard.lock();
                // The mount points go to areas before markStuck(), so that each stuck job's area
                // is found from a current table.
                s->areas.setMountPoints(std::move(mountPoints));

                for (auto& job : s->running)
                    if (isNewlyStuck(job))
                        s->markStuck(job);
            }

            s->dispatch();
            s->tellPending(guard);

            if (s->stopping)
                break;

            // 0 means a job stalls now; the loop then runs again at once, with no wait.
            const auto waitMs = s->msUntilNextStall();

            if (waitMs < 0)
            {
                s->supervisorWaitsForever = true;
                s->supervisorWake.wait(guard);
                s->supervisorWaitsForever = false;
            }
            else if (waitMs > 0)
            {
                // Woken a millisecond late, the job is surely past its time.
                s->supervisorWake.wait_for(guard, std::chrono::milliseconds(waitMs + 1));
            }
        }
    }
};

//==============================================================================
StallTolerantPool::StallTolerantPool(const juce::String& threadName, int maxActiveJobs, int stalledAfterMs,
                                     int maxStuckJobs)
    : state(std::make_shared<State>(threadName, juce::jmax(1, maxActiveJobs), stalledAfterMs,
                                    juce::jmax(1, maxActiveJobs) + juce::jmax(0, maxStuckJobs))),
      maxActive(juce::jmax(1, maxActiveJobs)), maxThreads(state->maxThreads)
{
}

StallTolerantPool::~StallTolerantPool()
{
    if (!stopped)
        stop(kDefaultStopTimeoutMs);
}

// Takes callbackLock only, so it waits for any callback under way; tellPending() reads this
// callback under callbackLock.
void StallTolerantPool::setOnNotAnsweringChanged(std::function<void()> callback)
{
    const std::lock_guard<std::mutex> guard(state->callbackLock);
    state->onNotAnsweringChanged = std::move(callback);
}

void StallTolerantPool::setOnSettled(std::function<void(Tag)> callback)
{
    const std::lock_guard<std::mutex> callbackGuard(state->callbackLock);
    // changeMoving() reads onSettled under the pool lock, so both locks are taken here,
    // callbackLock first as in stop().
    const std::lock_guard<std::mutex> guard(state->lock);
    state->onSettled = std::move(callback);
}

void StallTolerantPool::add(const juce::String& folder, Work work, Tag tag)
{
    addTo(*state, folder, std::move(work), tag);
}

// Static, so that Adder, which holds only a weak_ptr, takes the same path. A job whose folder is
// already not answering goes straight into setAside and never counts as moving, so that job never
// settles its tag.
void StallTolerantPool::addTo(State& s, const juce::String& folder, Work work, Tag tag)
{
    std::unique_lock<std::mutex> guard(s.lock);

    if (s.stopping)
        return; // `work` goes after the lock is let go

    s.startSupervisor();

    State::Entry entry{s.nextSequence++, folder, tag, std::move(work)};

    if (s.areas.contains(folder))
    {
        // Appended, since its sequence is the highest so far, which keeps setAside sorted.
        s.setAside.push_back(std::move(entry));
        s.pending.notAnswering = true;
    }
    else
    {
        s.queue.push_back(std::move(entry));
        s.changeMoving(tag, +1, false);
        s.dispatch();
    }

    s.tellPending(guard);
}

StallTolerantPool::Adder StallTolerantPool::getAdder() const
{
    Adder adder;
    adder.state = state;
    return adder;
}

void StallTolerantPool::Adder::add(const juce::String& folder, Work work, Tag tag) const
{
    // lock() fails once no shared_ptr to the State is left, neither the pool object nor any
    // thread.
    if (const auto s = state.lock())
        addTo(*s, folder, std::move(work), tag);
}

void StallTolerantPool::cancel(Tag tag)
{
    // Dropped entries gather in this local deque, which outlives the lock, so their work and its
    // captures are destroyed after the lock is let go.
    std::deque<State::Entry> dropped;

    {
        std::unique_lock<std::mutex> guard(state->lock);

        // moving is true only for the queue; set-aside entries were already taken out of the
        // moving counts.
        const auto drop = [&](std::deque<State::Entry>& entries, bool moving)
        {
            std::deque<State::Entry> kept;
            for (auto& entry : entries)
            {
                if (entry.tag != tag)
                {
                    kept.push_back(std::move(entry));
                    continue;
                }
                if (moving)
                    state->changeMoving(tag, -1, false);
                dropped.push_back(std::move(entry));
            }
            entries.swap(kept);
        };

        const auto setAsideBefore = state->setAside.size();
        drop(state->queue, true);
        drop(state->setAside, false);

        bool stuckOnesAsked = false;
        for (auto& job : state->running)
        {
            // exchange() keeps a job asked twice from counting twice; a stuck job asked to stop
            // leaves getNumNotAnswering(), hence the notification.
            if (job.tag == tag && !job.stopRequested.exchange(true))
                stuckOnesAsked = stuckOnesAsked || job.stuck;
        }

        if (setAsideBefore != state->setAside.size() || stuckOnesAsked)
            state->pending.notAnswering = true;

        state->tellPending(guard);
    }
}

void StallTolerantPool::cancelAll()
{
    std::deque<State::Entry> dropped;

    {
        std::unique_lock<std::mutex> guard(state->lock);

        for (const auto& entry : state->queue)
            state->changeMoving(entry.tag, -1, false);

        bool notAnsweringChanged = !state->setAside.empty();
        dropped.swap(state->queue);
        for (auto& entry : state->setAside)
            dropped.push_back(std::move(entry));
        state->setAside.clear();

        // Running jobs are only asked to stop; they end through finishJob() like any other.
        for (auto& job : state->running)
            if (!job.stopRequested.exchange(true) && job.stuck)
                notAnsweringChanged = true;

        if (notAnsweringChanged)
            state->pending.notAnswering = true;

        state->tellPending(guard);
    }
}

// Wakes on runningChanged or just after the next stall, so a job that stalls meanwhile ends the
// wait through onlyStuckJobsRun(). Example: with a 2000 ms timeout and a job 150 ms from stalling,
// the first wait lasts 151 ms.
bool StallTolerantPool::waitForRunningJobs(int timeoutMs)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(juce::jmax(0, timeoutMs));
    std::unique_lock<std::mutex> guard(state->lock);

    for (;;)
    {
        if (state->running.empty())
            return true;

        if (state->onlyStuckJobsRun())
            return false;

        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;

        auto until = deadline;
        const auto stallMs = state->msUntilNextStall();
        if (stallMs >= 0)
            until = std::min(until, now + std::chrono::milliseconds(stallMs + 1));

        state->runningChanged.wait_until(guard, until);
    }
}

// The order matters: stopping is set first, so add() and dispatch() do nothing more; the
// supervisor is joined with the lock let go, since it needs the lock to see stopping; callbacks
// are cleared under callbackLock, so none runs after.
bool StallTolerantPool::stop(int timeoutMs)
{
    if (stopped)
        return true;

    stopped = true;

    std::thread supervisor;
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
        state->workReady.notify_all();
        state->supervisorWake.notify_all();
        supervisor.swap(state->supervisor);
    }

    cancelAll();

    if (supervisor.joinable())
        supervisor.join();

    // From here on nothing is told: a callback under way ends before this returns.
    {
        const std::lock_guard<std::mutex> callbackGuard(state->callbackLock);
        const std::lock_guard<std::mutex> guard(state->lock);
        state->onNotAnsweringChanged = nullptr;
        state->onSettled = nullptr;
    }

    // Its result is not used: the loop below detaches whichever workers are still inside a job.
    waitForRunningJobs(timeoutMs);

    std::vector<std::thread> ending;
    bool allEnded = true;
    {
        const std::lock_guard<std::mutex> guard(state->lock);

        for (auto& worker : state->workers)
        {
            if (!worker.thread.joinable())
                continue;

            // Idle ones are on their way out; one still inside a job keeps the state alive.
            if (worker.busy)
            {
                worker.thread.detach();
                allEnded = false;
            }
            else
            {
                // Threads not inside a job see stopping, get nothing from startNext() and exit, so
                // these joins end.
                ending.push_back(std::move(worker.thread));
            }
        }
    }

    for (auto& thread : ending)
        thread.join();

    return allEnded;
}

int StallTolerantPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    // A stuck job counts once, as running.
    return (int)(state->queue.size() + state->setAside.size() + state->running.size());
}

int StallTolerantPool::getNumRunning() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return (int)state->running.size();
}

int StallTolerantPool::getNumStuck() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->numStuck;
}

int StallTolerantPool::getNumSetAside() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return (int)state->setAside.size();
}

int StallTolerantPool::getNumThreads() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->numLiveWorkers;
}

int StallTolerantPool::getNumNotAnswering() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    // Set-aside jobs plus stuck jobs not yet asked to stop.
    int count = (int)state->setAside.size();
    for (const auto& job : state->running)
        if (job.stuck && !job.stopRequested.load())
            ++count;
    return count;
}

bool StallTolerantPool::isNotAnswering(const juce::String& folder) const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->areas.contains(folder);
}

} // namespace mv
