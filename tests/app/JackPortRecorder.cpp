/*
 * Records JACK ports into per-channel buffers that are allocated up front. start opens a client on
 * a named server without starting one, registers one input per source, sets the callbacks,
 * activates, and only then connects the sources. process runs on the server's thread and writes
 * samples, then publishes counts with release stores, so the readers' acquire loads see the
 * samples that were written. Periods missed according to the frame clock stay silent in the
 * recording and are logged as stretches. Xruns are logged as times since the recording's first
 * frame.
 */
#include "JackPortRecorder.h"

#include <cstring>
#include <jack/jack.h>

namespace mv::test
{

namespace
{
const char* const kClientName = "marvolt-test-recorder";
// A longer step of the server's clock is no loss of periods (a clock that went back wraps round to
// a huge step).
constexpr double kLongestLostSeconds = 10.0;
} // namespace

JackPortRecorder::~JackPortRecorder()
{
    stop();
}

juce::String JackPortRecorder::start(const juce::String& serverName, const juce::StringArray& sourcePorts,
                                     double maxSeconds)
{
    // start must not be called again before stop.
    jassert(client == nullptr);

    jack_status_t status{};
    client = jack_client_open(kClientName, (jack_options_t)(JackNoStartServer | JackServerName), &status,
                              serverName.toRawUTF8());
    if (client == nullptr)
        return "no JACK client on server " + serverName + " (status 0x" +
               juce::String::toHexString((int)status) + ")";

    sampleRate = (double)jack_get_sample_rate(client);
    // The buffers are fixed before activation so process never allocates. For example, 2.5 s at
    // 48000 Hz gives 120000 frames per channel.
    capacityFrames = (juce::int64)std::ceil(maxSeconds * sampleRate);
    framesRecorded = 0;
    periods = 0;
    latestPeriodFrames = 0;
    xruns = 0;
    shutDown = false;
    overflow = false;
    lostFrames = 0;
    haveFrameTime = false;
    firstFrameTime = -1;
    // The log arrays get their final size here, so the callbacks only fill existing slots.
    lateFrames.assign((size_t)kLateMomentsKept, 0);
    lateFramesKept = 0;
    missedFrom.assign((size_t)kMissedStretchesKept, 0);
    missedFrames.assign((size_t)kMissedStretchesKept, 0);
    missedStretchesKept = 0;

    inputs.clear();
    channels.clear();
    for (int i = 0; i < sourcePorts.size(); ++i)
    {
        const auto name = "in_" + juce::String(i + 1);
        auto* port =
            jack_port_register(client, name.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // stop closes the client, and any ports registered so far go with it.
        if (port == nullptr)
        {
            stop();
            return "could not register " + name;
        }
        inputs.push_back(port);
        channels.emplace_back((size_t)capacityFrames, 0.0f);
    }

    jack_set_process_callback(client, process, this);
    jack_set_xrun_callback(client, xrun, this);
    jack_on_shutdown(client, serverShutDown, this);

    if (jack_activate(client) != 0)
    {
        stop();
        return "could not activate the client";
    }

    // Connections are made only once the client is active. A failing one closes the client and
    // reports the error code.
    for (int i = 0; i < sourcePorts.size(); ++i)
        if (const int result =
                jack_connect(client, sourcePorts[i].toRawUTF8(), getInputPortName(i).toRawUTF8());
            result != 0)
        {
            stop();
            return "could not connect " + sourcePorts[i] + " (error " + juce::String(result) + ")";
        }

    return {};
}

void JackPortRecorder::stop()
{
    if (client == nullptr)
        return;

    // Deactivating first stops the callbacks before the client is closed. The channels are kept,
    // so getRecording still works after stop.
    jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
    inputs.clear();
}

double JackPortRecorder::getSecondsRecorded() const noexcept
{
    return sampleRate > 0.0 ? (double)getFramesRecorded() / sampleRate : 0.0;
}

juce::AudioBuffer<float> JackPortRecorder::getRecording(juce::int64 fromFrame) const
{
    const auto total = getFramesRecorded();
    // For example, with 1000 frames recorded, a start of 1200 becomes 1000 and gives an empty
    // buffer, and a negative start becomes 0.
    fromFrame = juce::jlimit((juce::int64)0, total, fromFrame);

    juce::AudioBuffer<float> audio((int)channels.size(), (int)(total - fromFrame));
    for (size_t c = 0; c < channels.size(); ++c)
        audio.copyFrom((int)c, 0, channels[c].data() + fromFrame, audio.getNumSamples());

    return audio;
}

juce::String JackPortRecorder::getInputPortName(int index) const
{
    if (client == nullptr)
        return {};

    // The name comes from the client the server actually opened, rather than from kClientName.
    return juce::String(jack_get_client_name(client)) + ":in_" + juce::String(index + 1);
}

int JackPortRecorder::process(jack_nframes_t frames, void* self)
{
    auto& recorder = *static_cast<JackPortRecorder*>(self);
    // Relaxed is enough here, because only this thread writes framesRecorded.
    auto written = recorder.framesRecorded.load(std::memory_order_relaxed);

    // The periods missed since the last one: their frames stay as set aside, silent.
    const jack_nframes_t frameTime = jack_last_frame_time(recorder.client);
    if (recorder.haveFrameTime)
    {
        // The subtraction is unsigned, so it wraps. With 1024 expected and 1536 seen, 512 frames
        // are lost. With 1000 seen, it wraps to about 4.29e9, which is above the limit and is
        // ignored.
        const auto lost = (juce::int64)(jack_nframes_t)(frameTime - recorder.nextFrameTime);
        if (lost > 0 && lost < (juce::int64)(kLongestLostSeconds * recorder.sampleRate))
        {
            recorder.lostFrames.fetch_add(lost, std::memory_order_relaxed);
            if (const int kept = recorder.missedStretchesKept.load(std::memory_order_relaxed);
                kept < kMissedStretchesKept)
            {
                // The slots are filled before the release store of the count, so a reader never
                // sees an unfilled slot.
                recorder.missedFrom[(size_t)kept] = written;
                recorder.missedFrames[(size_t)kept] = lost;
                recorder.missedStretchesKept.store(kept + 1, std::memory_order_release);
            }
            // Skipping ahead leaves the lost frames at their preallocated zeros, capped at
            // capacity.
            written = juce::jmin(recorder.capacityFrames, written + lost);
        }
    }
    else
    {
        // Marks the server frame time of recording frame 0. xrun waits for this to become
        // non-negative.
        recorder.firstFrameTime.store((juce::int64)frameTime - written, std::memory_order_release);
    }
    recorder.nextFrameTime = frameTime + frames;
    recorder.haveFrameTime = true;

    // For example, with capacity 1000, 900 written and a 256-frame period, 100 frames are copied
    // and overflow is set.
    const auto count = juce::jmin((juce::int64)frames, recorder.capacityFrames - written);

    for (size_t c = 0; c < recorder.inputs.size(); ++c)
    {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder.inputs[c], frames));
        std::memcpy(recorder.channels[c].data() + written, in, (size_t)count * sizeof(float));
    }

    if (count < (juce::int64)frames)
        recorder.overflow.store(true, std::memory_order_relaxed);

    // Published only after the copies, so getRecording reads finished samples.
    recorder.framesRecorded.store(written + count, std::memory_order_release);
    recorder.latestPeriodFrames.store((int)frames, std::memory_order_release);
    recorder.periods.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int JackPortRecorder::xrun(void* self)
{
    auto& recorder = *static_cast<JackPortRecorder*>(self);
    recorder.xruns.fetch_add(1, std::memory_order_relaxed);

    // Only this thread adds moments, so the count needs no exchange.
    const auto first = recorder.firstFrameTime.load(std::memory_order_acquire);
    const int kept = recorder.lateFramesKept.load(std::memory_order_relaxed);
    if (first >= 0 && kept < kLateMomentsKept)
    {
        const auto now = (jack_nframes_t)jack_frame_time(recorder.client);
        // The time since recording frame 0 uses the same unsigned wrap as process.
        recorder.lateFrames[(size_t)kept] = (juce::int64)(jack_nframes_t)(now - (jack_nframes_t)first);
        recorder.lateFramesKept.store(kept + 1, std::memory_order_release);
    }
    return 0;
}

std::vector<double> JackPortRecorder::getLateSeconds() const
{
    std::vector<double> seconds;
    const int kept = lateFramesKept.load(std::memory_order_acquire);
    // Returns nothing until start has set a rate, which avoids dividing by zero.
    for (int i = 0; i < kept && sampleRate > 0.0; ++i)
        seconds.push_back((double)lateFrames[(size_t)i] / sampleRate);
    return seconds;
}

std::vector<juce::Range<double>> JackPortRecorder::getMissedSeconds() const
{
    std::vector<juce::Range<double>> seconds;
    const int kept = missedStretchesKept.load(std::memory_order_acquire);
    for (int i = 0; i < kept && sampleRate > 0.0; ++i)
        seconds.push_back(juce::Range<double>::withStartAndLength(
            (double)missedFrom[(size_t)i] / sampleRate, (double)missedFrames[(size_t)i] / sampleRate));
    return seconds;
}

void JackPortRecorder::serverShutDown(void* self)
{
    // Only sets a flag; the client stays open until stop.
    static_cast<JackPortRecorder*>(self)->shutDown.store(true, std::memory_order_release);
}

} // namespace mv::test
