#include "base/DiskWorkers.h"

#include "base/FileKinds.h"

namespace mv
{

DiskWorkers::DiskWorkers(const juce::String& name) : threadName(name) {}

DiskWorkers::~DiskWorkers()
{
    for (auto& entry : workers)
        entry.second->signalStop();

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kStopTimeoutMs;

    for (auto& entry : workers)
    {
        const auto now = juce::Time::getMillisecondCounter();
        entry.second->stop(now < deadline ? (int)(deadline - now) : 0);
    }
}

void DiskWorkers::letIdleWorkersGo(const juce::String& keep)
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->first != keep && !it->second->isBusy())
            it = workers.erase(it); // an idle thread ends at once
        else
            ++it;
    }
}

void DiskWorkers::run(const juce::File& file, SerialWorker::Task task)
{
    // Everything in one folder shares a disk; a folder's own questions go with its parent's files.
    const auto place = folderPathOf(file);
    letIdleWorkersGo(place);

    auto& worker = workers[place];
    if (worker == nullptr)
        worker = std::make_unique<SerialWorker>(threadName);

    worker->add(std::move(task));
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
