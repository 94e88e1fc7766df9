// What keeping a recording's header true costs the recorder's thread, and what the disk takes for
// the syncs that the header waits for, which run on a thread of their own.
//
// writerRound: one round of the recorder's thread for kHeaderRefreshSeconds of audio, on a real
// file: the audio, written in the pieces the thread finds at each poll, and then the header
// rewrite. The sync of the round is timed apart (it runs beside the writer in the recorder).
//
// recorderFedFast: the whole recorder fed a minute of audio at many times real time, syncing and
// rewriting its header all along: the frames it had to drop (it must drop none) and how far the
// header had got when the feeding ended.

#include "BenchSupport.h"
#include "engine/BackgroundFileSync.h"
#include "engine/MasterRecorder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kPollFrames = 480; // what the thread finds every 10 ms at 48 kHz
constexpr int kRounds = 120;     // four minutes of audio
constexpr double kFedSeconds = 60.0;
constexpr double kSpeedup = 20.0;

juce::AudioBuffer<float> makeAudio(int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    juce::Random random(3);
    for (int i = 0; i < frames; ++i)
    {
        audio.setSample(0, i, 0.5f * (float)std::sin(i * 0.02));
        audio.setSample(1, i, random.nextFloat() - 0.5f);
    }
    return audio;
}

juce::File scratchFolder()
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("marvolt-bench-recorder", "", false);
    folder.createDirectory();
    return folder;
}

void writerRound(benchmark::State& state)
{
    const auto folder = scratchFolder();
    const auto file = folder.getChildFile("round.wav");
    const int roundFrames = (int)(mv::MasterRecorder::kHeaderRefreshSeconds * kRate);
    const auto audio = makeAudio(roundFrames);

    std::vector<double> writeMicros, headerMicros, syncMillis;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
            new juce::FileOutputStream(file, mv::MasterRecorder::kStreamBufferBytes), kRate,
            juce::AudioChannelSet::stereo(), mv::MasterRecorder::kBitsPerSample, {}, 0));
        mv::BackgroundFileSync sync(file, "bench sync");

        for (auto _ : state)
        {
            const double writeSeconds = mv::bench::secondsOf(
                [&]
                {
                    for (int start = 0; start < roundFrames; start += kPollFrames)
                    {
                        const float* channels[] = {audio.getReadPointer(0, start),
                                                   audio.getReadPointer(1, start)};
                        writer->writeFromFloatArrays(channels, 2, kPollFrames);
                    }
                });

            const double syncSeconds = mv::bench::secondsOf(
                [&]
                {
                    sync.request();
                    while (!sync.isIdle())
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                });

            const double headerSeconds = mv::bench::secondsOf([&] { writer->flush(); });

            state.SetIterationTime(writeSeconds + headerSeconds);
            writeMicros.push_back(writeSeconds * 1e6);
            headerMicros.push_back(headerSeconds * 1e6);
            syncMillis.push_back(syncSeconds * 1e3);
        }
    }

    for (auto* v : {&writeMicros, &headerMicros, &syncMillis})
        std::sort(v->begin(), v->end());
    state.counters["write_median_us"] = mv::bench::quantile(writeMicros, 0.5);
    state.counters["header_median_us"] = mv::bench::quantile(headerMicros, 0.5);
    state.counters["header_max_us"] = headerMicros.back();
    state.counters["header_share_pct"] =
        100.0 * mv::bench::quantile(headerMicros, 0.5) / mv::bench::quantile(writeMicros, 0.5);
    state.counters["sync_median_ms"] = mv::bench::quantile(syncMillis, 0.5);
    state.counters["sync_max_ms"] = syncMillis.back();
    state.counters["fifo_ms"] = mv::MasterRecorder::kFifoFrames / kRate * 1e3;
    folder.deleteRecursively();
}

void recorderFedFast(benchmark::State& state)
{
    const auto folder = scratchFolder();
    const auto file = folder.getChildFile("fed.wav");
    const int frames = (int)(kFedSeconds * kRate);
    const auto audio = makeAudio(frames);
    const auto blockDuration = std::chrono::duration<double>(kPollFrames / kRate / kSpeedup);

    for (auto _ : state)
    {
        file.deleteFile();
        mv::MasterRecorder recorder;
        recorder.prepare(kRate);
        recorder.start(file);

        const auto start = std::chrono::steady_clock::now();
        for (int block = 0; block * kPollFrames < frames; ++block)
        {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration * block));
            recorder.write(audio.getReadPointer(0, block * kPollFrames),
                           audio.getReadPointer(1, block * kPollFrames), kPollFrames);
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(file.createInputStream().release(), true));
        state.counters["claimed_s_at_end"] = reader != nullptr ? reader->lengthInSamples / kRate : 0.0;
        state.counters["dropped_frames"] = (double)recorder.getSamplesDropped();
        reader.reset();
        recorder.stop();
    }

    state.counters["speedup"] = kSpeedup;
    folder.deleteRecursively();
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("writerRound", writerRound)
        ->Iterations(kRounds)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("recorderFedFast", recorderFedFast)->Iterations(1)->Unit(benchmark::kSecond);
    return mv::bench::runBenchmarks(argc, argv);
}
