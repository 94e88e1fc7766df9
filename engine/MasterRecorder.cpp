#include "engine/MasterRecorder.h"

#include "engine/BackgroundFileSync.h"

#include <array>
#include <vector>

namespace mv
{

namespace
{
constexpr double kDefaultRateHz = 44100.0;

juce::File numberedIfTaken(const juce::File& file)
{
    if (!file.exists())
        return file;
    return file.getParentDirectory().getNonexistentChildFile(file.getFileNameWithoutExtension(),
                                                             file.getFileExtension(), true);
}
} // namespace

//==============================================================================
// The file's stream, noting every write that fails: the WAV writer reports failures only from
// some of its writes, and none from the flush and header update when the file is closed.
class CheckedFileStream : public juce::OutputStream
{
public:
    CheckedFileStream(std::unique_ptr<juce::FileOutputStream> streamToUse,
                      std::shared_ptr<std::atomic<bool>> failedFlag)
        : stream(std::move(streamToUse)), failed(std::move(failedFlag))
    {
    }

    ~CheckedFileStream() override
    {
        stream->flush();
        check(true);

        // A write cut short by a full disk is no error to the stream: only the file's size tells.
        if (stream->getFile().getSize() < highestPosition)
            *failed = true;
    }

    void flush() override
    {
        stream->flush();
        check(true);
    }

    bool setPosition(juce::int64 position) override { return check(stream->setPosition(position)); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool write(const void* data, size_t numBytes) override
    {
        const bool ok = check(stream->write(data, numBytes));
        highestPosition = juce::jmax(highestPosition, stream->getPosition());
        return ok;
    }

private:
    bool check(bool ok)
    {
        if (!ok || stream->getStatus().failed())
            *failed = true;
        return ok;
    }

    std::unique_ptr<juce::FileOutputStream> stream;
    const std::shared_ptr<std::atomic<bool>> failed;
    juce::int64 highestPosition = 0; // the file's length once everything written has landed
};

//==============================================================================
// The audio thread copies blocks into a single-producer single-consumer FIFO; the recorder's
// thread polls it and writes what is ready to the file. Nothing on the audio side locks or
// signals (the framework's threaded writer wakes its thread through a mutex on every block).
class MasterRecorder::BlockWriter : private juce::TimeSliceClient
{
public:
    // write() hands over the master's left and right channels.
    static constexpr int kNumChannels = 2;

    BlockWriter(std::unique_ptr<juce::AudioFormatWriter> fileWriterToUse,
                std::unique_ptr<BackgroundFileSync> syncToUse,
                std::shared_ptr<juce::TimeSliceThread> threadToUse, int fifoFrames,
                std::shared_ptr<std::atomic<bool>> failedFlag)
        : fileWriter(std::move(fileWriterToUse)), thread(std::move(threadToUse)),
          failed(std::move(failedFlag)), fifo(fifoFrames), buffer(kNumChannels, fifoFrames),
          busyFrames(fifoFrames / 4),
          headerRefreshFrames(
              juce::jmax((juce::int64)1, (juce::int64)(kHeaderRefreshSeconds * fileWriter->getSampleRate()))),
          sync(std::move(syncToUse))
    {
        // Taken once here: the buffer's own accessors would touch its clear flag on every block.
        channelData = buffer.getArrayOfWritePointers();
        thread->addTimeSliceClient(this);
    }

    // Once the audio thread can no longer reach it: writes what is left and closes the file.
    // Waits for the recorder's thread to leave a write under way, so it runs on the file worker
    // (or at exit).
    ~BlockWriter() override
    {
        thread->removeTimeSliceClient(this);

        while (writeReady() > 0)
        {
        }
    }

    // Audio thread: false, with nothing written, when the FIFO has no room for the whole block.
    bool push(const float* const* channels, int numSamples) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite(numSamples, start1, size1, start2, size2);

        if (size1 + size2 < numSamples)
            return false;

        for (int c = 0; c < kNumChannels; ++c)
        {
            juce::FloatVectorOperations::copy(channelData[c] + start1, channels[c], size1);

            if (size2 > 0)
                juce::FloatVectorOperations::copy(channelData[c] + start2, channels[c] + size1, size2);
        }

        fifo.finishedWrite(size1 + size2);
        return true;
    }

private:
    int useTimeSlice() override
    {
        const int written = writeReady();
        keepHeaderTrue();

        // A FIFO found well filled is looked at again at once, so that a burst of blocks (a render
        // faster than real time) does not overrun it between polls.
        return written >= busyFrames ? 0 : kWritePollMs;
    }

    // The header the WAV writer leaves at the start claims no audio until the file is closed, so a
    // crash or a power cut would leave a file that opens empty. Every few seconds of audio, what
    // has been written is synced to the disk by another thread (this one must not wait for the
    // disk), and once that has ended the header is rewritten to claim everything written: so the
    // header claims little beyond what is on the disk already (what arrived while the sync ran),
    // and the next sync takes it down too.
    void keepHeaderTrue()
    {
        if (syncRunning)
        {
            if (!sync->isIdle())
                return;

            syncRunning = false;
            if (sync->hasFailed())
                *failed = true;
            rewriteHeader();
        }

        if (framesWritten - framesAtLastRefresh < headerRefreshFrames)
            return;

        framesAtLastRefresh = framesWritten;
        syncRunning = sync->request();

        // Without a descriptor to sync with, the header is still kept up to date for a crash of
        // the program, if not for a power cut.
        if (!syncRunning)
            rewriteHeader();
    }

    // The WAV writer's flush writes its header for everything written so far (in the RF64 form
    // once the audio passes 4 GiB) and hands the file's buffered bytes to the system.
    void rewriteHeader()
    {
        if (!fileWriter->flush())
            *failed = true;
    }

    // Recorder thread, or the destructor: writes every frame that is ready; returns how many.
    int writeReady()
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead(fifo.getNumReady(), start1, size1, start2, size2);
        writeFrames(start1, size1);
        writeFrames(start2, size2);
        fifo.finishedRead(size1 + size2);
        return size1 + size2;
    }

    void writeFrames(int start, int count)
    {
        if (count <= 0)
            return;

        const std::array<const float*, kNumChannels> from{channelData[0] + start, channelData[1] + start};
        if (!fileWriter->writeFromFloatArrays(from.data(), kNumChannels, count))
            *failed = true;
        framesWritten += count;
    }

    std::unique_ptr<juce::AudioFormatWriter> fileWriter;
    const std::shared_ptr<juce::TimeSliceThread> thread;
    const std::shared_ptr<std::atomic<bool>> failed;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
    const int busyFrames; // a quarter of the FIFO
    float* const* channelData = nullptr;

    // Recorder thread only.
    const juce::int64 headerRefreshFrames;
    juce::int64 framesWritten = 0, framesAtLastRefresh = 0;
    bool syncRunning = false;
    const std::unique_ptr<BackgroundFileSync> sync;
};

//==============================================================================
struct MasterRecorder::OpenedFile
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::shared_ptr<std::atomic<bool>> failed;
    // Opened with the file, off the message thread: it opens a descriptor of its own.
    std::unique_ptr<BackgroundFileSync> sync;
};

//==============================================================================
MasterRecorder::MasterRecorder()
{
    thread->startThread();
}

MasterRecorder::~MasterRecorder()
{
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = nullptr;
    }
    recording = false;

    thread->signalThreadShouldExit();
    thread->notify();
    if (thread->waitForThreadToExit(kThreadStopTimeoutMs))
    {
        stop();
        return;
    }

    // The thread is stuck in a write to a disk that stopped answering. Stopping it by force
    // cancels it inside a catch-all handler, which aborts the process; closing the file here would
    // wait for the same disk. Both are left to the end of the process, the file with the last
    // header the thread rewrote, and the thread's object is never destroyed (its destructor would
    // stop it the same way).
    static auto* const leftToTheEnd = new std::vector<std::shared_ptr<void>>();
    leftToTheEnd->push_back(thread);
    leftToTheEnd->push_back(std::shared_ptr<BlockWriter>(std::move(writer)));
}

SerialWorker& MasterRecorder::getFileWorker()
{
    if (fileWorker == nullptr)
        fileWorker = std::make_unique<SerialWorker>("Recording files");
    return *fileWorker;
}

void MasterRecorder::prepare(double deviceRateHz)
{
    stop();
    sampleRate = deviceRateHz > 0.0 ? deviceRateHz : kDefaultRateHz;
}

std::shared_ptr<MasterRecorder::OpenedFile> MasterRecorder::openFile(const juce::File& requestedFile,
                                                                     double rateHz)
{
    const auto folder = requestedFile.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return nullptr;

    auto opened = std::make_shared<OpenedFile>();
    opened->file = numberedIfTaken(requestedFile);
    opened->failed = std::make_shared<std::atomic<bool>>(false);

    auto fileStream = std::make_unique<juce::FileOutputStream>(opened->file, kStreamBufferBytes);
    if (!fileStream->openedOk())
        return nullptr;

    auto stream = std::make_unique<CheckedFileStream>(std::move(fileStream), opened->failed);

    juce::WavAudioFormat wav;
    opened->writer.reset(wav.createWriterFor(
        stream.get(), rateHz, juce::AudioChannelSet::canonicalChannelSet(BlockWriter::kNumChannels),
        kBitsPerSample, {}, 0));
    if (opened->writer == nullptr)
    {
        stream.reset();
        opened->file.deleteFile();
        return nullptr;
    }
    stream.release(); // the writer owns it now
    opened->sync = std::make_unique<BackgroundFileSync>(opened->file, "Recording sync");
    return opened;
}

void MasterRecorder::begin(std::shared_ptr<OpenedFile> opened)
{
    writeFailed = opened->failed;
    writer = std::make_unique<BlockWriter>(std::move(opened->writer), std::move(opened->sync), thread,
                                           kFifoFrames, writeFailed);
    samplesWritten = 0;
    samplesDropped = 0;
    {
        const juce::ScopedLock sl(fileLock);
        lastFile = opened->file;
    }
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = writer.get();
    }
    recording = true;
}

bool MasterRecorder::start(const juce::File& requestedFile)
{
    stop();

    auto opened = openFile(requestedFile, sampleRate);
    if (opened == nullptr)
        return false;

    begin(std::move(opened));
    return true;
}

void MasterRecorder::startInBackground(std::function<juce::File()> chooseFile,
                                       std::function<void(const StartResult&)> onStarted)
{
    stopInBackground({});

    starting = true;
    const auto request = ++startRequest;

    getFileWorker().add(
        [this, chooseFile = std::move(chooseFile), onStarted = std::move(onStarted), request,
         rate = sampleRate](const std::function<bool()>&) -> SerialWorker::Completion
        {
            const auto file = chooseFile ? chooseFile() : juce::File();
            auto opened = file == juce::File() ? nullptr : openFile(file, rate);

            // On the message thread, where the recorder is known to be still there: the worker,
            // and with it this delivery, stops with the recorder.
            return [this, onStarted, request, file, opened]() mutable
            {
                if (request != startRequest)
                {
                    // Stopped before it began: the empty file goes, off the message thread.
                    if (opened != nullptr)
                        getFileWorker().add(
                            [opened](const std::function<bool()>&) -> SerialWorker::Completion
                            {
                                const auto emptyFile = opened->file;
                                opened->writer.reset();
                                emptyFile.deleteFile();
                                return {};
                            });
                    return;
                }

                starting = false;
                const StartResult result{opened != nullptr, opened != nullptr ? opened->file : file};
                if (opened != nullptr)
                    begin(std::move(opened));

                if (onStarted)
                    onStarted(result);
            };
        });
}

void MasterRecorder::stopInBackground(std::function<void(const Summary&)> onStopped)
{
    // A start under way never begins.
    ++startRequest;
    starting = false;

    Summary summary;
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = nullptr;
        summary.framesLost = samplesDropped.load();
    }

    recording = false;

    if (writer == nullptr)
    {
        if (onStopped)
            onStopped({});
        return;
    }

    summary.file = getLastFile();
    summary.sampleRate = sampleRate;

    // Closing writes what is left and the header: on the worker, behind nothing but earlier files.
    getFileWorker().add(
        [closing = std::shared_ptr<BlockWriter>(std::move(writer)), failed = writeFailed, summary,
         onStopped = std::move(onStopped)](const std::function<bool()>&) mutable -> SerialWorker::Completion
        {
            closing.reset();
            summary.writeFailed = failed->load();
            if (!onStopped)
                return {};
            return [onStopped, summary] { onStopped(summary); };
        });
}

MasterRecorder::Summary MasterRecorder::stop()
{
    ++startRequest;
    starting = false;

    Summary summary;
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = nullptr;
        // Read while the audio thread cannot add to it: a block that meets this lock now belongs
        // after the recording, not to it.
        summary.framesLost = samplesDropped.load();
    }

    const bool wasRecording = writer != nullptr;
    writer.reset();
    recording = false;

    if (!wasRecording)
        return {};

    summary.file = getLastFile();
    summary.writeFailed = writeFailed->load();
    summary.sampleRate = sampleRate;
    return summary;
}

void MasterRecorder::write(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (!writerLock.tryEnter())
    {
        samplesDropped += numSamples;
        return;
    }

    if (activeWriter != nullptr)
    {
        const float* channels[] = {left, right};
        if (activeWriter->push(channels, numSamples))
            samplesWritten += numSamples;
        else
            samplesDropped += numSamples;
    }
    writerLock.exit();
}

double MasterRecorder::getSecondsRecorded() const noexcept
{
    return sampleRate > 0.0 ? (double)samplesWritten.load() / sampleRate : 0.0;
}

juce::File MasterRecorder::getLastFile() const
{
    const juce::ScopedLock sl(fileLock);
    return lastFile;
}

juce::File MasterRecorder::nextRecordingFile()
{
    return nextRecordingFileIn(juce::File::getSpecialLocation(juce::File::userMusicDirectory),
                               juce::Time::getCurrentTime());
}

juce::File MasterRecorder::nextRecordingFileIn(const juce::File& musicFolder, juce::Time localTime)
{
    // An unknown music folder leaves a relative name, which lands in the working directory.
    const auto folder = musicFolder == juce::File()
                            ? juce::File::getCurrentWorkingDirectory().getChildFile("Marvolt Recordings")
                            : musicFolder.getChildFile("Marvolt Recordings");
    folder.createDirectory();
    return numberedIfTaken(folder.getChildFile("Marvolt " + localTime.formatted("%Y-%m-%d %H%M%S") + ".wav"));
}

} // namespace mv
