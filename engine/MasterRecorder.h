#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace mv
{

// Records the master output to a 24-bit WAV file. The audio thread only copies samples into a
// lock-free FIFO under a single try of a spin lock; the recorder's own time-slice thread takes
// them from there and writes the file, keeping its header true as it grows.
class MasterRecorder
{
    // The open recording: the FIFO between the audio thread and the file (MasterRecorder.cpp).
    class BlockWriter;

public:
    static constexpr int kFifoFrames = 32768;
    static constexpr int kStreamBufferBytes = 16384;
    static constexpr int kBitsPerSample = 24;
    static constexpr int kThreadStopTimeoutMs = 2000;
    // How often the recorder's thread looks for new blocks. It is never woken from the audio
    // thread, since waking a thread takes a lock; the FIFO holds far more than this interval.
    static constexpr int kWritePollMs = 10;
    // A recording cut short by a crash or a power cut still opens, with all but about this much of
    // its end (twice it when the disk is slow): after every such stretch of audio the recorder's
    // thread has the file synced to the disk and then rewrites the header to claim it.
    static constexpr double kHeaderRefreshSeconds = 2.0;

    MasterRecorder();
    ~MasterRecorder();

    // Message thread, while the audio callback is stopped: ends a recording and sets the rate of
    // the next one (44100 when the device reports none).
    void prepare(double deviceRateHz);

    // Message thread: starts recording into file, or into a numbered sibling of it when it already
    // exists, so that no earlier recording is ever replaced. True when recording.
    bool start(const juce::File& file);

    // What became of a recording, known once it is closed.
    struct Summary
    {
        juce::File file;            // empty when nothing was recording
        bool writeFailed = false;   // the file could not be written whole (a full or vanished disk)
        juce::int64 framesLost = 0; // blocks the recorder could not take (FIFO full, lock held)
        double sampleRate = 0.0;

        bool isComplete() const noexcept { return !writeFailed && framesLost == 0; }
        double getSecondsLost() const noexcept
        {
            return sampleRate > 0.0 ? (double)framesLost / sampleRate : 0.0;
        }
    };

    // Message thread: closes the file with a complete header, synced to the disk, and says how the
    // recording went. Harmless when nothing records.
    Summary stop();

    // Audio thread: copies one block of the master into the FIFO. Takes no lock beyond a single
    // try of writerLock and never waits: a block that finds the lock held (start or stop) or the
    // FIFO full is lost and counted in samplesDropped.
    void write(const float* left, const float* right, int numSamples) noexcept;

    double getSecondsRecorded() const noexcept;
    juce::File getLastFile() const;
    juce::int64 getSamplesDropped() const noexcept { return samplesDropped.load(); }

    // The file for a new recording: "Marvolt <local time>.wav" in "Marvolt Recordings" in the
    // user's music folder, numbered when a recording of the same second already exists.
    static juce::File nextRecordingFile();
    static juce::File nextRecordingFileIn(const juce::File& musicFolder, juce::Time localTime);

    juce::TimeSliceThread thread{"Marvolt Recorder"};
    std::unique_ptr<BlockWriter> writer;
    juce::SpinLock writerLock;
    BlockWriter* activeWriter = nullptr; // what the audio thread writes to; guarded by writerLock
    double sampleRate = 44100.0;
    std::atomic<bool> recording{false};
    std::atomic<juce::int64> samplesWritten{0};
    // Frames that could not be handed over (lock held, FIFO full): lost, not counted as recorded.
    std::atomic<juce::int64> samplesDropped{0};
    // Set by the recorder's thread, or when the file is closed, once a write to the file failed.
    std::atomic<bool> writeFailed{false};
    juce::CriticalSection fileLock;
    juce::File lastFile;

private:
    JUCE_DECLARE_NON_COPYABLE(MasterRecorder)
};

} // namespace mv
