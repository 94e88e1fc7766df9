#include "analysis/AnalysisQueue.h"

#include "analysis/AnalysisCache.h"
#include "analysis/Id3Tags.h"
#include "analysis/ReconcileBpm.h"
#include "analysis/TrackAnalyser.h"
#include "analysis/TrackFormats.h"
#include "base/FileKinds.h"
#include "library/TrackLibrary.h"

#include <algorithm>

namespace mv
{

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

// One enqueue: its files, what was found out about each, and whether it has been handed over.
// Shared by the checks, which may outlive the queue when a file never answers.
struct AnalysisQueue::Request
{
    Request(juce::Array<juce::File> filesToCheck, Selection selectionToUse, PathSet gridLockedToUse)
        : files(std::move(filesToCheck)), selection(selectionToUse), gridLocked(std::move(gridLockedToUse)),
          verdicts((size_t)files.size(), Verdict::unchecked)
    {
    }

    enum class Verdict : char
    {
        unchecked,
        ineligible,
        missing,     // eligible, with no valid cache
        analysed,    // eligible, with a valid cache
        unknownCache // eligible; its cache does not matter, since everything is analysed
    };

    // Whether a checked file is queued; `force` holds what the request came to at its hand-over.
    bool keeps(Verdict verdict) const
    {
        if (verdict == Verdict::unchecked || verdict == Verdict::ineligible)
            return false;
        return selection == Selection::everything || verdict == Verdict::missing ||
               (selection == Selection::missingElseAllOfIt && force);
    }

    const juce::Array<juce::File> files;
    const Selection selection;
    const PathSet gridLocked;
    // Set on the message thread before the first check starts.
    juce::WeakReference<AnalysisQueue> queue;
    StallTolerantPool::Tag tag = 0;
    int generation = 0;
    std::atomic<bool> cancelled{false};

    std::mutex lock;
    std::vector<Verdict> verdicts; // guarded by lock
    bool handedOver = false;       // guarded by lock
    bool force = false;            // guarded by lock; decided at the hand-over
};

int AnalysisQueue::getDefaultNumThreads(int numLogicalProcessors) noexcept
{
    return juce::jlimit(1, kMaxThreads, numLogicalProcessors - 1);
}

AnalysisQueue::AnalysisQueue(TrackLibrary& libraryToUpdate, int numThreads)
    : library(libraryToUpdate),
      pool("Analysis", juce::jlimit(1, kMaxThreads, numThreads), kStalledAfterMs, kMaxStuckJobs)
{
    registerTrackFormats(core->formats);
    core->owner = this;

    // The weak-reference master is made here, on one thread, before any job can ask for it.
    const juce::WeakReference<AnalysisQueue> self(this);

    // Not through the gate: a job that holds it may be the one whose read just came back.
    const auto reportNotAnswering = [self]
    {
        juce::MessageManager::callAsync(
            [self]
            {
                if (auto* q = self.get())
                    q->deliverProgress();
            });
    };
    pool.setOnNotAnsweringChanged(reportNotAnswering);
    checks.setOnNotAnsweringChanged(reportNotAnswering);
    checks.setOnSettled([this](StallTolerantPool::Tag tag) { requestSettled(tag); });
}

AnalysisQueue::~AnalysisQueue()
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)kShutdownTimeoutMs;
    const auto remainingMs = [deadline]
    { return juce::jmax(0, (int)(deadline - juce::Time::getMillisecondCounter())); };

    feeder.stopTimer();
    checks.cancelAll();
    pool.cancelAll();

    {
        const std::lock_guard<std::mutex> guard(core->gate);
        core->owner = nullptr;
    }

    // Jobs stop between blocks, so this rarely waits, and never for a job stuck in a read: that
    // one is left with its thread. No request is handed over once the checks have stopped.
    checks.stop(remainingMs());
    pool.stop(remainingMs());

    masterReference.clear();
}

StallTolerantPool::Tag AnalysisQueue::prepare(juce::Array<juce::File> files, Selection selection)
{
    // The library belongs to the message thread: the checks work on a copy of its grid locks.
    auto request = std::make_shared<Request>(std::move(files), selection, library.getGridLockedPathKeys());
    request->queue = this;
    request->tag = ++lastRequestTag;
    request->generation = requestGeneration;

    {
        const std::lock_guard<std::mutex> guard(requestsLock);
        requests[request->tag] = request;
    }

    // Making a job per file is left to a check thread too: a whole view is tens of thousands.
    checks.add(
        {},
        [request, adder = checks.getAdder()](const StallTolerantPool::ShouldStop& shouldStop)
        { expandRequest(request, adder, shouldStop); },
        request->tag);
    return request->tag;
}

void AnalysisQueue::expandRequest(const std::shared_ptr<Request>& request,
                                  const StallTolerantPool::Adder& checks,
                                  const StallTolerantPool::ShouldStop& shouldStop)
{
    for (int i = 0; i < request->files.size(); ++i)
    {
        if (shouldStop())
            return;

        checks.add(
            folderPathOf(request->files.getReference(i)),
            [request, i](const StallTolerantPool::ShouldStop&) { checkFile(request, i); }, request->tag);
    }
}

void AnalysisQueue::checkFile(const std::shared_ptr<Request>& request, int index)
{
    if (request->cancelled.load())
        return;

    const auto& file = request->files.getReference(index);

    auto verdict = Request::Verdict::ineligible;
    if (isEligible(file, request->gridLocked))
    {
        if (request->selection == Selection::everything)
            verdict = Request::Verdict::unknownCache;
        else
            verdict = needsAnalysis(file) ? Request::Verdict::missing : Request::Verdict::analysed;
    }

    {
        const std::lock_guard<std::mutex> guard(request->lock);
        request->verdicts[(size_t)index] = verdict;

        if (!request->handedOver || !request->keeps(verdict))
            return;
    }

    // The file answered after its request was handed over: it joins the analysis on its own.
    juce::MessageManager::callAsync(
        [request, file]
        {
            if (auto* q = request->queue.get())
                if (q->isCurrent(*request))
                    q->addJobs({file});
        });
}

void AnalysisQueue::requestSettled(StallTolerantPool::Tag tag)
{
    std::shared_ptr<Request> request;
    {
        const std::lock_guard<std::mutex> guard(requestsLock);
        const auto found = requests.find(tag);
        if (found == requests.end())
            return;
        request = found->second;
    }

    juce::Array<juce::File> kept;
    {
        const std::lock_guard<std::mutex> guard(request->lock);
        if (request->handedOver)
            return;

        const auto& verdicts = request->verdicts;
        const bool anyMissing =
            std::find(verdicts.begin(), verdicts.end(), Request::Verdict::missing) != verdicts.end();
        request->force = request->selection == Selection::missingElseAllOfIt && !anyMissing;
        request->handedOver = true;

        for (size_t i = 0; i < verdicts.size(); ++i)
            if (request->keeps(verdicts[i]))
                kept.add(request->files.getReference((int)i));
    }

    juce::MessageManager::callAsync(
        [request, kept = std::move(kept)]() mutable
        {
            auto* q = request->queue.get();
            if (q == nullptr)
                return;

            {
                const std::lock_guard<std::mutex> guard(q->requestsLock);
                q->requests.erase(request->tag);
            }

            if (q->isCurrent(*request))
                q->addJobs(std::move(kept));
        });
}

bool AnalysisQueue::isCurrent(const Request& request) const
{
    return !request.cancelled.load() && request.generation == requestGeneration;
}

void AnalysisQueue::cancelRequests()
{
    // Also what was handed over already: a file of it that answers later is not analysed.
    ++requestGeneration;

    std::map<StallTolerantPool::Tag, std::shared_ptr<Request>> dropped;
    {
        const std::lock_guard<std::mutex> guard(requestsLock);
        dropped.swap(requests);
    }

    for (auto& [tag, request] : dropped)
        request->cancelled = true;

    pendingAnalyseRequest = nullptr;
    checks.cancelAll();
}

bool AnalysisQueue::isPreparing() const
{
    const std::lock_guard<std::mutex> guard(requestsLock);
    return !requests.empty() || !waiting.empty();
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
        addJob(waiting.front(), jobBatch);
        waiting.pop_front();
    }

    if (waiting.empty())
        feeder.stopTimer();
    else if (!feeder.isTimerRunning())
        feeder.startTimer(kSliceIntervalMs);
}

void AnalysisQueue::addJob(const juce::File& file, int jobBatch)
{
    pool.add(folderPathOf(file),
             [core = core, file, jobBatch](const StallTolerantPool::ShouldStop& shouldStop)
             { runJob(core, file, jobBatch, shouldStop); });
}

void AnalysisQueue::runJob(const std::shared_ptr<Core>& core, const juce::File& file, int jobBatch,
                           const StallTolerantPool::ShouldStop& shouldStop)
{
    if (shouldStop())
        return;

    {
        const std::lock_guard<std::mutex> guard(core->gate);
        if (core->owner == nullptr)
            return;
        core->owner->setCurrentFile(file.getFileName());
    }

    Result result;
    const auto outcome = analyseFile(core->formats, file, shouldStop, result);

    if (outcome == Outcome::analysed)
    {
        // The posted result goes without the image.
        const auto cacheImage = std::move(result.cacheImage);
        result.cacheImage = {};

        {
            const std::lock_guard<std::mutex> guard(core->gate);
            if (core->owner == nullptr)
                return;
            core->owner->postResult(file, result);
        }

        // After the result, so the library never waits for the cache's flushes; before the job
        // counts as done, so a finished batch is in the cache.
        if (!cacheImage.isEmpty())
            AnalysisCache::writeImage(file, cacheImage, result.stamp);
    }

    const std::lock_guard<std::mutex> guard(core->gate);
    auto* owner = core->owner;
    if (owner == nullptr)
        return;

    // A stopped job belongs to a cancelled batch or a queue that is going away: it counts
    // nowhere.
    if (outcome != Outcome::stopped)
        owner->jobFinished(outcome == Outcome::analysed, jobBatch);
}

void AnalysisQueue::analyseOrReanalyse(juce::Array<juce::File> files)
{
    // The list on screen replaces one still being checked, whose late files are dropped too: the
    // new request covers them.
    if (auto previous = std::move(pendingAnalyseRequest))
    {
        previous->cancelled = true;
        {
            const std::lock_guard<std::mutex> guard(requestsLock);
            requests.erase(previous->tag);
        }
        checks.cancel(previous->tag);
    }

    // Only when every eligible file is already analysed does the request mean "analyse again".
    const auto tag = prepare(std::move(files), Selection::missingElseAllOfIt);

    const std::lock_guard<std::mutex> guard(requestsLock);
    pendingAnalyseRequest = requests[tag];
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
    progress.notAnswering = pool.getNumNotAnswering() + checks.getNumNotAnswering();

    const std::lock_guard<std::mutex> guard(lock);
    progress.currentFile = currentFile;
    return progress;
}

void AnalysisQueue::cancel()
{
    cancelRequests();
    waiting.clear();
    feeder.stopTimer();
    pool.cancelAll();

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

        juce::MemoryOutputStream image;
        if (AnalysisCache::writeTo(image, *track, stamp))
            result.cacheImage = image.getMemoryBlock();
        result.stamp = stamp;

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
