/*
 * Checks that a new TrackBuffer takes its channel count, frame count and sample rate from the
 * constructor, and starts with no analysis: zero tempo, grid offset and loudness, keyPitch -1, and
 * no peaks.
 */
#include "engine/TrackBuffer.h"

#include <gtest/gtest.h>

TEST(TrackBuffer, NewBufferHasNoAnalysisYet)
{
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(2, 1000, 44100.0));
    EXPECT_EQ(track->audio.getNumChannels(), 2);
    EXPECT_EQ(track->getNumFrames(), 1000);
    EXPECT_EQ(track->lengthInSamples, 1000);
    EXPECT_EQ(track->sampleRate, 44100.0);
    EXPECT_EQ(track->bpm, 0.0);
    EXPECT_EQ(track->gridOffset, 0.0);
    EXPECT_EQ(track->keyPitch, -1);
    EXPECT_FALSE(track->keyMinor);
    EXPECT_EQ(track->loudness, 0.0);
    EXPECT_EQ(track->samplesPerColumn, 256);
    EXPECT_TRUE(track->peaks.empty());
}
