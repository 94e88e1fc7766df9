#pragma once

#include "analysis/AnalysisCache.h"
#include "base/StallTolerantPool.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace mv
{

class TrackLibrary;

// Analyses whole lists of library tracks in the background, so tempo, key, length and the cache
// exist before a track is ever loaded: one job per file on a pool sized to the machine, each
// streaming its file through the analyser (nothing is decoded whole), reconciling the tempo with
// the tag, writing the cache and sending the result to the library on the message thread.
class AnalysisQueue
{
public:
    static constexpr int kMaxThreads = 8; // jobs that analyse at once
    // A job that shows no progress for this long is stuck in a read that does not return (a dead
    // network share): the next file starts on another thread, and files in the folder it reads
    // in wait, without a thread, until it answers.
    static constexpr int kStalledAfterMs = 2000;
    // Each stuck job keeps its thread until its read returns. Files in a folder that stopped
    // answering take none, so no realistic number of dead files comes near this bound; past it,
    // further files wait for a stuck one to return.
    static constexpr int kMaxStuckJobs = 64;
    // Whether a file needs analysis (its type, size and date, and its cache header) is checked
    // on threads of their own, a few at once since each mostly waits for its disk. A check takes
    // milliseconds; one that takes this long is not answering, and the others go on without it.
    static constexpr int kCheckThreads = 4;
    static constexpr int kCheckStalledAfterMs = 500;
    static constexpr int kMaxStuckChecks = 64;
    static constexpr int kShutdownTimeoutMs = 4000;

    struct Progress
    {
        int total = 0;
        int done = 0;
        int failed = 0;
        bool busy = false; // done < total
        juce::String currentFile;
        // Changes with every new batch and every cancel, so that two reports with the same
        // counters still tell whether they speak of the same batch.
        int batch = 0;
        // Files stuck in a read, or waiting for a folder that stopped answering, whether already
        // counted in the batch or still being checked; each joins in when it answers.
        int notAnswering = 0;

        bool operator==(const Progress& other) const noexcept
        {
            return total == other.total && done == other.done && failed == other.failed &&
                   busy == other.busy && currentFile == other.currentFile && batch == other.batch &&
                   notAnswering == other.notAnswering;
        }
    };

    enum class Outcome
    {
        analysed,
        failed,
        stopped
    };

    // Logical processors - 1, at least 1 and at most kMaxThreads.
    static int getDefaultNumThreads(int numLogicalProcessors = juce::SystemStats::getNumCpus()) noexcept;

    explicit AnalysisQueue(TrackLibrary& libraryToUpdate, int numThreads = getDefaultNumThreads());
    // Drops queued jobs and gives running ones kShutdownTimeoutMs to stop; a job stuck in a read
    // is left behind and touches nothing of the queue afterwards.
    ~AnalysisQueue();

    // Message thread, after each enqueue, each finished job, each cancel and each change in the
    // files that do not answer. May be empty.
    std::function<void()> onProgress;

    // Message thread. Queues every eligible file (a regular file that is not grid-locked) that,
    // unless `force` is set, has no valid cache. Joins the running batch, or starts a new one when
    // the last has finished. Which files those are is found in the background (a file-system
    // check and a cache header per file); the grid locks are taken from the library now. The
    // files are queued, and the progress reported, once every file of the request has been
    // checked or has not answered for kCheckStalledAfterMs; a file that had not answered joins
    // in when it does. So a file on a dead share never holds up another request.
    void enqueue(juce::Array<juce::File> files, bool force);

    // Analyses what is missing; when nothing eligible is missing, analyses everything eligible
    // again. The user's request for the list on screen: what is left of the previous one (files
    // still being checked, or not answering) is dropped in favour of this one, so that asking
    // twice does not analyse twice.
    void analyseOrReanalyse(juce::Array<juce::File> files);
    void enqueueMissing(juce::Array<juce::File> files);

    // A request is still being checked, or files it handed over are still on their way to the
    // pool (see feedPool). Files that do not answer do not count. Message thread.
    bool isPreparing() const;

    Progress getProgress() const;

    // The formats the jobs read with. Changed only before the first enqueue (tests stand in
    // formats of their own).
    juce::AudioFormatManager& getFormatManager() noexcept { return core->formats; }

    // Message thread: drops the requests still being checked, files that do not answer and the
    // queued jobs, asks running ones to stop between blocks and ends the batch, so busy turns
    // false at once. Never waits: what a job still delivers afterwards never counts toward a later
    // batch.
    void cancel();

    std::atomic<int> numTotal{0};
    std::atomic<int> numDone{0};
    std::atomic<int> numFailed{0};

    // Streams the whole reader through the analyser into a results-only buffer, checking every
    // read and honouring stop requests between blocks: TrackAnalyser::analyseStream, with the
    // loader's limits. A source with an implausible rate or channel count, no audio, or more
    // audio than a track may hold fails. Any thread.
    static Outcome analyseReader(juce::AudioFormatReader& reader, TrackBuffer& track,
                                 const std::function<bool()>& shouldStop = {});

private:
    struct Request;
    struct Core;

    // Which of a request's files are queued.
    enum class Selection
    {
        missing,           // eligible and without a valid cache
        everything,        // eligible
        missingElseAllOfIt // the missing ones; every eligible one when none is missing
    };

    StallTolerantPool::Tag prepare(juce::Array<juce::File> files, Selection selection);
    // On a check thread: the request's files, one check each.
    static void expandRequest(const std::shared_ptr<Request>& request, const StallTolerantPool::Adder& checks,
                              const StallTolerantPool::ShouldStop& shouldStop);
    static void checkFile(const std::shared_ptr<Request>& request, int index);
    // Every file of the request has been checked or does not answer. On a check thread, or on the
    // thread that adds to or cancels the checks.
    void requestSettled(StallTolerantPool::Tag tag);
    // Neither cancelled nor older than the last cancel. Message thread.
    bool isCurrent(const Request& request) const;
    void cancelRequests();
    void addJobs(juce::Array<juce::File> kept);
    // Gives the pool one slice of the waiting files and schedules the next.
    void feedPool();

    struct Result
    {
        double bpm = 0.0;
        double durationSeconds = 0.0;
        int keyPitch = -1;
        bool keyMinor = false;
        // The cache file's image, written once the result is on its way.
        juce::MemoryBlock cacheImage;
        AnalysisCache::SourceStamp stamp;
    };

    // Analyses a regular file; a named pipe or a device fails unopened.
    static Outcome analyseFile(juce::AudioFormatManager& formats, const juce::File& file,
                               const std::function<bool()>& shouldStop, Result& result);
    void postResult(const juce::File& file, const Result& result);
    void addJob(const juce::File& file, int jobBatch);
    // On a pool thread.
    static void runJob(const std::shared_ptr<Core>& core, const juce::File& file, int jobBatch,
                       const StallTolerantPool::ShouldStop& shouldStop);
    void setCurrentFile(const juce::String& name);
    void jobFinished(bool ok, int batch);
    void notifyProgress();
    void deliverProgress();
    void applyResult(const juce::File& file, double bpm, double durationSeconds, int keyPitch, bool keyMinor);

    TrackLibrary& library;

    // What a job uses. Shared with the jobs, so that one stuck in a read past the queue's
    // destruction still finds it when the read returns; `owner` is cleared by the destructor.
    // Readers are made without a lock: the formats keep no state, and one stalled file must not
    // hold up the others.
    struct Core
    {
        juce::AudioFormatManager formats;
        std::mutex gate;                // held while a job reaches the queue
        AnalysisQueue* owner = nullptr; // guarded by gate
    };
    const std::shared_ptr<Core> core = std::make_shared<Core>();

    mutable std::mutex lock; // guards currentFile
    juce::String currentFile;

    // Batches are numbered so that a job of a cancelled batch never counts toward a later one.
    // Counter changes that depend on the batch happen under batchLock; reads need no lock.
    std::mutex batchLock;
    std::atomic<int> batch{0};

    StallTolerantPool pool;

    // Checks the requests' files, each file a job of its own tagged with its request.
    StallTolerantPool checks{"Precheck", kCheckThreads, kCheckStalledAfterMs, kMaxStuckChecks};
    // The requests still being checked, by tag. Changed on the message thread only, read by
    // requestSettled under requestsLock.
    mutable std::mutex requestsLock;
    std::map<StallTolerantPool::Tag, std::shared_ptr<Request>> requests;
    StallTolerantPool::Tag lastRequestTag = 0;
    // Counts cancels: a request made before the last one hands nothing over. Message thread.
    int requestGeneration = 0;
    std::shared_ptr<Request> pendingAnalyseRequest; // the user's last Analyse request

    // Files counted in the batch but not yet given to the pool. Making tens of thousands of jobs
    // at once would hold the message thread for a tenth of a second and more, so they go to the
    // pool in slices, one per timer tick: between ticks the message loop paints and reads the
    // window's input. Message thread.
    static constexpr int kJobsPerSlice = 256;
    static constexpr int kSliceIntervalMs = 1;
    std::deque<juce::File> waiting;

    struct Feeder final : juce::Timer
    {
        explicit Feeder(AnalysisQueue& queueToFeed) : queue(queueToFeed) {}
        void timerCallback() override { queue.feedPool(); }
        AnalysisQueue& queue;
    } feeder{*this};

    JUCE_DECLARE_WEAK_REFERENCEABLE(AnalysisQueue)
    JUCE_DECLARE_NON_COPYABLE(AnalysisQueue)
};

} // namespace mv
