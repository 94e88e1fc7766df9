#include "engine/MasterRecorder.h"

#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"
#include "support/StuckFiles.h"
#include "support/StuckShareControl.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(file.createInputStream().release(), true));
}

// Writes blocks the way the engine does, at ten times real time so the writer thread keeps up.
void feed(mv::MasterRecorder& recorder, const juce::AudioBuffer<float>& audio, int blockFrames)
{
    for (int start = 0; start < audio.getNumSamples(); start += blockFrames)
    {
        recorder.write(audio.getReadPointer(0, start), audio.getReadPointer(1, start),
                       juce::jmin(blockFrames, audio.getNumSamples() - start));
        juce::Thread::sleep(1);
    }
}

// A sine on the left and noise on the right, so that neither silence nor a shifted copy passes for
// it.
juce::AudioBuffer<float> makeTestAudio(int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
    {
        audio.setSample(0, i, 0.9f * (float)std::sin(i * 0.01));
        audio.setSample(1, i, random.nextFloat() * 2.0f - 1.0f);
    }
    return audio;
}

// The frames the file's header claims, read through a handle of its own as a player would open a
// recording left behind by a crash.
juce::int64 claimedFrames(const juce::File& file)
{
    const auto reader = openWav(file);
    return reader != nullptr ? reader->lengthInSamples : -1;
}

bool waitUntil(std::function<bool()> condition, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}

// The claimed frames read back as the audio that was fed: the header holds nothing the file lacks
// (a frame past its end would read as silence).
void expectClaimedAudioIsTheFedAudio(const juce::File& file, const juce::AudioBuffer<float>& fed)
{
    const auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    const int frames = (int)reader->lengthInSamples;
    ASSERT_LE(frames, fed.getNumSamples());
    juce::AudioBuffer<float> back(2, frames), expected(2, frames);
    reader->read(&back, 0, frames, 0, true, true);
    for (int c = 0; c < 2; ++c)
        expected.copyFrom(c, 0, fed, c, 0, frames);
    EXPECT_LE(mv::test::largestDifference(back, expected), std::ldexp(1.0f, -23));
}
} // namespace

TEST(MasterRecorder, RecordsTheBlocksAsTwentyFourBitStereo)
{
    mv::test::TempFolder temp;
    juce::AudioBuffer<float> audio(2, 480000);
    juce::Random random(7);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample(0, i, 0.9f * (float)std::sin(i * 0.01));
        audio.setSample(1, i, random.nextFloat() * 2.0f - 1.0f);
    }

    mv::MasterRecorder recorder;
    recorder.prepare(48000.0);
    const auto file = temp.getChildFile("take.wav");
    ASSERT_TRUE(recorder.start(file));
    feed(recorder, audio, 480);
    EXPECT_EQ(recorder.samplesWritten.load(), 480000);
    EXPECT_EQ(recorder.getSamplesDropped(), 0);
    EXPECT_NEAR(recorder.getSecondsRecorded(), 10.0, 1e-9);
    recorder.stop();
    EXPECT_FALSE(recorder.recording.load());

    auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    ASSERT_EQ(reader->lengthInSamples, 480000);
    juce::AudioBuffer<float> back(2, 480000);
    reader->read(&back, 0, 480000, 0, true, true);
    EXPECT_LE(mv::test::largestDifference(back, audio), std::ldexp(1.0f, -23));
}

TEST(MasterRecorder, NeverReplacesAnEarlierRecording)
{
    mv::test::TempFolder temp;
    const auto music = temp.getChildFile("Music");
    const auto when = juce::Time(2026, 2, 3, 4, 5, 6);
    mv::MasterRecorder recorder;

    const auto first = mv::MasterRecorder::nextRecordingFileIn(music, when);
    EXPECT_EQ(first.getFileName(), "Marvolt 2026-03-03 040506.wav");
    EXPECT_EQ(first.getParentDirectory().getFileName(), "Marvolt Recordings");
    EXPECT_TRUE(first.getParentDirectory().isDirectory());
    ASSERT_TRUE(recorder.start(first));

    // Starting again within the same second closes the first file and keeps it.
    const auto second = mv::MasterRecorder::nextRecordingFileIn(music, when);
    EXPECT_NE(second, first);
    ASSERT_TRUE(recorder.start(second));
    EXPECT_EQ(recorder.getLastFile(), second);

    // Even a caller that hands over an existing file gets a new one next to it.
    ASSERT_TRUE(recorder.start(first));
    const auto third = recorder.getLastFile();
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    recorder.stop();

    for (auto f : {first, second, third})
    {
        auto reader = openWav(f);
        EXPECT_NE(reader, nullptr) << f.getFullPathName();
    }
}

TEST(MasterRecorder, SamplesTheWriterCannotTakeAreDropped)
{
    mv::test::TempFolder temp;
    mv::MasterRecorder recorder;
    recorder.prepare(48000.0);
    ASSERT_TRUE(recorder.start(temp.getChildFile("x.wav")));
    std::vector<float> tooMany(mv::MasterRecorder::kFifoFrames + 1, 0.25f);
    recorder.write(tooMany.data(), tooMany.data(), (int)tooMany.size());
    EXPECT_EQ(recorder.samplesWritten.load(), 0);
    EXPECT_EQ(recorder.getSamplesDropped(), (juce::int64)tooMany.size());
    recorder.write(tooMany.data(), tooMany.data(), 480);
    EXPECT_EQ(recorder.samplesWritten.load(), 480);
}

TEST(MasterRecorder, StoppingSaysWhetherTheFileIsCompleteOrWhatWasLost)
{
    mv::test::TempFolder temp;
    mv::MasterRecorder recorder;
    recorder.prepare(48000.0);
    juce::AudioBuffer<float> second(2, 48000);
    second.clear();

    EXPECT_EQ(recorder.stop().file, juce::File()); // nothing was recording

    // Every block taken and written.
    const auto whole = temp.getChildFile("whole.wav");
    ASSERT_TRUE(recorder.start(whole));
    feed(recorder, second, 480);
    auto summary = recorder.stop();
    EXPECT_EQ(summary.file, whole);
    EXPECT_TRUE(summary.isComplete());

    // A block the FIFO could not take is lost, and the summary says how much.
    ASSERT_TRUE(recorder.start(temp.getChildFile("gap.wav")));
    std::vector<float> tooMany(mv::MasterRecorder::kFifoFrames + 1, 0.25f);
    recorder.write(tooMany.data(), tooMany.data(), (int)tooMany.size());
    summary = recorder.stop();
    EXPECT_FALSE(summary.isComplete());
    EXPECT_FALSE(summary.writeFailed);
    EXPECT_EQ(summary.framesLost, (juce::int64)tooMany.size());
    EXPECT_NEAR(summary.getSecondsLost(), tooMany.size() / 48000.0, 1e-9);

    // The disk fills up during the recording.
    const auto full = temp.getChildFile("full.wav");
    {
        const mv::test::FileSizeLimit diskFull(64 * 1024);
        ASSERT_TRUE(recorder.start(full));
        feed(recorder, second, 480);
        summary = recorder.stop();
    }
    EXPECT_EQ(summary.file, full);
    EXPECT_TRUE(summary.writeFailed);
    EXPECT_FALSE(summary.isComplete());

    // The disk fills up just as the file is closed: the writer reports nothing of its last
    // buffer and its header, which the file still lacks.
    const auto closing = temp.getChildFile("closing.wav");
    {
        const mv::test::FileSizeLimit diskFull((rlim_t)whole.getSize() - 1);
        ASSERT_TRUE(recorder.start(closing));
        feed(recorder, second, 480);
        summary = recorder.stop();
    }
    EXPECT_TRUE(summary.writeFailed);
}

TEST(MasterRecorder, StartFailuresAndIdleState)
{
    mv::test::TempFolder temp;
    mv::MasterRecorder recorder;
    EXPECT_EQ(recorder.getSecondsRecorded(), 0.0);
    EXPECT_EQ(recorder.sampleRate, 44100.0);
    recorder.stop(); // harmless while idle

    const auto blocker = temp.getChildFile("plain file");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    EXPECT_FALSE(recorder.start(blocker.getChildFile("rec.wav")));
    EXPECT_FALSE(recorder.recording.load());

    // A missing folder is created.
    const auto nested = temp.getChildFile("a/b/rec.wav");
    EXPECT_TRUE(recorder.start(nested));
    EXPECT_TRUE(nested.existsAsFile());

    // A new device rate ends the recording.
    recorder.prepare(0.0);
    EXPECT_FALSE(recorder.recording.load());
    EXPECT_EQ(recorder.sampleRate, 44100.0);
    recorder.write(nullptr, nullptr, 0);
}

TEST(MasterRecorder, RecordsWhatTheEngineSendsToOutputsOneAndTwo)
{
    mv::test::TempFolder temp;
    mv::test::OfflineEngine rig(480, 48000.0, 4);
    auto& engine = rig.engine;
    engine.controls[0].quantise = false;
    engine.controls[1].quantise = false;
    engine.controls[1].keyLock = true;
    engine.controls[1].tempo = 1.08;
    rig.load(mv::AudioEngine::deckA, mv::test::makeSineTrack(44100.0, 12.0, 220.0, 0.6f));
    rig.load(mv::AudioEngine::deckB, mv::test::makeSineTrack(48000.0, 12.0, 331.0, 0.6f));
    rig.render(480);
    engine.play(mv::AudioEngine::deckA);
    engine.play(mv::AudioEngine::deckB);

    const auto file = temp.getChildFile("Marvolt Recordings/engine.wav");
    ASSERT_TRUE(engine.recorder.start(file));
    juce::AudioBuffer<float> sent(2, 480000);
    for (int block = 0; block < 1000; ++block)
    {
        const auto out = rig.render(480);
        for (int c = 0; c < 2; ++c)
            sent.copyFrom(c, block * 480, out, c, 0, 480);
        juce::Thread::sleep(1);
    }
    EXPECT_EQ(engine.recorder.samplesWritten.load(), 480000);
    engine.recorder.stop();

    auto reader = openWav(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    ASSERT_EQ(reader->lengthInSamples, 480000);
    juce::AudioBuffer<float> back(2, 480000);
    reader->read(&back, 0, 480000, 0, true, true);
    EXPECT_LE(mv::test::largestDifference(back, sent), std::ldexp(1.0f, -23));
    EXPECT_GT(sent.getRMSLevel(0, 0, 480000), 0.1f);

    // A device change ends the recording.
    ASSERT_TRUE(engine.recorder.start(temp.getChildFile("second.wav")));
    engine.prepare(512, 44100.0);
    EXPECT_FALSE(engine.recorder.recording.load());
    EXPECT_EQ(engine.recorder.sampleRate, 44100.0);
}

TEST(MasterRecorder, AHeldWriterLockCostsTheBlocksNotTheAudioThread)
{
    // Another thread holds the recorder's lock (as start and stop do) while the engine renders a
    // second of audio: the render must go on at once, and the blocks it could not hand over are
    // counted as dropped. The holder lets go when the render is done, or after a long time that
    // only a waiting render would need.
    constexpr auto kHangLimit = std::chrono::seconds(10);
    mv::test::TempFolder temp;
    mv::test::OfflineEngine rig(480, 48000.0, 2);
    auto& recorder = rig.engine.recorder;
    ASSERT_TRUE(recorder.start(temp.getChildFile("held.wav")));

    juce::WaitableEvent held, renderDone;
    std::thread holder(
        [&]
        {
            const juce::SpinLock::ScopedLockType lock(recorder.writerLock);
            held.signal();
            renderDone.wait((int)std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit).count());
        });
    held.wait();

    const auto start = std::chrono::steady_clock::now();
    rig.renderJoined(48000, {480});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    renderDone.signal();
    holder.join();

    EXPECT_LT(elapsed, kHangLimit / 2);
    EXPECT_EQ(recorder.getSamplesDropped(), 48000);
    EXPECT_EQ(recorder.samplesWritten.load(), 0);

    rig.renderJoined(4800, {480});
    EXPECT_EQ(recorder.samplesWritten.load(), 4800);
    recorder.stop();

    auto reader = openWav(temp.getChildFile("held.wav"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 4800);
}

TEST(MasterRecorder, TheHeaderClaimsTheAudioWrittenWhileTheRecordingRuns)
{
    // A crash leaves the file as it is while recording: opened from elsewhere it holds all but the
    // last stretch of the audio, and nothing that is not in the file.
    constexpr int kFrames = 480000;
    const auto refreshFrames = (juce::int64)(mv::MasterRecorder::kHeaderRefreshSeconds * 48000.0);
    mv::test::TempFolder temp;
    const auto audio = makeTestAudio(kFrames);
    const auto file = temp.getChildFile("running.wav");

    mv::MasterRecorder recorder;
    recorder.prepare(48000.0);
    ASSERT_TRUE(recorder.start(file));

    // Followed as it grows: the claim never runs ahead of what has been handed over.
    for (int start = 0; start < kFrames; start += 480)
    {
        recorder.write(audio.getReadPointer(0, start), audio.getReadPointer(1, start), 480);
        if (start % 48000 == 0)
            EXPECT_LE(claimedFrames(file), (juce::int64)start + 480) << start;
        juce::Thread::sleep(1);
    }

    juce::int64 claimed = 0;
    EXPECT_TRUE(waitUntil(
        [&]
        {
            claimed = claimedFrames(file);
            return claimed >= kFrames - refreshFrames;
        }))
        << "the header claims " << claimed << " of " << kFrames << " frames";
    EXPECT_TRUE(recorder.recording.load());
    expectClaimedAudioIsTheFedAudio(file, audio);

    EXPECT_TRUE(recorder.stop().isComplete());
    EXPECT_EQ(claimedFrames(file), kFrames);
}

TEST(MasterRecorder, ADiskSlowToSyncHoldsBackTheHeaderButNotTheWriter)
{
    // A USB stick that takes its time over a sync: the header waits for the audio to reach the
    // disk before it claims it, while the recorder's thread goes on writing at full pace.
    constexpr int kFrames = 288000;
    const auto refreshFrames = (juce::int64)(mv::MasterRecorder::kHeaderRefreshSeconds * 48000.0);
    mv::test::TempFolder temp;
    mv::test::StuckShareControl disk(temp.getChildFile("usb"));
    const auto audio = makeTestAudio(kFrames);
    const auto file = disk.folder().getChildFile("slow.wav");

    mv::MasterRecorder recorder;
    recorder.prepare(48000.0);
    disk.stick("sync");
    ASSERT_TRUE(recorder.start(file));
    feed(recorder, audio, 480);
    ASSERT_TRUE(mv::test::StuckShareControl::waitForStuckCalls(1)) << "no sync reached the disk";

    // Everything reaches the system but what the file's stream still buffers.
    constexpr juce::int64 kFrameBytes = 6;
    const auto leastBytes = kFrames * kFrameBytes - mv::MasterRecorder::kStreamBufferBytes;
    EXPECT_EQ(recorder.getSamplesDropped(), 0);
    EXPECT_TRUE(waitUntil([&] { return file.getSize() >= leastBytes; }))
        << "the file holds " << file.getSize() << " bytes";
    EXPECT_EQ(claimedFrames(file), 0);

    disk.release();
    juce::int64 claimed = 0;
    EXPECT_TRUE(waitUntil(
        [&]
        {
            claimed = claimedFrames(file);
            return claimed >= kFrames - refreshFrames;
        }))
        << "the header claims " << claimed << " of " << kFrames << " frames";
    expectClaimedAudioIsTheFedAudio(file, audio);

    EXPECT_TRUE(recorder.stop().isComplete());
    EXPECT_EQ(claimedFrames(file), kFrames);
}

namespace
{

// A recording on a share that stops taking data, with the program going away: the recorder's
// thread is stuck in a write for good. Its destructor must return within its bound; stopping the
// thread by force would abort the process, and waiting for it would hang the exit.
void destroyARecorderStuckInAWrite()
{
    mv::test::TempFolder temp;
    mv::test::StuckShareControl share(temp.getChildFile("share"));
    auto recorder = std::make_unique<mv::MasterRecorder>();
    recorder->prepare(48000.0);
    if (!recorder->start(share.folder().getChildFile("set.wav")))
        std::_Exit(10);

    share.stick("write");
    // More than the file stream buffers, so that the recorder's thread writes to the share.
    const auto audio = makeTestAudio(mv::MasterRecorder::kStreamBufferBytes);
    recorder->write(audio.getReadPointer(0), audio.getReadPointer(1), audio.getNumSamples());
    if (!mv::test::StuckShareControl::waitForStuckCalls(1))
        std::_Exit(11);

    // What a hang looks like to the test: a status of its own well after the bound.
    std::thread(
        []
        {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(mv::MasterRecorder::kThreadStopTimeoutMs * 10));
            std::_Exit(12);
        })
        .detach();

    const auto started = std::chrono::steady_clock::now();
    recorder.reset();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::_Exit(tookMs <= mv::MasterRecorder::kThreadStopTimeoutMs * 2 ? 0 : 13);
}

TEST(MasterRecorder, GoingAwayWhileStuckInAWriteEndsWithinItsBoundWithoutAborting)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(destroyARecorderStuckInAWrite(), ::testing::ExitedWithCode(0), "");
}

} // namespace
