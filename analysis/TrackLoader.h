#pragma once

#include "analysis/AnalysisCache.h"
#include "analysis/TrackDelivery.h"
#include "base/StallTolerantPool.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace mv
{

class GrowingTrackAudio;

// Turns an audio file into a ready-to-play TrackBuffer on a background thread and hands it to one
// deck: decodes the whole file at its own sample rate into 2 channels, takes the analysis from
// the cache or analyses the buffer (reconciling the tempo with the ID3 tag), pushes the buffer into
// the deck's track queue and reports to the message thread. A fresh analysis is written to the
// cache after the delivery, as a job of its own in the cache's folder: the deck never waits for
// the cache's flushes, and a slow data folder never makes the audio file's folder look stuck.
class TrackLoader
{
public:
    using TrackQueue = TrackDelivery::TrackQueue;
    using LoadedCallback = std::function<void(TrackBuffer::Ptr track, const juce::File& file)>;
    using ErrorCallback = std::function<void(const juce::File& file, const juce::String& message)>;

    static constexpr int kNumThreads = 2; // loads that decode at once
    // A load that shows no progress for this long is stuck in a read that does not return (a dead
    // network share): the next load starts on another thread, and loads from the folder it reads
    // in wait, without a thread, until it answers.
    static constexpr int kStalledAfterMs = 2000;
    // Each stuck load keeps its thread until its read returns. Loads from a folder that stopped
    // answering take none, so no realistic number of dead files comes near this bound; past it,
    // further loads wait for a stuck one to return.
    static constexpr int kMaxStuckLoads = 64;
    static constexpr int kOutputChannels = 2;
    static constexpr int kDecodeBlockFrames = 1 << 16; // stop requests are honoured between blocks
    static constexpr int kLookAheadFrames = 4096;
    // A buffer that must grow takes an eighth more each time (at least a block), so that the
    // room it holds beyond the track's end stays well within a fifth of the track.
    static constexpr int kGrowthDivisor = 8;
    static constexpr int kCancelTimeoutMs = 2000;

    static constexpr const char* kCouldNotReadMessage = "Could not read this file";
    static constexpr const char* kDeckBusyMessage = "The deck did not take this file";

    explicit TrackLoader(ErrorCallback onErrorToUse = {});
    // Discards queued loads and gives running ones kCancelTimeoutMs to stop; a load stuck in a
    // read is left behind, and neither touches the decks nor posts anything afterwards.
    ~TrackLoader();

    // Called on the message thread when a file cannot be decoded or its buffer could not be
    // handed to the deck. Assigned once, before the first load.
    ErrorCallback onError;

    // Message thread: queues a load of the file for the deck that owns the queue. The loaded
    // callback runs on the message thread with the buffer and this request's file once the deck's
    // queue has taken the buffer; a load that finishes after a newer request of the same deck was
    // delivered is dropped without a call.
    void loadAsync(const juce::File& file, TrackQueue& queue, LoadedCallback onLoaded);

    // Message thread: discards queued loads and stops running ones between blocks, waiting at
    // most kCancelTimeoutMs (not at all for loads stuck in a read). Discarded loads report
    // nothing; later requests are served normally.
    void cancelAll();

    // Loading never depends on the device rate: buffers keep their file's rate.
    void setOutputSampleRate(double) noexcept {}

    // The decoded file in 2 channels (mono duplicated), or null when it cannot be read: not a
    // regular file (a named pipe or a device would block the first read for ever), no reader, an implausible
    // rate or channel count, no audio, more audio than a track may hold (getMaxTrackFrames), a failed read,
    // no memory, or a stop request. Compressed files are decoded until the decoder ends, whatever length
    // their header claims. Any thread.
    static TrackBuffer::Ptr decodeFile(juce::AudioFormatManager& formats, const juce::File& file,
                                       const std::function<bool()>& shouldStop = {});

    // The same from an open reader; the buffer is named `name`.
    static TrackBuffer::Ptr decodeReader(juce::AudioFormatReader& reader, const juce::String& name,
                                         const std::function<bool()>& shouldStop = {});

    // A decoded track with its analysis, and whether that analysis is fresh and still to be written
    // to the cache (for the file as it was at `stamp`).
    struct PreparedTrack
    {
        TrackBuffer::Ptr track; // null when the file could not be read or the load was stopped
        AnalysisCache::SourceStamp stamp;
        bool toCache = false;
    };

    // Decoding plus the analysis from the cache, or a fresh analysis reconciled with the tag:
    // everything a load does before it delivers. Writes nothing. Any thread.
    static PreparedTrack decodeAndAnalyse(juce::AudioFormatManager& formats, const juce::File& file,
                                          const std::function<bool()>& shouldStop = {});

    // The same, with a fresh analysis written to the cache before it returns. Any thread.
    static TrackBuffer::Ptr prepareTrack(juce::AudioFormatManager& formats, const juce::File& file,
                                         const std::function<bool()>& shouldStop = {});

    int getNumPendingJobs() const { return pool.getNumJobs(); }

    // Loads stuck in a read, or waiting for a folder that stopped answering.
    int getNumNotAnswering() const { return pool.getNumNotAnswering(); }

    // The formats the load jobs read with. Changed only before the first load (tests stand in
    // formats of their own).
    juce::AudioFormatManager& getFormatManager() noexcept { return core->formats; }

private:
    struct Liveness
    {
    };

    // What a load job uses. Shared with the jobs, so that one stuck in a read past the loader's
    // destruction still finds it when the read returns; `owner` is cleared by the destructor.
    struct Core
    {
        juce::AudioFormatManager formats;
        // Held while a job reaches past the core: the decks' queues, the error callback, the
        // message thread.
        std::mutex gate;
        TrackLoader* owner = nullptr; // guarded by gate
    };

    // Under the gate: hands the track to the deck, or reports why not. False when the load was
    // stopped or nothing could be read.
    static bool deliver(const std::shared_ptr<Core>& core, const juce::File& file,
                        const TrackBuffer::Ptr& track, TrackDelivery* delivery, std::uint64_t sequence,
                        const LoadedCallback& onLoaded, const StallTolerantPool::ShouldStop& shouldStop);

    static TrackBuffer::Ptr finishBuffer(GrowingTrackAudio& audio, int numFrames, double sampleRate,
                                         const juce::String& name);

    // On a pool thread.
    static void runLoadJob(const std::shared_ptr<Core>& core, const juce::File& file, TrackDelivery* delivery,
                           std::uint64_t sequence, const LoadedCallback& onLoaded,
                           const StallTolerantPool::Adder& cacheWrites,
                           const StallTolerantPool::ShouldStop& shouldStop);

    TrackDelivery& getDelivery(TrackQueue& queue);
    void postLoaded(LoadedCallback onLoaded, TrackBuffer::Ptr track, const juce::File& file);
    void postError(const juce::File& file, const juce::String& message);

    const std::shared_ptr<Core> core = std::make_shared<Core>();

    // Posted callbacks check this, so that one arriving after the loader is gone does nothing.
    std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

    std::mutex deliveriesLock;
    std::map<TrackQueue*, std::unique_ptr<TrackDelivery>> deliveries;

    StallTolerantPool pool{"Loader", kNumThreads, kStalledAfterMs, kMaxStuckLoads};

    JUCE_DECLARE_NON_COPYABLE(TrackLoader)
};

} // namespace mv
