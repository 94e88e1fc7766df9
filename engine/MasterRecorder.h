#pragma once

#include "base/SerialWorker.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>

namespace mv
{

// Records the master output to a 24-bit WAV file. The audio thread only copies samples into a
// lock-free FIFO under a single try of a spin lock; the recorder's own time-slice thread takes
// them from there and writes the file, keeping its header true as it grows. The window starts and
// stops recordings in the background: making the folder, opening and closing the file run on a
// worker of their own, so a disk that stops answering never holds up the message thread.
class MasterRecorder
{
    // The open recording: the FIFO between the audio thread and the file (MasterRecorder.cpp).
    class BlockWriter;
    // A file opened for a recording that has not begun yet.
    struct OpenedFile;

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

    // Message thread: closes the file with a complete header and says how the recording went. The
    // file's stream syncs the file as it closes (the framework's flush is an fsync), on this
    // thread; its folder's entry is synced only if the recording ran long enough for a header
    // refresh. Harmless when nothing records. Cancels a start under way.
    Summary stop();

    // What starting a recording in the background came to; `file` is the one opened, or the one
    // that could not be.
    struct StartResult
    {
        bool started = false;
        juce::File file;
    };

    // Message thread: starts recording without touching the disk on this thread. A worker asks
    // `chooseFile` for the file (so it may look at the disk), makes its folder and opens it, or a
    // numbered sibling when it exists; the recording begins on the message thread once the file
    // is open, and onStarted hears how it went. A recording under way is stopped first.
    void startInBackground(std::function<juce::File()> chooseFile,
                           std::function<void(const StartResult&)> onStarted);

    // A start asked for in the background that has neither begun nor failed yet.
    bool isStarting() const noexcept { return starting; }

    // A file is being opened, closed or removed in the background, or its result is on its way.
    bool isWorkingOnFiles() const { return fileWorker != nullptr && fileWorker->isBusy(); }

    // Message thread: ends the recording at once (the audio thread hands over no block after
    // this) and closes the file on the worker; onStopped hears how it went. A start under way is
    // cancelled instead: its file, if it was opened, is removed, and onStopped gets an empty
    // summary. Nothing recording: onStopped gets an empty summary at once.
    void stopInBackground(std::function<void(const Summary&)> onStopped);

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

    // Shared with the closes under way on the worker, which may outlast the recorder on a disk
    // that stopped answering.
    const std::shared_ptr<juce::TimeSliceThread> thread = std::make_shared<juce::TimeSliceThread>("Recorder");
    std::unique_ptr<BlockWriter> writer;
    juce::SpinLock writerLock;
    BlockWriter* activeWriter = nullptr; // what the audio thread writes to; guarded by writerLock
    double sampleRate = 44100.0;
    std::atomic<bool> recording{false};
    std::atomic<juce::int64> samplesWritten{0};
    // Frames that could not be handed over (lock held, FIFO full): lost, not counted as recorded.
    std::atomic<juce::int64> samplesDropped{0};
    // Set by the recorder's thread, or when the file is closed, once a write to the file failed.
    // Each recording has its own, shared with its file.
    std::shared_ptr<std::atomic<bool>> writeFailed = std::make_shared<std::atomic<bool>>(false);
    juce::CriticalSection fileLock;
    juce::File lastFile;

private:
    // Opens the file for a recording at the given rate; on any thread.
    static std::shared_ptr<OpenedFile> openFile(const juce::File& requestedFile, double rateHz);
    // Makes the opened file the one the audio thread records into.
    void begin(std::shared_ptr<OpenedFile> opened);
    SerialWorker& getFileWorker();

    // A start in the background is under way; counted, so that a stop cancels it.
    bool starting = false;
    int startRequest = 0;
    // Made at the first start or stop in the background. Last, so that it stops (and drops the
    // work it did not begin) while everything that work uses is still there.
    std::unique_ptr<SerialWorker> fileWorker;

    JUCE_DECLARE_NON_COPYABLE(MasterRecorder)
};

} // namespace mv
