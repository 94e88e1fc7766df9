#include "analysis/TrackLoader.h"

#include "analysis/AudioSourceLimits.h"
#include "analysis/Id3Tags.h"
#include "analysis/ReconcileBpm.h"
#include "analysis/TrackAnalyser.h"

#include <juce_events/juce_events.h>

#include <limits>

namespace mv
{

class TrackLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob(TrackLoader& loaderToUse, const juce::File& fileToLoad, TrackDelivery& deliveryToUse,
            std::uint64_t sequenceNumber, LoadedCallback onLoadedToUse)
        : juce::ThreadPoolJob("load: " + fileToLoad.getFileName()), loader(loaderToUse), file(fileToLoad),
          delivery(deliveryToUse), sequence(sequenceNumber), onLoaded(std::move(onLoadedToUse))
    {
    }

    JobStatus runJob() override
    {
        const auto stopRequested = [this] { return shouldExit(); };

        TrackBuffer::Ptr track;

        try
        {
            track = prepareTrack(loader.formatManager, file, stopRequested);
        }
        catch (const std::bad_alloc&)
        {
            track = nullptr;
        }

        // A cancelled load reports nothing, whatever state it stopped in.
        if (shouldExit())
            return jobHasFinished;

        if (track == nullptr)
        {
            loader.postError(file, kCouldNotReadMessage);
            return jobHasFinished;
        }

        const auto announce = [this, &track] { loader.postLoaded(onLoaded, track, file); };

        switch (delivery.deliver(sequence, track, stopRequested, announce))
        {
            case TrackDelivery::Outcome::delivered:
                break;

            case TrackDelivery::Outcome::queueFull:
                loader.postError(file, kDeckBusyMessage);
                break;

            case TrackDelivery::Outcome::superseded:
            case TrackDelivery::Outcome::stopped:
                break;
        }

        return jobHasFinished;
    }

private:
    TrackLoader& loader;
    const juce::File file;
    TrackDelivery& delivery;
    const std::uint64_t sequence;
    const LoadedCallback onLoaded;
};

TrackLoader::TrackLoader(ErrorCallback onErrorToUse) : onError(std::move(onErrorToUse))
{
    formatManager.registerBasicFormats();
}

TrackLoader::~TrackLoader()
{
    pool.removeAllJobs(true, kCancelTimeoutMs);

    // A job inside a slow file-system call (a network share, a pipe) sees the stop request only
    // when the call returns. The pool itself would kill its thread after a few seconds, in the
    // middle of the job and while it still uses this loader: wait for it instead.
    while (pool.getNumJobs() > 0)
    {
        pool.removeAllJobs(true, kRunningJobPollMs);
        juce::Thread::sleep(1);
    }
}

void TrackLoader::loadAsync(const juce::File& file, TrackQueue& queue, LoadedCallback onLoaded)
{
    auto& delivery = getDelivery(queue);
    const auto sequence = delivery.beginRequest();
    pool.addJob(new LoadJob(*this, file, delivery, sequence, std::move(onLoaded)), true);
}

void TrackLoader::cancelAll()
{
    pool.removeAllJobs(true, kCancelTimeoutMs);
}

TrackDelivery& TrackLoader::getDelivery(TrackQueue& queue)
{
    const std::lock_guard<std::mutex> guard(deliveriesLock);
    auto& delivery = deliveries[&queue];

    if (delivery == nullptr)
        delivery = std::make_unique<TrackDelivery>(queue);

    return *delivery;
}

void TrackLoader::postLoaded(LoadedCallback onLoaded, TrackBuffer::Ptr track, const juce::File& file)
{
    if (!onLoaded)
        return;

    juce::MessageManager::callAsync(
        [alive = std::weak_ptr<Liveness>(liveness), onLoaded = std::move(onLoaded), track = std::move(track),
         file]() mutable
        {
            if (alive.lock() != nullptr)
                onLoaded(std::move(track), file);
        });
}

void TrackLoader::postError(const juce::File& file, const juce::String& message)
{
    if (!onError)
        return;

    juce::MessageManager::callAsync(
        [alive = std::weak_ptr<Liveness>(liveness), onError = onError, file, message]
        {
            if (alive.lock() != nullptr)
                onError(file, message);
        });
}

TrackBuffer::Ptr TrackLoader::decodeFile(juce::AudioFormatManager& formats, const juce::File& file,
                                         const std::function<bool()>& shouldStop)
{
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));

    if (reader == nullptr)
        return nullptr;

    return decodeReader(*reader, file.getFileNameWithoutExtension(), shouldStop);
}

TrackBuffer::Ptr TrackLoader::decodeReader(juce::AudioFormatReader& reader, const juce::String& name,
                                           const std::function<bool()>& shouldStop)
{
    const auto lengthInSamples = getReadableLength(reader);
    const auto sampleRate = reader.sampleRate;

    // Everything the header claims is checked before a single frame is allocated.
    if (!isPlausibleSource(sampleRate, lengthInSamples, (int)reader.numChannels) ||
        lengthInSamples > std::numeric_limits<int>::max())
        return nullptr;

    const auto numFrames = (int)lengthInSamples;
    TrackBuffer::Ptr track;

    try
    {
        track = new TrackBuffer(kOutputChannels, numFrames, sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }

    track->name = name;

    for (int start = 0; start < numFrames; start += kDecodeBlockFrames)
    {
        if (shouldStop && shouldStop())
            return nullptr;

        const int count = juce::jmin(kDecodeBlockFrames, numFrames - start);
        float* const destinations[] = {track->audio.getWritePointer(0, start),
                                       track->audio.getWritePointer(1, start)};

        if (!reader.read(destinations, kOutputChannels, start, count))
            return nullptr;
    }

    if (reader.numChannels == 1)
        track->audio.copyFrom(1, 0, track->audio, 0, 0, numFrames);

    return track;
}

TrackBuffer::Ptr TrackLoader::prepareTrack(juce::AudioFormatManager& formats, const juce::File& file,
                                           const std::function<bool()>& shouldStop)
{
    // Taken before the audio is read, so a file that changes during the load is never cached as
    // if its new contents had been analysed.
    const auto stamp = AnalysisCache::getStamp(file);

    auto track = decodeFile(formats, file, shouldStop);
    if (track == nullptr)
        return nullptr;

    // The cached tempo is already reconciled with the tag, so the tag is not read on a hit.
    if (AnalysisCache::read(file, *track, stamp))
        return track;

    if (!track->analyse(shouldStop))
        return nullptr;

    const auto tags = readId3Tags(file);
    track->bpm = reconcileBpm(track->bpm, tags.bpm, kBpmReconcileTolerance);

    AnalysisCache::write(file, *track, stamp);
    return track;
}

} // namespace mv
