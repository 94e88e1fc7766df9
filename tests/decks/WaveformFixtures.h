#pragma once

#include "engine/TrackBuffer.h"
#include "support/ComponentInput.h"
#include "support/ComponentSnapshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace mv::test
{

// Synthetic tracks for the waveform tests, generated in memory.

// A dance-like loop at `bpm` from 0 s: kick on every beat, bass line, off-beat hats and a quiet
// breakdown in the second quarter; analysed like a loaded file, so its overview is real.
TrackBuffer::Ptr makeSyntheticMix(double seconds, double bpm, double sampleRateHz = 44100.0);

// Silent audio whose overview says the same thing in every column: band peaks low, mid, high,
// band RMS bodyRms / 3 each, and a mono peak of `peak`.
TrackBuffer::Ptr makeFlatTrack(double seconds, double sampleRateHz, float low, float mid, float high,
                               float peak, float bodyRms);

// The colour at logical pixel (x, y) of a snapshot taken at `scale`.
juce::Colour pixelAt(const juce::Image& image, float scale, int x, int y);

// Expects `actual` within `tolerance` of `expected` in every channel, alpha included.
void expectColourNear(juce::Colour actual, juce::Colour expected, int tolerance, const std::string& where);

} // namespace mv::test
