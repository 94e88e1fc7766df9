/*
 * Registers the track readers with WAV as the default, and builds both extension strings from the
 * single kTrackFileExtensions list so that file choosers and extension checks accept the same set.
 */
#include "analysis/TrackFormats.h"

#include "analysis/FlacAudioFormat.h"
#include "analysis/Mp3AudioFormat.h"
#include "analysis/OggVorbisAudioFormat.h"
#include "analysis/PcmAudioFormats.h"

namespace mv
{

void registerTrackFormats(juce::AudioFormatManager& formats)
{
    // Only this registration passes true, making WAV the manager's default format.
    formats.registerFormat(new CheckedWavAudioFormat(), true);
    formats.registerFormat(new CheckedAiffAudioFormat(), false);
    formats.registerFormat(new FlacAudioFormat(), false);
    formats.registerFormat(new OggVorbisAudioFormat(), false);
    formats.registerFormat(new Mp3AudioFormat(), false);
}

juce::String getTrackExtensionList()
{
    return juce::StringArray(kTrackFileExtensions.data(), (int)kTrackFileExtensions.size())
        .joinIntoString(";");
}

juce::String getTrackFileWildcard()
{
    juce::StringArray patterns;

    // Each bare extension gains a "*." prefix: mp3 becomes *.mp3.
    for (const auto* extension : kTrackFileExtensions)
        patterns.add("*." + juce::String(extension));

    return patterns.joinIntoString(";");
}

} // namespace mv
