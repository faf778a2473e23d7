#pragma once
// The capture endpoints of Windows audio as the engine's audio-input library (the microphone's
// library in Windows builds): active capture endpoints in the enumerator's order with their
// friendly names, the default capture endpoint, the mix format as the default configuration
// (IEEE float -> F32), and input streams over an event-driven shared-mode client.
//
// COM objects belong to the thread that made them, and the library is called from several (the
// stream's opener, the microphone thread), so every call enters the multithreaded apartment for
// itself and hands out plain values: a device is remembered by where it was found (the default
// endpoint, or its place and name in the enumeration) and found again when it is used.
//
// A stream runs on a thread of its own ("wavecord-wasapi-mic"), which builds the client, waits
// for play and then runs the packet loop into the data callback. Destroying the stream stops and
// joins that thread.

#include <memory>

#include "wavecord/audio_input.hpp"
#include "wavecord/os/win/audio_api.hpp"

namespace wavecord::os::win {

inline constexpr const char* kWasapiStreamThreadRole = "wavecord-wasapi-mic";

// `audio` must outlive the library and its streams.
std::unique_ptr<AudioInputLibrary> make_wasapi_input(WindowsAudio& audio);

}  // namespace wavecord::os::win
