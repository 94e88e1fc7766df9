#pragma once

#include "analysis/AnalysisCache.h"
#include "analysis/Biquad.h"
#include "analysis/KeyDetector.h"
#include "analysis/LoudnessMeter.h"
#include "analysis/TempoDetector.h"
#include "engine/TrackBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <functional>

namespace mv
{

// Every analysis of one track in a single pass: the waveform overview (per column of 64 samples
// the peak of the mono mix and the peak and RMS of a low, a mid and a high band), tempo and beat
// grid with the downbeat, key and integrated loudness, all written into the track's buffer.
// Runs on a background thread on a buffer that no other thread sees yet.
class TrackAnalyser
{
public:
    static constexpr int kSamplesPerColumn = 64;
    static constexpr int kReadBlockFrames = 32768;

    // The longest track whose overview the analysis cache accepts.
    static constexpr juce::int64 kMaxColumns = AnalysisCache::kMaxColumns;
    static constexpr juce::int64 kMaxSamples = kMaxColumns * kSamplesPerColumn;

    enum Band
    {
        lowBand = 0,
        midBand = 1,
        highBand = 2
    };

    // The caller guarantees at least one sample and a rate that passes isAnalysableSampleRate;
    // with any other rate the analyser stays inert and finish() writes no result.
    TrackAnalyser(TrackBuffer& trackToFill, juce::int64 numSamples, double sampleRateHz);

    // A stream's length is known only once its decoder ends: the overview can be given room up
    // front (nothing is filled) and is then extended as samples arrive, ending at the real length.
    void reserve(juce::int64 numSamples);
    void setLength(juce::int64 numSamples);

    void processSample(float left, float right) noexcept;

    // Both ways of driving the analyser feed their samples through this one function, so a
    // streamed file and the same file decoded whole give bit-identical results.
    void processBlock(const float* left, const float* right, int numFrames) noexcept;

    // Completes the columns and writes tempo, grid, key and loudness. Called once, after the last
    // sample, with the count given to the constructor. On a long track this takes a while (a
    // second and more for an hour): shouldStop is asked between its steps, at least a few times a
    // second, and false means it gave up, leaving the results incomplete.
    bool finish(juce::int64 numSamples, const std::function<bool()>& shouldStop = {});

    enum class StreamOutcome
    {
        analysed,
        failed, // unusable reader (bad rate or channels, no audio, too long) or a failed read
        stopped // shouldStop ended the pass; the buffer holds partial results
    };

    // Streams the whole source through the analyser into a results-only buffer, 32768 frames at
    // a time, reading as the loader does (SequentialReader: compressed files until the decoder
    // ends, the same length limit), checking every read and asking shouldStop between blocks.
    // An unusable reader fails with the buffer untouched.
    static StreamOutcome analyseStream(juce::AudioFormatReader& reader, TrackBuffer& track,
                                       const std::function<bool()>& shouldStop = {});

    // The same: true only when analysed.
    static bool analyseReader(juce::AudioFormatReader& reader, TrackBuffer& track,
                              const std::function<bool()>& shouldStop = {});

private:
    // The grid offset of the first bar start: which beat starts the bar, and whether the
    // detector's phase sits on the beats or on the off-beats between them (straight or swung),
    // judged by the kick and bass onsets on the one and the chord changes at bar lines. Falls back to the
    // detector's offset when the track has too few beats to tell.
    double placeBarStart(const TempoDetector::Result& tempo, juce::int64 numSamples,
                         const std::function<bool()>& shouldStop) const;

    TrackBuffer& track;
    double sampleRate = 0.0;
    int samplesPerColumn = kSamplesPerColumn;
    int numColumns = 0;
    juce::int64 sampleIndex = 0;
    juce::dsp::IIR::Filter<float> lowFilter;
    juce::dsp::IIR::Filter<float> midFilter;
    juce::dsp::IIR::Filter<float> highFilter;
    // The three filters' coefficients, run side by side (low, mid, high).
    std::array<Biquad, TrackBuffer::kNumBands> bandSections;
    TempoDetector tempoDetector;
    KeyDetector keyDetector;
    LoudnessMeter loudnessMeter;
    bool active = false;

    // processBlock's working rows: the sanitised input, its mono mix and the three bands.
    static constexpr int kChunkFrames = 4096;
    enum ChunkChannel
    {
        kSaneLeft,
        kSaneRight,
        kMono,
        kFirstBand,
        kNumChunkChannels = kFirstBand + TrackBuffer::kNumBands
    };
    juce::AudioBuffer<float> chunk;

    JUCE_DECLARE_NON_COPYABLE(TrackAnalyser)
};

} // namespace mv
