#include "analysis/TrackLoader.h"

#include "analysis/GrowingTrackAudio.h"
#include "analysis/Id3Tags.h"
#include "analysis/ReconcileBpm.h"
#include "analysis/SequentialReader.h"
#include "analysis/TrackAnalyser.h"
#include "analysis/TrackFormats.h"
#include "base/FileKinds.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace mv
{

void TrackLoader::runLoadJob(const std::shared_ptr<Core>& core, const juce::File& file,
                             TrackDelivery* delivery, std::uint64_t sequence, const LoadedCallback& onLoaded,
                             const StallTolerantPool::Adder& cacheWrites,
                             const StallTolerantPool::ShouldStop& shouldStop)
{
    PreparedTrack prepared;

    try
    {
        prepared = decodeAndAnalyse(core->formats, file, shouldStop);
    }
    catch (const std::bad_alloc&)
    {
        prepared = {};
    }

    const auto& track = prepared.track;

    if (!deliver(core, file, track, delivery, sequence, onLoaded, shouldStop) || !prepared.toCache)
        return;

    const auto cacheFile = AnalysisCache::getFileFor(file);
    juce::MemoryOutputStream image;
    if (cacheFile == juce::File() || !AnalysisCache::writeTo(image, *track, prepared.stamp))
        return;

    // The job keeps the image, not the track: writes held up by a dead data folder must not keep
    // every loaded track's audio alive.
    cacheWrites.add(folderPathOf(cacheFile), [file, image = image.getMemoryBlock(),
                                              stamp = prepared.stamp](const StallTolerantPool::ShouldStop&)
                    { AnalysisCache::writeImage(file, image, stamp); });
}

bool TrackLoader::deliver(const std::shared_ptr<Core>& core, const juce::File& file,
                          const TrackBuffer::Ptr& track, TrackDelivery* delivery, std::uint64_t sequence,
                          const LoadedCallback& onLoaded, const StallTolerantPool::ShouldStop& shouldStop)
{
    // The loader, its deliveries and the decks' queues exist while `owner` is set.
    const std::lock_guard<std::mutex> guard(core->gate);
    auto* loader = core->owner;

    // A cancelled load reports nothing, whatever state it stopped in.
    if (loader == nullptr || shouldStop())
        return false;

    if (track == nullptr)
    {
        loader->postError(file, kCouldNotReadMessage);
        return false;
    }

    const auto announce = [loader, &onLoaded, &track, &file] { loader->postLoaded(onLoaded, track, file); };

    switch (delivery->deliver(sequence, track, shouldStop, announce))
    {
        case TrackDelivery::Outcome::delivered:
            return true;

        case TrackDelivery::Outcome::queueFull:
            loader->postError(file, kDeckBusyMessage);
            return true; // analysed all the same: the next load of the file takes it from the cache

        case TrackDelivery::Outcome::superseded:
            return true;

        case TrackDelivery::Outcome::stopped:
            break;
    }

    return false;
}

TrackLoader::TrackLoader(ErrorCallback onErrorToUse) : onError(std::move(onErrorToUse))
{
    registerTrackFormats(core->formats);
    core->owner = this;
}

TrackLoader::~TrackLoader()
{
    // Asked first, so that a job waiting for room in a deck's queue lets go of the gate at once.
    pool.cancelAll();

    {
        const std::lock_guard<std::mutex> guard(core->gate);
        core->owner = nullptr;
    }

    pool.stop(kCancelTimeoutMs);
}

void TrackLoader::loadAsync(const juce::File& file, TrackQueue& queue, LoadedCallback onLoaded)
{
    auto& delivery = getDelivery(queue);
    const auto sequence = delivery.beginRequest();

    // The deliveries live as long as the loader: a job reaches its own only under the gate, while
    // the loader is there.
    pool.add(folderPathOf(file),
             [core = core, file, delivery = &delivery, sequence, onLoaded = std::move(onLoaded),
              cacheWrites = pool.getAdder()](const StallTolerantPool::ShouldStop& shouldStop)
             { runLoadJob(core, file, delivery, sequence, onLoaded, cacheWrites, shouldStop); });
}

void TrackLoader::cancelAll()
{
    pool.cancelAll();
    pool.waitForRunningJobs(kCancelTimeoutMs);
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
    if (!isRegularFile(file))
        return nullptr;

    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));

    if (reader == nullptr)
        return nullptr;

    return decodeReader(*reader, file.getFileNameWithoutExtension(), shouldStop);
}

TrackBuffer::Ptr TrackLoader::decodeReader(juce::AudioFormatReader& reader, const juce::String& name,
                                           const std::function<bool()>& shouldStop)
{
    SequentialReader source(reader);

    if (!source.isUsable())
        return nullptr;

    // The buffer starts at what the file is likely to hold and grows in place with what is really
    // decoded, so a header's claim never decides how much memory a track takes, and the most it
    // ever holds (its capacity) is what is checked against the limit.
    const auto maxFrames = source.getMaxFrames();
    GrowingTrackAudio audio(kOutputChannels);

    if (!audio.setCapacity(
            (int)juce::jlimit((juce::int64)kDecodeBlockFrames, maxFrames, source.getCapacityHint())))
        return nullptr;

    int numFrames = 0;

    // Where a full buffer first looks whether the source goes on, so that a header that told the
    // truth never costs a reallocation.
    juce::AudioBuffer<float> lookAhead(kOutputChannels, kLookAheadFrames);

    for (;;)
    {
        if (shouldStop && shouldStop())
            return nullptr;

        const auto capacity = audio.getCapacity();

        if (numFrames == capacity)
        {
            const int more =
                source.read(lookAhead.getWritePointer(0), lookAhead.getWritePointer(1), kLookAheadFrames);

            if (more < 0)
                return nullptr;

            if (more == 0)
                return finishBuffer(audio, numFrames, reader.sampleRate, name);

            // More audio than a track may hold.
            if ((juce::int64)capacity + more > maxFrames)
                return nullptr;

            const auto step =
                std::max((juce::int64)kDecodeBlockFrames, (juce::int64)capacity / kGrowthDivisor);
            if (!audio.setCapacity((int)std::min(maxFrames, (juce::int64)capacity + step)))
                return nullptr;

            for (int c = 0; c < kOutputChannels; ++c)
                std::copy_n(lookAhead.getReadPointer(c), more, audio.getWritePointer(c, numFrames));

            numFrames += more;
            continue;
        }

        const int count = std::min(kDecodeBlockFrames, capacity - numFrames);
        const int got =
            source.read(audio.getWritePointer(0, numFrames), audio.getWritePointer(1, numFrames), count);

        if (got < 0)
            return nullptr;

        if (got == 0)
            return finishBuffer(audio, numFrames, reader.sampleRate, name);

        numFrames += got;
    }
}

TrackBuffer::Ptr TrackLoader::finishBuffer(GrowingTrackAudio& audio, int numFrames, double sampleRate,
                                           const juce::String& name)
{
    // A file that yields no audio at all is unreadable, whatever its header said.
    if (numFrames < 1)
        return nullptr;

    // Room the header promised but the file did not fill is given back in place; should the
    // allocator refuse, the track keeps it.
    audio.setCapacity(numFrames);

    TrackBuffer::Ptr track = new TrackBuffer(kOutputChannels, 0, sampleRate);
    track->name = name;
    audio.moveInto(*track, numFrames);
    return track;
}

TrackLoader::PreparedTrack TrackLoader::decodeAndAnalyse(juce::AudioFormatManager& formats,
                                                         const juce::File& file,
                                                         const std::function<bool()>& shouldStop)
{
    // Taken before the audio is read, so a file that changes during the load is never cached as
    // if its new contents had been analysed.
    PreparedTrack prepared;
    prepared.stamp = AnalysisCache::getStamp(file);

    auto track = decodeFile(formats, file, shouldStop);
    if (track == nullptr)
        return {};

    // The cached tempo is already reconciled with the tag, so the tag is not read on a hit.
    if (AnalysisCache::read(file, *track, prepared.stamp))
    {
        prepared.track = std::move(track);
        return prepared;
    }

    if (!track->analyse(shouldStop))
        return {};

    const auto tags = readId3Tags(file);
    track->bpm = reconcileBpm(track->bpm, tags.bpm, kBpmReconcileTolerance);

    prepared.track = std::move(track);
    prepared.toCache = true;
    return prepared;
}

TrackBuffer::Ptr TrackLoader::prepareTrack(juce::AudioFormatManager& formats, const juce::File& file,
                                           const std::function<bool()>& shouldStop)
{
    auto prepared = decodeAndAnalyse(formats, file, shouldStop);

    if (prepared.toCache)
        AnalysisCache::write(file, *prepared.track, prepared.stamp);

    return prepared.track;
}

} // namespace mv
