#pragma once

#include "engine/DeckCommandQueue.h"

#include <array>
#include <atomic>

namespace mv
{

// The per-deck block of continuously adjustable parameters. Panels and the MIDI controller
// store into these atomics; the audio thread loads each one when it needs it, normally once per
// block. Only the deck itself writes gridOffset.
struct DeckControls
{
    static constexpr int kNumEffects = 4; // echo, reverb, flanger, gate

    std::atomic<float> gain{1.0f};     // trim, 0 ... 1.5
    std::atomic<float> autoGain{1.0f}; // loudness-matching factor
    std::atomic<bool> autoGainEnabled{true};
    std::atomic<float> volume{1.0f}; // channel fader 0 ... 1
    std::atomic<bool> pfl{false};
    std::atomic<float> filter{0.0f}; // -1 low-pass ... 0 ... 1 high-pass
    std::array<std::atomic<float>, kNumEffects> fxAmount{};
    std::atomic<bool> fxEnabled{false};
    std::atomic<float> eqLowDb{0.0f};
    std::atomic<float> eqMidDb{0.0f};
    std::atomic<float> eqHighDb{0.0f};
    std::atomic<double> tempo{1.0}; // playback-rate ratio
    std::atomic<bool> keyLock{false};
    std::atomic<double> phaseCorrection{1.0};
    std::atomic<double> manualBpm{0.0};   // <= 0: use the track's tempo
    std::atomic<double> gridOffset{-1.0}; // seconds; < 0: use the track's grid offset
    std::atomic<bool> snap{true};
    std::atomic<bool> quantise{true};
    std::atomic<int> quantiseBeats{1}; // 1 = beat, 4 = bar; below 1 counts as 1

    DeckCommandQueue uiCommands;   // produced by the message thread
    DeckCommandQueue midiCommands; // produced by the MIDI input thread
};

} // namespace mv
