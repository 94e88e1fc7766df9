#include "analysis/AnalysisQueue.h"

#include "analysis/AnalysisCache.h"
#include "analysis/Id3Tags.h"
#include "analysis/ReconcileBpm.h"
#include "base/FileKinds.h"
#include "base/StopPoolJobs.h"
#include "analysis/TrackAnalyser.h"
#include "analysis/TrackFormats.h"
#include "library/TrackLibrary.h"

namespace mv
{

class AnalysisQueue::Job : public juce::ThreadPoolJob
{
public:
    Job(AnalysisQueue& ownerToUse, const juce::File& fileToAnalyse, int batchNumber)
        : juce::ThreadPoolJob("analyse: " + fileToAnalyse.getFileName()), core(ownerToUse.core),
          file(fileToAnalyse), batch(batchNumber)
    {
    }

    ~Job() override = default;

    JobStatus runJob() override
    {
        if (shouldExit())
            return jobHasFinished;

        const auto slot = core->limit.acquire([this] { return shouldExit(); });
        if (slot == nullptr)
            return jobHasFinished;

        {
            const std::lock_guard<std::mutex> guard(core->gate);
            if (core->owner == nullptr)
                return jobHasFinished;
            core->owner->setCurrentFile(file.getFileName());
        }

        Result result;
        const auto outcome = analyseFile(
            core->formats, file,
            [this, &slot]
            {
                slot->beat();
                return shouldExit();
            },
            result);

        const std::lock_guard<std::mutex> guard(core->gate);
        auto* owner = core->owner;
        if (owner == nullptr)
            return jobHasFinished;

        if (outcome == Outcome::analysed)
            owner->postResult(file, result);

        // A stopped job belongs to a cancelled batch or a queue that is going away: it counts
        // nowhere.
        if (outcome != Outcome::stopped)
            owner->jobFinished(outcome == Outcome::analysed, batch);

        return jobHasFinished;
    }

private:
    const std::shared_ptr<Core> core;
    const juce::File file;
    const int batch;
};

int AnalysisQueue::getDefaultNumThreads(int numLogicalProcessors) noexcept
{
    return juce::jlimit(1, kMaxThreads, numLogicalProcessors - 1);
}

AnalysisQueue::AnalysisQueue(TrackLibrary& libraryToUpdate, int numThreads)
    : library(libraryToUpdate), core(std::make_shared<Core>(juce::jlimit(1, kMaxThreads, numThreads))),
      ownedPool(std::make_unique<juce::ThreadPool>(juce::jlimit(1, kMaxThreads, numThreads) + kSpareThreads)),
      pool(*ownedPool)
{
    registerTrackFormats(core->formats);
    core->owner = this;

    // The weak-reference master is made here, on one thread, before any job can ask for it.
    const juce::WeakReference<AnalysisQueue> first(this);
    juce::ignoreUnused(first);
}

AnalysisQueue::~AnalysisQueue()
{
    feeder.stopTimer();

    // A request still being checked delivers nothing once this has begun.
    preparer.stop(SerialWorker::kDefaultStopTimeoutMs);

    pool.removeAllJobs(true, 0);

    {
        const std::lock_guard<std::mutex> guard(core->gate);
        core->owner = nullptr;
    }

    // Jobs stop between blocks, so this rarely waits. The pool must never have to kill a thread:
    // one stuck in a read is left with the pool.
    stopOrAbandonPool(ownedPool, kShutdownTimeoutMs, [this] { return onlyStuckJobsLeft(); });

    masterReference.clear();
}

bool AnalysisQueue::onlyStuckJobsLeft() const
{
    return core->limit.getNumHolding() > 0 && core->limit.getNumActive() == 0;
}

namespace
{
using PathSet = TrackLibrary::PathSet;

bool isEligible(const juce::File& file, const PathSet& gridLocked)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile() &&
           gridLocked.count(TrackLibrary::pathKey(file)) == 0;
}

bool needsAnalysis(const juce::File& file)
{
    return !AnalysisCache::readSummary(file).valid;
}
} // namespace

SerialWorker::Ticket AnalysisQueue::prepare(juce::Array<juce::File> files, Selection selection)
{
    // The library belongs to the message thread: the check works on a copy of its grid locks.
    return preparer.add(
        [files = std::move(files), selection, gridLocked = library.getGridLockedPathKeys(),
         queue = juce::WeakReference<AnalysisQueue>(this)](
            const std::function<bool()>& shouldStop) -> SerialWorker::Completion
        {
            juce::Array<juce::File> eligible, missing;

            for (const auto& file : files)
            {
                if (shouldStop())
                    return {};

                if (!isEligible(file, gridLocked))
                    continue;

                if (selection != Selection::everything)
                {
                    if (needsAnalysis(file))
                        missing.add(file);
                    if (selection == Selection::missing)
                        continue;
                }

                eligible.add(file);
            }

            auto kept = selection == Selection::everything ||
                                (selection == Selection::missingElseAllOfIt && missing.isEmpty())
                            ? std::move(eligible)
                            : std::move(missing);

            return [queue, kept = std::move(kept)]() mutable
            {
                if (auto* q = queue.get())
                    q->addJobs(std::move(kept));
            };
        });
}

void AnalysisQueue::enqueue(juce::Array<juce::File> files, bool force)
{
    prepare(std::move(files), force ? Selection::everything : Selection::missing);
}

void AnalysisQueue::addJobs(juce::Array<juce::File> kept)
{
    if (!kept.isEmpty())
    {
        {
            const std::lock_guard<std::mutex> guard(batchLock);

            if (numDone.load() >= numTotal.load())
            {
                ++batch;
                numTotal = 0;
                numDone = 0;
                numFailed = 0;
            }

            numTotal += kept.size();
        }

        for (auto& file : kept)
            waiting.push_back(std::move(file));
        feedPool();
    }

    notifyProgress();
}

void AnalysisQueue::feedPool()
{
    // Every waiting file belongs to the running batch: a cancel, which ends it, drops them.
    const auto jobBatch = batch.load();

    for (int i = 0; i < kJobsPerSlice && !waiting.empty(); ++i)
    {
        pool.addJob(new Job(*this, waiting.front(), jobBatch), true);
        waiting.pop_front();
    }

    if (waiting.empty())
        feeder.stopTimer();
    else if (!feeder.isTimerRunning())
        feeder.startTimer(kSliceIntervalMs);
}

void AnalysisQueue::analyseOrReanalyse(juce::Array<juce::File> files)
{
    // Only when every eligible file is already analysed does the request mean "analyse again".
    preparer.cancel(pendingAnalyseRequest);
    pendingAnalyseRequest = prepare(std::move(files), Selection::missingElseAllOfIt);
}

void AnalysisQueue::enqueueMissing(juce::Array<juce::File> files)
{
    enqueue(std::move(files), false);
}

AnalysisQueue::Progress AnalysisQueue::getProgress() const
{
    Progress progress;
    progress.total = numTotal.load();
    progress.done = numDone.load();
    progress.failed = numFailed.load();
    progress.busy = progress.done < progress.total;
    progress.batch = batch.load();

    const std::lock_guard<std::mutex> guard(lock);
    progress.currentFile = currentFile;
    return progress;
}

void AnalysisQueue::cancel()
{
    preparer.cancelAll();
    waiting.clear();
    feeder.stopTimer();
    stopPoolJobsWithin(pool, kCancelTimeoutMs, [this] { return onlyStuckJobsLeft(); });

    {
        const std::lock_guard<std::mutex> guard(batchLock);
        ++batch; // whatever still finishes belongs to no batch
        numTotal = numDone.load();
    }

    setCurrentFile({});
    notifyProgress();
}

void AnalysisQueue::setCurrentFile(const juce::String& name)
{
    const std::lock_guard<std::mutex> guard(lock);
    currentFile = name;
}

void AnalysisQueue::jobFinished(bool ok, int jobBatch)
{
    {
        const std::lock_guard<std::mutex> guard(batchLock);

        if (jobBatch != batch)
            return;

        if (!ok)
            ++numFailed;

        ++numDone;
    }

    notifyProgress();
}

void AnalysisQueue::notifyProgress()
{
    juce::MessageManager::callAsync(
        [queue = juce::WeakReference<AnalysisQueue>(this)]
        {
            if (auto* q = queue.get())
                q->deliverProgress();
        });
}

void AnalysisQueue::deliverProgress()
{
    if (onProgress)
        onProgress();
}

void AnalysisQueue::applyResult(const juce::File& file, double bpm, double durationSeconds, int keyPitch,
                                bool keyMinor)
{
    library.updateTrack(file, bpm, durationSeconds, MusicalKey{keyPitch, keyMinor}, false);
}

AnalysisQueue::Outcome AnalysisQueue::analyseReader(juce::AudioFormatReader& reader, TrackBuffer& track,
                                                    const std::function<bool()>& shouldStop)
{
    switch (TrackAnalyser::analyseStream(reader, track, shouldStop))
    {
        case TrackAnalyser::StreamOutcome::analysed:
            return Outcome::analysed;
        case TrackAnalyser::StreamOutcome::stopped:
            return Outcome::stopped;
        case TrackAnalyser::StreamOutcome::failed:
            break;
    }
    return Outcome::failed;
}

void AnalysisQueue::postResult(const juce::File& file, const Result& result)
{
    juce::MessageManager::callAsync(
        [queue = juce::WeakReference<AnalysisQueue>(this), file, result]
        {
            if (auto* q = queue.get())
                q->applyResult(file, result.bpm, result.durationSeconds, result.keyPitch, result.keyMinor);
        });
}

AnalysisQueue::Outcome AnalysisQueue::analyseFile(juce::AudioFormatManager& formats, const juce::File& file,
                                                  const std::function<bool()>& shouldStop, Result& result)
{
    // A named pipe or a device would block the first read for ever.
    if (!isRegularFile(file))
        return Outcome::failed;

    // Taken before the audio is read, so that a file changed during the analysis is not cached.
    const auto stamp = AnalysisCache::getStamp(file);

    try
    {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));

        if (reader == nullptr)
            return Outcome::failed;

        // Results only: the buffer never holds audio.
        TrackBuffer::Ptr track(new TrackBuffer(1, 0, reader->sampleRate));

        const auto outcome = analyseReader(*reader, *track, shouldStop);
        if (outcome != Outcome::analysed)
            return outcome;

        reader.reset();

        const auto tags = readId3Tags(file);
        track->bpm = reconcileBpm(track->bpm, tags.bpm, kBpmReconcileTolerance);

        AnalysisCache::write(file, *track, stamp);

        result.bpm = track->bpm;
        result.durationSeconds = (double)track->lengthInSamples / track->sampleRate;
        result.keyPitch = track->keyPitch;
        result.keyMinor = track->keyMinor;
        return Outcome::analysed;
    }
    catch (const std::bad_alloc&)
    {
        return Outcome::failed;
    }
}

} // namespace mv
