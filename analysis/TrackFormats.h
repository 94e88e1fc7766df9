#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>

namespace mv
{

// Registers the formats a track can be read in, for the loader, the analysis queue and the
// library's folder scan: WAV and AIFF through the framework's readers with their sample formats
// checked, and FLAC, Ogg Vorbis and MP3 through the system's decoders (libFLAC, libvorbisfile,
// libmpg123), whose readers run until the stream really ends. WAV is the default format.
void registerTrackFormats(juce::AudioFormatManager& formats);

// The file extensions of those formats, without the dot; a file's extension matches in any case.
inline constexpr std::array<const char*, 6> kTrackFileExtensions{"wav", "aiff", "aif", "flac", "ogg", "mp3"};

// The extensions as juce::File::hasFileExtension takes them: "wav;aiff;...".
juce::String getTrackExtensionList();

// The extensions as a file chooser's wildcard: "*.wav;*.aiff;...".
juce::String getTrackFileWildcard();

} // namespace mv
