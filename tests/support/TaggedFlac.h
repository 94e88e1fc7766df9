#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace mv::test
{

// "NAME=value" comments, in the order they are written.
using FlacComments = std::vector<std::pair<std::string, std::string>>;

// What writeTaggedFlac writes: half a second of a quiet tone in 16-bit stereo at 8 kHz, its right
// channel at half the left.
inline constexpr int kTaggedFlacRate = 8000;
inline constexpr int kTaggedFlacFrames = kTaggedFlacRate / 2;

// The 16-bit sample of the tone at a frame in a channel.
int taggedFlacSample(int channel, int frame);

// Writes the tone through libFLAC's encoder with one comment block holding the comments, however
// many: the block is filled in place, since libFLAC's own calls to add a comment recount the
// whole block each time and take minutes for a hundred thousand of them.
bool writeTaggedFlac(const juce::File& file, const FlacComments& comments);

} // namespace mv::test
