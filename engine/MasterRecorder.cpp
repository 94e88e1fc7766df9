#include "engine/MasterRecorder.h"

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

MasterRecorder::MasterRecorder()
{
    thread.startThread();
}

MasterRecorder::~MasterRecorder()
{
    stop();
    thread.stopThread(kThreadStopTimeoutMs);
}

void MasterRecorder::prepare(double deviceRateHz)
{
    stop();
    numChannels = 2;
    sampleRate = deviceRateHz > 0.0 ? deviceRateHz : kDefaultRateHz;
}

bool MasterRecorder::start(const juce::File& requestedFile)
{
    stop();

    const auto folder = requestedFile.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return false;

    const auto file = numberedIfTaken(requestedFile);
    auto stream = std::make_unique<juce::FileOutputStream>(file, kStreamBufferBytes);
    if (!stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> fileWriter(
        wav.createWriterFor(stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(numChannels),
                            kBitsPerSample, {}, 0));
    if (fileWriter == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return false;
    }
    stream.release(); // the writer owns it now

    writer =
        std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(fileWriter.release(), thread, kFifoFrames);
    samplesWritten = 0;
    samplesDropped = 0;
    {
        const juce::ScopedLock sl(fileLock);
        lastFile = file;
    }
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = writer.get();
    }
    recording = true;
    return true;
}

void MasterRecorder::stop()
{
    {
        const juce::SpinLock::ScopedLockType sl(writerLock);
        activeWriter = nullptr;
    }
    writer.reset();
    recording = false;
}

void MasterRecorder::write(const float* left, const float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || !writerLock.tryEnter())
        return;

    if (activeWriter != nullptr)
    {
        const float* channels[] = {left, right};
        if (activeWriter->write(channels, numSamples))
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
