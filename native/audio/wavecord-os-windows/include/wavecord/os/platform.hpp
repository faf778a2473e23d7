#pragma once
// The operating system's loopback sources and audio input, as this build has them. Windows gets
// WASAPI loopback, process loopback and WASAPI capture endpoints; elsewhere the loopback sources
// exist but their start answers "device not found", and there is no Windows audio input.

#include <cstdint>
#include <optional>
#include <string>

#include "wavecord/audio_input.hpp"
#include "wavecord/source.hpp"

namespace wavecord::os {

SourcePtr system_loopback_source(std::optional<std::string> device, bool exclude_own_process);
SourcePtr process_loopback_source(std::uint32_t target_pid, std::uint8_t loopback_mode);

// The WASAPI capture endpoints as an audio-input library (Windows builds); null elsewhere.
const AudioInputLibrary* wasapi_audio_input();

// A source that reports 48 kHz stereo and answers "device not found" at start.
SourcePtr unavailable_source();

}  // namespace wavecord::os
