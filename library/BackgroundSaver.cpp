#include "library/BackgroundSaver.h"

#include "base/ThreadName.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mv
{

namespace
{
std::atomic<std::uint64_t> writesEndedInProcess{0};
std::atomic<std::uint64_t> waitsRunOutInProcess{0};
} // namespace

struct BackgroundSaver::State
{
    State(ResultCallback callback, const juce::String& name) : onResult(std::move(callback)), threadName(name)
    {
    }

    std::mutex lock;
    std::condition_variable changed;
    Write pending; // the newest write not yet started
    std::uint64_t pendingNumber = 0;
    std::uint64_t lastNumber = 0;     // of the newest write queued
    std::uint64_t finishedNumber = 0; // of the write that ended last
    std::uint64_t awaitedNumber = 0;  // a write that writeAndWait waits for; 0 = none
    FileWriteResult finishedResult;
    bool running = false; // a write is under way
    bool stopping = false;
    bool threadStarted = false;

    // Read on the message thread only, where the owner also clears it.
    bool ownerAlive = true;
    const ResultCallback onResult;
    const juce::String threadName;
};

BackgroundSaver::BackgroundSaver(ResultCallback onResultToUse, const juce::String& threadName)
    : state(std::make_shared<State>(std::move(onResultToUse), threadName))
{
}

BackgroundSaver::~BackgroundSaver()
{
    state->ownerAlive = false;

    // A write held up longer than that by a slow or dead disk, and the newest one queued behind
    // it, are still written by the saver's thread, which holds the state itself.
    waitUntilIdle(kStopTimeoutMs);

    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
    }
    state->changed.notify_all();
}

std::uint64_t BackgroundSaver::queue(Write write, bool awaited)
{
    bool startThread = false;
    std::uint64_t number = 0;
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->pending = std::move(write);
        number = state->pendingNumber = ++state->lastNumber;

        // Marked before the writer can see it: a write that ends at once must not also report
        // on the message thread.
        if (awaited)
            state->awaitedNumber = number;
        startThread = !state->threadStarted;
        state->threadStarted = true;
    }

    if (startThread)
        std::thread(run, state).detach();
    else
        state->changed.notify_all();

    return number;
}

void BackgroundSaver::submit(Write write)
{
    queue(std::move(write), false);
}

std::optional<FileWriteResult> BackgroundSaver::writeAndWait(Write write, int timeoutMs)
{
    const auto number = queue(std::move(write), true);

    std::unique_lock<std::mutex> guard(state->lock);
    const bool finished = state->changed.wait_for(guard, std::chrono::milliseconds(juce::jmax(0, timeoutMs)),
                                                  [&] { return state->finishedNumber >= number; });
    state->awaitedNumber = 0;

    if (!finished)
    {
        ++waitsRunOutInProcess;
        return std::nullopt;
    }

    return state->finishedResult;
}

bool BackgroundSaver::waitUntilIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(state->lock);
    return state->changed.wait_for(guard, std::chrono::milliseconds(juce::jmax(0, timeoutMs)),
                                   [this] { return !state->running && state->pending == nullptr; });
}

std::uint64_t BackgroundSaver::getWritesEndedInProcess() noexcept
{
    return writesEndedInProcess.load();
}

std::uint64_t BackgroundSaver::getWaitsRunOutInProcess() noexcept
{
    return waitsRunOutInProcess.load();
}

void BackgroundSaver::run(std::shared_ptr<State> state)
{
    nameCurrentThread(state->threadName.toRawUTF8());

    std::unique_lock<std::mutex> guard(state->lock);

    for (;;)
    {
        state->changed.wait(guard, [&] { return state->stopping || state->pending != nullptr; });

        // The newest snapshot is written even when the owner has gone: it is the user's last change.
        if (state->pending == nullptr)
            return;

        auto write = std::move(state->pending);
        state->pending = nullptr;
        const auto number = state->pendingNumber;
        state->running = true;
        guard.unlock();

        const auto result = write();
        write = nullptr; // the snapshot goes here, off the message thread
        ++writesEndedInProcess;

        guard.lock();
        state->running = false;
        state->finishedNumber = number;
        state->finishedResult = result;
        state->changed.notify_all();

        // Whoever waits for this write takes its result.
        if (state->stopping || number == state->awaitedNumber)
            continue;

        juce::MessageManager::callAsync(
            [weak = std::weak_ptr<State>(state), result]
            {
                if (const auto s = weak.lock(); s != nullptr && s->ownerAlive && s->onResult)
                    s->onResult(result);
            });
    }
}

} // namespace mv
