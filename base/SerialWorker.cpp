#include "base/SerialWorker.h"

#include "base/ThreadName.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace mv
{

// Shared by the worker object, its thread and the results in flight, so that a thread left behind
// by stop() still finds it.
struct SerialWorker::State
{
    using Flag = std::shared_ptr<std::atomic<bool>>;

    struct Entry
    {
        Ticket ticket;
        Task task;
        Flag cancelled;
    };

    mutable std::mutex lock;
    std::condition_variable wake;  // a task was queued, or the worker is stopping
    std::condition_variable ended; // the thread has ended
    std::deque<Entry> queue;
    std::map<Ticket, Flag> pending; // not yet delivered: queued, running or in flight
    Ticket lastTicket = 0;
    std::atomic<bool> stopping{false};
    bool finished = false;

    // Under lock.
    void forget(Ticket ticket) { pending.erase(ticket); }
};

SerialWorker::SerialWorker(const juce::String& threadName) : state(std::make_shared<State>())
{
    thread = std::thread(
        [s = state, name = threadName]
        {
            nameCurrentThread(name.toRawUTF8());
            run(s);
        });
}

SerialWorker::~SerialWorker()
{
    if (!stopped)
        stop(kDefaultStopTimeoutMs);
}

SerialWorker::Ticket SerialWorker::add(Task task)
{
    const std::lock_guard<std::mutex> guard(state->lock);

    if (state->stopping.load())
        return 0;

    const auto ticket = ++state->lastTicket;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state->pending.emplace(ticket, flag);
    state->queue.push_back({ticket, std::move(task), std::move(flag)});
    state->wake.notify_one();
    return ticket;
}

bool SerialWorker::cancel(Ticket ticket)
{
    State::Entry dropped;

    {
        const std::lock_guard<std::mutex> guard(state->lock);

        const auto found = state->pending.find(ticket);
        if (found == state->pending.end())
            return false;

        found->second->store(true);
        state->forget(ticket);

        for (auto it = state->queue.begin(); it != state->queue.end(); ++it)
        {
            if (it->ticket == ticket)
            {
                dropped = std::move(*it);
                state->queue.erase(it);
                break;
            }
        }
    }

    return true; // the dropped task's captures go here, outside the lock
}

void SerialWorker::cancelAll()
{
    std::deque<State::Entry> dropped;

    {
        const std::lock_guard<std::mutex> guard(state->lock);

        for (auto& [ticket, flag] : state->pending)
            flag->store(true);

        state->pending.clear();
        dropped.swap(state->queue);
    }
}

bool SerialWorker::isBusy() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return !state->pending.empty();
}

void SerialWorker::signalStop()
{
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping.store(true);
    }

    cancelAll();
    state->wake.notify_all();
}

bool SerialWorker::stop(int timeoutMs)
{
    if (stopped)
        return true;

    stopped = true;
    signalStop();

    bool endedInTime = false;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        endedInTime = state->ended.wait_for(guard, std::chrono::milliseconds(juce::jmax(0, timeoutMs)),
                                            [this] { return state->finished; });
    }

    if (endedInTime)
        thread.join();
    else
        thread.detach(); // it holds the state and delivers nothing from here on

    return endedInTime;
}

void SerialWorker::run(std::shared_ptr<State> s)
{
    for (;;)
    {
        State::Entry entry;

        {
            std::unique_lock<std::mutex> guard(s->lock);
            s->wake.wait(guard, [&s] { return s->stopping.load() || !s->queue.empty(); });

            if (s->stopping.load())
                break;

            entry = std::move(s->queue.front());
            s->queue.pop_front();
        }

        const auto cancelled = entry.cancelled;
        const std::function<bool()> shouldStop = [&cancelled, &s]
        { return cancelled->load() || s->stopping.load(); };

        Completion completion;
        if (!shouldStop())
            completion = entry.task(shouldStop);

        entry.task = nullptr; // its captures go on this thread, before the result leaves

        const std::lock_guard<std::mutex> guard(s->lock);

        if (s->stopping.load())
            break;

        if (cancelled->load())
            continue; // cancel() has forgotten it

        if (!completion)
        {
            s->forget(entry.ticket);
            continue;
        }

        // Posted under the lock, so that once stopping is set nothing more is posted; the flag is
        // looked at again on delivery, since a cancel may come while the result is in flight.
        const auto ticket = entry.ticket;
        juce::MessageManager::callAsync(
            [s, ticket, cancelled, completion = std::move(completion)]
            {
                if (cancelled->load())
                    return;

                {
                    const std::lock_guard<std::mutex> deliveryGuard(s->lock);
                    s->forget(ticket);
                }

                completion();
            });
    }

    {
        const std::lock_guard<std::mutex> guard(s->lock);
        s->finished = true;
    }
    s->ended.notify_all();
}

} // namespace mv
