#pragma once

#include "analysis/AnalysisCache.h"
#include "analysis/TrackDelivery.h"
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
// the cache or analyses the buffer (reconciling the tempo with the ID3 tag and writing the
// cache), pushes the buffer into the deck's track queue and reports to the message thread.
class TrackLoader
{
public:
    using TrackQueue = TrackDelivery::TrackQueue;
    using LoadedCallback = std::function<void(TrackBuffer::Ptr track, const juce::File& file)>;
    using ErrorCallback = std::function<void(const juce::File& file, const juce::String& message)>;

    static constexpr int kNumThreads = 2;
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
    // Discards queued loads and waits until the running ones have stopped, however long a
    // file-system call keeps them; nothing they post does anything afterwards.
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
    // most kCancelTimeoutMs. Discarded loads report nothing; later requests are served normally.
    void cancelAll();

    // Loading never depends on the device rate: buffers keep their file's rate.
    void setOutputSampleRate(double) noexcept {}

    // The decoded file in 2 channels (mono duplicated), or null when it cannot be read: no
    // reader, an implausible rate or channel count, no audio, more audio than a track may hold
    // (getMaxTrackFrames), a failed read, no memory, or a stop request. Compressed files are
    // decoded until the decoder ends, whatever length their header claims. Any thread.
    static TrackBuffer::Ptr decodeFile(juce::AudioFormatManager& formats, const juce::File& file,
                                       const std::function<bool()>& shouldStop = {});

    // The same from an open reader; the buffer is named `name`.
    static TrackBuffer::Ptr decodeReader(juce::AudioFormatReader& reader, const juce::String& name,
                                         const std::function<bool()>& shouldStop = {});

    // Decoding plus the analysis from the cache, or a fresh analysis reconciled with the tag and
    // written to the cache: everything a load does before it delivers. Any thread.
    static TrackBuffer::Ptr prepareTrack(juce::AudioFormatManager& formats, const juce::File& file,
                                         const std::function<bool()>& shouldStop = {});

    int getNumPendingJobs() const { return pool.getNumJobs(); }

private:
    class LoadJob;
    struct Liveness
    {
    };

    static TrackBuffer::Ptr finishBuffer(GrowingTrackAudio& audio, int numFrames, double sampleRate,
                                         const juce::String& name);

    TrackDelivery& getDelivery(TrackQueue& queue);
    void postLoaded(LoadedCallback onLoaded, TrackBuffer::Ptr track, const juce::File& file);
    void postError(const juce::File& file, const juce::String& message);

    juce::AudioFormatManager formatManager;

    // Posted callbacks check this, so that one arriving after the loader is gone does nothing.
    std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

    std::mutex deliveriesLock;
    std::map<TrackQueue*, std::unique_ptr<TrackDelivery>> deliveries;

    // Last, so that it is destroyed first: its jobs use everything above.
    juce::ThreadPool pool{kNumThreads};

    JUCE_DECLARE_NON_COPYABLE(TrackLoader)
};

} // namespace mv
