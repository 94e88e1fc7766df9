#pragma once

#include "analysis/MusicalKey.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace mv
{

// Key estimate of a mono signal. The signal is low-passed and decimated to about 11 kHz, where a
// 4096-point spectrum spans a third of a second and resolves semitones down to the bass. Each
// spectrum contributes its peaks, at their interpolated frequencies, to a tenth-of-a-semitone
// pitch histogram. At the end the histogram is folded onto semitones around the estimated
// tuning, the notes are separated from their own upper partials, and the bass and the notes
// above it are correlated with major and minor profiles at every tonic.
// Built for one track, fed every sample, asked once.
class KeyDetector
{
public:
    static constexpr int kFftOrder = 12;
    static constexpr int kBlockSize = 1 << kFftOrder; // input samples per counted block

    struct Result
    {
        MusicalKey key;
        double confidence = 0.0; // the winning correlation
    };

    // Index 0 is the tonic, index i the pitch class i semitones above it: how strongly each
    // degree is present in a piece in that key.
    static constexpr std::array<double, 12> majorProfile{6.6, 2.0, 3.5, 2.3, 4.6, 4.0,
                                                         2.5, 5.2, 2.4, 3.7, 2.3, 3.4};
    static constexpr std::array<double, 12> minorProfile{6.5, 2.7, 3.5, 5.4, 2.6, 3.5,
                                                         2.5, 5.2, 4.0, 2.7, 4.3, 3.2};

    // Pitch classes over time, one chroma per spectrum (about 5 per second), folded around the
    // estimated tuning; the downbeat search reads chord changes from it.
    struct ChromaFrames
    {
        double firstCentreSeconds = 0.0; // time of the middle of the first spectrum's window
        double hopSeconds = 0.0;
        std::vector<std::array<float, 12>> frames;
    };

    explicit KeyDetector(double sampleRateHz);

    void pushSample(float monoSample) noexcept
    {
        input[(size_t)(kFilterHistory + writePosition)] = monoSample;

        if (++writePosition == kBlockSize)
        {
            processBlock();
            writePosition = 0;
        }
    }

    // Decimates the block of kBlockSize samples and analyses every spectrum it completes.
    void processBlock() noexcept;

    Result detect() const;

    ChromaFrames getChromaFrames() const;

    // Pearson correlation of the profile with the chroma rotated to the tonic; 0 when either
    // series is flat.
    static double profileCorrelation(const std::array<double, 12>& chroma, int tonic,
                                     const std::array<double, 12>& profile) noexcept;

    int getNumFrames() const noexcept { return numFrames; }

    static constexpr int kLowestNote = 24;  // C1, 32.7 Hz
    static constexpr int kHighestNote = 96; // C7, 2093 Hz
    static constexpr int kNumNotes = kHighestNote - kLowestNote + 1;
    static constexpr int kHistogramStepsPerSemitone = 10;
    static constexpr int kFrameBinsPerSemitone = 3;

private:
    static constexpr int kMaxFilterTaps = 2048;
    static constexpr int kFilterHistory = kMaxFilterTaps - 1;
    static constexpr int kSpectrumSize = 1 << kFftOrder;
    static constexpr int kSpectrumHop = kSpectrumSize / 2;
    static constexpr int kHistogramSize = (kNumNotes + 2) * kHistogramStepsPerSemitone;

    void analyseSpectrum() noexcept;
    double estimateTuningSemitones() const noexcept;
    std::array<double, kNumNotes> noteSpectrum(double tuningSemitones) const;
    static std::array<double, kNumNotes> separatePartials(const std::array<double, kNumNotes>& notes);

    double sampleRate;
    double spectrumRate = 0.0; // the decimated rate
    int decimation = 1;
    std::vector<float> filterTaps; // the decimating low-pass, empty when the rate is kept
    std::vector<float> input;      // filter history, then the current block
    int writePosition = 0;
    int nextOutput = 0; // index in the current block of the next decimated sample
    bool active = false;

    juce::dsp::FFT fft{kFftOrder};
    juce::dsp::WindowingFunction<float> window{(size_t)kSpectrumSize,
                                               juce::dsp::WindowingFunction<float>::hann, false};
    std::vector<float> decimated; // the current spectrum's window of decimated samples
    int decimatedCount = 0;
    std::vector<float> work;    // the transform's work area
    std::vector<double> prefix; // running sums of the magnitudes
    int lowestBin = 1;
    int highestBin = 0;

    int numFrames = 0;
    std::vector<double> pitchHistogram; // peak amplitudes by pitch, from kLowestNote - 1
    double tuningCos = 0.0, tuningSin = 0.0;
    std::vector<std::array<float, 12 * kFrameBinsPerSemitone>> frameChroma;

    JUCE_DECLARE_NON_COPYABLE(KeyDetector)
};

} // namespace mv
