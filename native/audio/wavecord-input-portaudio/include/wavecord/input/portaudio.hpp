#pragma once
// PortAudio as the engine's audio-input library (Linux builds): the default host API's input
// devices (ALSA here; under a PulseAudio server that includes ALSA's "pulse" and "default"
// devices), their default configuration, and callback streams over Pa_OpenStream.
//
// Every PortAudio call except the stream callback is serialised behind one process-wide lock.
// PortAudio takes its device list when it is initialised; the library initialises it for each
// enumeration and keeps it initialised while any device or stream from that enumeration lives,
// so a device plugged in while nothing is open is seen by the next lookup.

#include "wavecord/audio_input.hpp"

namespace wavecord {

// Lives for the whole process. Short name "portaudio"; stream builds are "Pa_OpenStream".
const AudioInputLibrary& portaudio_input();

// The program opens it on demand, so that PortAudio, JACK and ALSA's plugins are mapped only when
// a microphone is first asked for: the module kPortAudioModuleFile (beside the executable) answers
// portaudio_input() at its entry.
inline constexpr const char* kPortAudioModuleFile = "wavecord_input_portaudio.so";
inline constexpr const char* kPortAudioModuleEntry = "wavecord_portaudio_input_v1";
using PortAudioModuleEntry = const AudioInputLibrary* (*)();

}  // namespace wavecord
