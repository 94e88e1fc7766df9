#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace mv
{

// Registers the formats a track can be read in, for the loader, the analysis queue and the
// library's folder scan: WAV and AIFF through the framework's readers with their sample formats
// checked, and FLAC, Ogg Vorbis and MP3 through the system's decoders (libFLAC, libvorbisfile,
// libmpg123), whose readers run until the stream really ends. WAV is the default format.
void registerTrackFormats(juce::AudioFormatManager& formats);

} // namespace mv
