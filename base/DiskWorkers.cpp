#include "base/DiskWorkers.h"

#include "base/FileKinds.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace mv
{

// Shared by the owner, the pool's jobs and the completions on their way, so that a job stuck past
// the owner's end still finds it when its call returns.
struct DiskWorkers::Folders
{
    struct Work
    {
        std::deque<SerialWorker::Task> tasks; // not begun yet, in the order asked
        bool running = false;                 // a job of the pool is running them
    };

    std::mutex lock;
    // Per folder path, listed while it has work or a job running it.
    std::map<juce::String, Work> work;
    // Set under the lock by the owner's destructor: nothing more runs, is posted or is delivered.
    std::atomic<bool> ownerGone{false};
};

DiskWorkers::DiskWorkers(const juce::String& threadName)
    : folders(std::make_shared<Folders>()),
      pool(threadName, kMaxActiveFolders, kStalledAfterMs, kMaxStuckCalls)
{
}

DiskWorkers::~DiskWorkers()
{
    std::map<juce::String, Folders::Work> dropped;
    {
        const std::lock_guard<std::mutex> guard(folders->lock);
        folders->ownerGone = true;
        dropped.swap(folders->work);
    }

    pool.stop(kStopTimeoutMs);
} // the work that never began goes here, outside the lock

void DiskWorkers::run(const juce::File& file, SerialWorker::Task task)
{
    // Everything in one folder shares a disk; a folder's own questions go with its parent's files.
    const auto folder = folderPathOf(file);
    {
        const std::lock_guard<std::mutex> guard(folders->lock);
        folders->work[folder].tasks.push_back(std::move(task));
    }

    // A job per task, though one job runs all the folder's work in order and the others find it
    // taken: each task added asks the pool for a thread again, which one the system refused
    // earlier may now get.
    pool.add(folder, [f = folders, folder](const StallTolerantPool::ShouldStop& shouldStop)
             { runFolder(f, folder, shouldStop); });
}

void DiskWorkers::runFolder(const std::shared_ptr<Folders>& f, const juce::String& folder,
                            const StallTolerantPool::ShouldStop& shouldStop)
{
    {
        const std::lock_guard<std::mutex> guard(f->lock);
        const auto found = f->work.find(folder);
        if (found == f->work.end() || found->second.running)
            return; // done already, or another job runs it

        found->second.running = true;
    }

    for (;;)
    {
        SerialWorker::Task task;
        {
            const std::lock_guard<std::mutex> guard(f->lock);
            const auto found = f->work.find(folder);
            if (found == f->work.end())
                return; // the owner has gone and taken the work with it

            if (found->second.tasks.empty())
            {
                f->work.erase(found);
                return;
            }

            task = std::move(found->second.tasks.front());
            found->second.tasks.pop_front();
        }

        // Asking whether to stop also tells the pool that this folder answers.
        SerialWorker::Completion completion;
        if (!shouldStop())
            completion = task(shouldStop);
        task = nullptr; // its captures go on this thread

        if (!completion)
            continue;

        const std::lock_guard<std::mutex> guard(f->lock);
        if (f->ownerGone.load())
            return;

        // Posted under the lock, so that nothing is posted once the owner has gone; looked at again
        // on delivery, since the owner may go while the completion is on its way.
        juce::MessageManager::callAsync(
            [f, completion = std::move(completion)]
            {
                if (!f->ownerGone.load())
                    completion();
            });
    }
}

void DiskWorkers::ask(const juce::File& file, std::function<bool(const juce::File&)> question,
                      std::function<void(bool)> answer)
{
    run(file,
        [file, question = std::move(question),
         answer = std::move(answer)](const std::function<bool()>&) -> SerialWorker::Completion
        {
            const bool result = question(file);
            return [answer, result] { answer(result); };
        });
}

} // namespace mv
