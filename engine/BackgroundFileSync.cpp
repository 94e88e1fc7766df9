#include "engine/BackgroundFileSync.h"

#include "base/SafeFiles.h"
#include "base/ThreadName.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace mv
{

// Shared by the object and its thread, so that a thread left behind by the destructor still finds
// its descriptor.
struct BackgroundFileSync::State
{
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int fd = -1;
    juce::File folder;
    std::atomic<juce::uint32> requested{0}, completed{0};
    std::atomic<bool> failed{false};

    std::mutex lock;
    std::condition_variable wake;  // a sync was requested, or the object is going
    std::condition_variable ended; // the thread has ended
    bool stopping = false;         // under lock
    bool finished = false;         // under lock
};

namespace
{
bool syncData(int fd)
{
    int result = 0;
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}
} // namespace

BackgroundFileSync::BackgroundFileSync(const juce::File& file, const juce::String& threadName)
    : state(std::make_shared<State>())
{
    state->fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    state->folder = file.getParentDirectory();

    if (state->fd >= 0)
        thread = std::thread(
            [s = state, name = threadName]
            {
                nameCurrentThread(name.toRawUTF8());
                run(s);
            });
}

BackgroundFileSync::~BackgroundFileSync()
{
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->stopping = true;
    }
    state->wake.notify_all();

    if (!thread.joinable())
        return;

    bool endedInTime = false;
    {
        std::unique_lock<std::mutex> guard(state->lock);
        endedInTime = state->ended.wait_for(guard, std::chrono::milliseconds(kStopWaitMs),
                                            [this] { return state->finished; });
    }

    if (endedInTime)
        thread.join();
    else
        thread.detach(); // it holds the state, and with it the descriptor, until the disk answers
}

bool BackgroundFileSync::isOpen() const noexcept
{
    return state->fd >= 0;
}

bool BackgroundFileSync::request()
{
    if (!isOpen() || !isIdle())
        return false;

    {
        const std::lock_guard<std::mutex> guard(state->lock);
        ++state->requested;
    }
    state->wake.notify_one();
    return true;
}

bool BackgroundFileSync::isIdle() const noexcept
{
    return state->completed.load() == state->requested.load();
}

bool BackgroundFileSync::hasFailed() const noexcept
{
    return state->failed.load();
}

void BackgroundFileSync::run(std::shared_ptr<State> s)
{
    bool folderSynced = false;

    for (;;)
    {
        juce::uint32 target = 0;
        {
            std::unique_lock<std::mutex> guard(s->lock);
            s->wake.wait(guard, [&s] { return s->stopping || s->requested.load() != s->completed.load(); });

            if (s->stopping)
                break;

            target = s->requested.load();
        }

        if (!syncData(s->fd))
            s->failed = true;

        if (!folderSynced)
        {
            // A new file's name lives in its folder: without this, a power cut can take the
            // whole file even though its audio reached the disk.
            syncFolder(s->folder.getFullPathName().toRawUTF8());
            folderSynced = true;
        }

        s->completed = target;
    }

    {
        const std::lock_guard<std::mutex> guard(s->lock);
        s->finished = true;
    }
    s->ended.notify_all();
}

} // namespace mv
