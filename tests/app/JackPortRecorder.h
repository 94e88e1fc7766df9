#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace mv::test
{

// A JACK client inside the test process that records output ports of other clients into memory
// it has set aside beforehand, so the test can read what has arrived while the recording goes on.
// Nothing waits between the server and the memory: no disk thread can fall behind on a busy
// machine. A period that the server runs while this client is still busy with the one before is
// lost to it all the same; the recording leaves it silent and goes on from the next, so that it
// keeps the server's time: what follows sits where it was played, and a deck does not seem to
// have played faster.
class JackPortRecorder
{
public:
    JackPortRecorder() = default;
    ~JackPortRecorder();

    // Opens a client on the named server, registers one input per source port, connects each
    // source to its input and starts recording; room is made for maxSeconds at the server's rate.
    // An empty string on success, else what went wrong.
    juce::String start(const juce::String& serverName, const juce::StringArray& sourcePorts,
                       double maxSeconds);

    // Stops recording and leaves the server; what was recorded stays readable.
    void stop();

    bool isRecording() const noexcept { return client != nullptr; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Frames recorded so far, on every channel.
    juce::int64 getFramesRecorded() const noexcept { return framesRecorded.load(std::memory_order_acquire); }
    double getSecondsRecorded() const noexcept;

    // The periods the server has run this client for, and the size of the latest.
    juce::int64 getPeriods() const noexcept { return periods.load(std::memory_order_acquire); }
    int getLatestPeriodFrames() const noexcept { return latestPeriodFrames.load(std::memory_order_acquire); }

    // Periods the server reported as late (its xrun count) while recording: a measure of how busy
    // the machine was.
    int getServerXruns() const noexcept { return xruns.load(std::memory_order_relaxed); }

    // When the server reported its late periods, in seconds of the recording (as near as its
    // report comes after the fact). A program that missed a period falls one period behind the
    // server's time there: across such a moment a track seems to slow down.
    std::vector<double> getLateSeconds() const;

    // The server shut down or threw this client out.
    bool wasShutDown() const noexcept { return shutDown.load(std::memory_order_acquire); }

    // Frames of the periods this client missed, left silent in the recording.
    juce::int64 getLostFrames() const noexcept { return lostFrames.load(std::memory_order_relaxed); }

    // Where the recording missed periods, in seconds of the recording: the server ran none there
    // (or none for this client), so a program that plays into it fell behind the server's time too.
    std::vector<juce::Range<double>> getMissedSeconds() const;

    // Frames that found no room left: the recording is cut short there.
    bool overflowed() const noexcept { return overflow.load(std::memory_order_relaxed); }

    // A copy of the frames recorded so far, from the given frame on.
    juce::AudioBuffer<float> getRecording(juce::int64 fromFrame = 0) const;

    // The client's input port for a source, full name (for connection checks).
    juce::String getInputPortName(int index) const;

private:
    // Audio thread of the JACK client.
    static int process(unsigned int frames, void* self);
    static int xrun(void* self);
    static void serverShutDown(void* self);

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs;
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
    juce::int64 capacityFrames = 0;

    std::atomic<juce::int64> framesRecorded{0};
    std::atomic<juce::int64> periods{0};
    std::atomic<int> latestPeriodFrames{0};
    std::atomic<int> xruns{0};
    std::atomic<bool> shutDown{false};
    std::atomic<bool> overflow{false};
    std::atomic<juce::int64> lostFrames{0};
    // The server's frame time of the recording's first frame, or -1 before the first period.
    std::atomic<juce::int64> firstFrameTime{-1};
    // Set aside at start, filled by the server's notification thread.
    static constexpr int kLateMomentsKept = 4096;
    std::vector<juce::int64> lateFrames;
    std::atomic<int> lateFramesKept{0};
    // Set aside at start, filled by the audio thread: where the recording missed periods (its frame
    // there) and how many frames.
    static constexpr int kMissedStretchesKept = 4096;
    std::vector<juce::int64> missedFrom, missedFrames;
    std::atomic<int> missedStretchesKept{0};
    // The server's frame time at which the next period should begin; audio thread only.
    unsigned int nextFrameTime = 0;
    bool haveFrameTime = false;

    JUCE_DECLARE_NON_COPYABLE(JackPortRecorder)
};

} // namespace mv::test
