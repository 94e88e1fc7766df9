// File-system questions that the window asks off its own thread, about thousands of folders on a
// share that stops answering: the threads and the address space they take while the share is
// dead, and what a question costs the message thread once the share answers again and the
// workers it made have nothing left to do. The questions wait on a promise instead of a share;
// the workers cannot tell the difference, since they only see a call that does not return.

#include "base/DiskWorkers.h"

#include "BenchSupport.h"

#include <juce_events/juce_events.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace
{
constexpr int kFolders = 2000;
// Long enough for the workers to notice that the first questions do not come back.
constexpr int kSettleMs = 1500;

int countThreads()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

double addressSpaceMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stod(line.substr(7)) / 1024.0;
    return 0.0;
}

juce::File folderOnTheShare(int index)
{
    return juce::File("/bench-dead-share/artist " + juce::String(index) + "/track.wav");
}

void pumpUntil(const std::function<bool()>& done)
{
    while (!done())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// Asks about every folder on the share while it is dead, lets `whileDead` look at the process once
// the workers have had time to notice, then lets the share answer and takes every answer.
void askWhileTheShareIsDead(mv::DiskWorkers& workers, int& answers, const std::function<void()>& whileDead)
{
    std::promise<void> deadShare;
    const auto shareAnswers = deadShare.get_future().share();

    for (int i = 0; i < kFolders; ++i)
        workers.ask(
            folderOnTheShare(i),
            [shareAnswers](const juce::File&)
            {
                shareAnswers.wait();
                return true;
            },
            [&answers](bool) { ++answers; });

    juce::Thread::sleep(kSettleMs);
    whileDead();
    deadShare.set_value();
    pumpUntil([&] { return answers == kFolders; });
}

void BM_ThreadsWhileADeadShareIsAskedAbout(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int threadsBefore = countThreads();
        const double megabytesBefore = addressSpaceMegabytes();
        int answers = 0;
        mv::DiskWorkers workers("bench");

        askWhileTheShareIsDead(workers, answers,
                               [&]
                               {
                                   state.counters["worker_threads"] = countThreads() - threadsBefore;
                                   state.counters["address_space_MB"] =
                                       addressSpaceMegabytes() - megabytesBefore;
                               });
    }
}
BENCHMARK(BM_ThreadsWhileADeadShareIsAskedAbout)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QuestionAfterTheShareAnswersAgain(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const int threadsBefore = countThreads();
        int answers = 0;
        mv::DiskWorkers workers("bench");
        askWhileTheShareIsDead(workers, answers, [] {});
        state.counters["idle_threads"] = countThreads() - threadsBefore;
        state.ResumeTiming();

        // What the message thread pays to ask, with the share's workers idle.
        workers.ask(
            juce::File("/bench-local/track.wav"), [](const juce::File&) { return true; },
            [&answers](bool) { ++answers; });

        state.PauseTiming();
        pumpUntil([&] { return answers == kFolders + 1; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuestionAfterTheShareAnswersAgain)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    juce::MessageManager::getInstance();
    const int result = mv::bench::runBenchmarks(argc, argv);
    juce::MessageManager::deleteInstance();
    return result;
}
