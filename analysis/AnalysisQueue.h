#pragma once

#include "base/ActiveJobLimit.h"
#include "base/SerialWorker.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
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
    // Threads beyond those, for jobs stuck in a read that does not return (a dead network share):
    // each job that stalls for kStalledAfterMs lets the next file start on a spare thread.
    static constexpr int kSpareThreads = 4;
    static constexpr int kStalledAfterMs = 2000;
    static constexpr int kCancelTimeoutMs = 2000;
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

        bool operator==(const Progress& other) const noexcept
        {
            return total == other.total && done == other.done && failed == other.failed &&
                   busy == other.busy && currentFile == other.currentFile && batch == other.batch;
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

    // Message thread, after each enqueue, each finished job and each cancel. May be empty.
    std::function<void()> onProgress;

    // Message thread. Queues every eligible file (a regular file that is not grid-locked) that,
    // unless `force` is set, has no valid cache. Joins the running batch, or starts a new one when
    // the last has finished. Which files those are is found on a thread of its own (a file-system
    // check and a cache header per file); the grid locks are taken from the library now. The
    // files are queued, and the progress reported, once that check is over; requests are handed
    // over in the order they were made.
    void enqueue(juce::Array<juce::File> files, bool force);

    // Analyses what is missing; when nothing eligible is missing, analyses everything eligible
    // again. The user's request for the list on screen: one still being checked is dropped in
    // favour of this one, so that asking twice does not analyse twice.
    void analyseOrReanalyse(juce::Array<juce::File> files);
    void enqueueMissing(juce::Array<juce::File> files);

    // A request is still being checked, or files it handed over are still on their way to the
    // pool (see feedPool). Message thread.
    bool isPreparing() const { return preparer.isBusy() || !waiting.empty(); }

    Progress getProgress() const;

    // The formats the jobs read with. Changed only before the first enqueue (tests stand in
    // formats of their own).
    juce::AudioFormatManager& getFormatManager() noexcept { return core->formats; }

    // Message thread: drops the requests still being checked and the queued jobs, stops running
    // ones between blocks (waiting at most kCancelTimeoutMs, and not for jobs stuck in a read) and
    // ends the batch, so busy turns false at once. A result that a job still delivers afterwards
    // never counts toward a later batch.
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
    class Job;

    // Which of a request's files are queued.
    enum class Selection
    {
        missing,           // eligible and without a valid cache
        everything,        // eligible
        missingElseAllOfIt // the missing ones; every eligible one when none is missing
    };

    SerialWorker::Ticket prepare(juce::Array<juce::File> files, Selection selection);
    void addJobs(juce::Array<juce::File> kept);
    // Gives the pool one slice of the waiting files and schedules the next.
    void feedPool();


    struct Result
    {
        double bpm = 0.0;
        double durationSeconds = 0.0;
        int keyPitch = -1;
        bool keyMinor = false;
    };

    // Analyses a regular file and writes its cache; a named pipe or a device fails unopened.
    static Outcome analyseFile(juce::AudioFormatManager& formats, const juce::File& file,
                               const std::function<bool()>& shouldStop, Result& result);
    void postResult(const juce::File& file, const Result& result);
    // Every job that holds a place among the analysing ones is stuck in a read.
    bool onlyStuckJobsLeft() const;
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
        Core(int maxActiveJobs) : limit(maxActiveJobs, kStalledAfterMs) {}

        juce::AudioFormatManager formats;
        ActiveJobLimit limit;
        std::mutex gate;                // held while a job reaches the queue
        AnalysisQueue* owner = nullptr; // guarded by gate
    };
    const std::shared_ptr<Core> core;

    mutable std::mutex lock; // guards currentFile
    juce::String currentFile;

    // Batches are numbered so that a job of a cancelled batch never counts toward a later one.
    // Counter changes that depend on the batch happen under batchLock; reads need no lock.
    std::mutex batchLock;
    std::atomic<int> batch{0};

    std::unique_ptr<juce::ThreadPool> ownedPool;
    juce::ThreadPool& pool;

    // Checks the requests' files, one request after another.
    SerialWorker preparer{"Marvolt analysis check"};
    SerialWorker::Ticket pendingAnalyseRequest = 0;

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
