#pragma once
// The sources of this build, chosen in one place: the operating system's loopback sources, and
// the microphone over the build's audio-input library (WASAPI capture on Windows, PortAudio on
// Linux).

#include "wavecord/source.hpp"

namespace wavecord {

// Lives for the whole process.
const SourcePlatform& default_source_platform();

}  // namespace wavecord
