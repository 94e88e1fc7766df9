#include "library/BackgroundSaver.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mv
{

struct BackgroundSaver::State
{
    explicit State(ResultCallback callback) : onResult(std::move(callback)) {}

    std::mutex lock;
    std::condition_variable changed;
    Write pending;        // the newest write not yet started
    bool running = false; // a write is under way
    bool stopping = false;
    bool threadStarted = false;

    // Read on the message thread only, where the owner also clears it.
    bool ownerAlive = true;
    const ResultCallback onResult;
};

BackgroundSaver::BackgroundSaver(ResultCallback onResultToUse)
    : state(std::make_shared<State>(std::move(onResultToUse)))
{
}

BackgroundSaver::~BackgroundSaver()
{
    state->ownerAlive = false;

    // A write still running after that holds the state itself and ends on its own.
    waitUntilIdle(kStopTimeoutMs);

    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
    }
    state->changed.notify_all();
}

void BackgroundSaver::submit(Write write)
{
    bool startThread = false;
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->pending = std::move(write);
        startThread = !state->threadStarted;
        state->threadStarted = true;
    }

    if (startThread)
        std::thread(run, state).detach();
    else
        state->changed.notify_all();
}

bool BackgroundSaver::waitUntilIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(state->lock);
    state->pending = nullptr;
    return state->changed.wait_for(guard, std::chrono::milliseconds(juce::jmax(0, timeoutMs)),
                                   [this] { return !state->running; });
}

bool BackgroundSaver::isBusy() const
{
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->running || state->pending != nullptr;
}

void BackgroundSaver::run(std::shared_ptr<State> state)
{
    std::unique_lock<std::mutex> guard(state->lock);

    for (;;)
    {
        state->changed.wait(guard, [&] { return state->stopping || state->pending != nullptr; });

        if (state->stopping)
            return;

        auto write = std::move(state->pending);
        state->pending = nullptr;
        state->running = true;
        guard.unlock();

        const auto result = write();
        write = nullptr; // the snapshot goes here, off the message thread

        guard.lock();
        state->running = false;
        state->changed.notify_all();

        if (state->stopping)
            return;

        juce::MessageManager::callAsync(
            [weak = std::weak_ptr<State>(state), result]
            {
                if (const auto s = weak.lock(); s != nullptr && s->ownerAlive && s->onResult)
                    s->onResult(result);
            });
    }
}

} // namespace mv
