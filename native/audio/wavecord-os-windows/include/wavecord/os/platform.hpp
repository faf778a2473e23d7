#pragma once
// The operating system's capture sources, as the engine builds them. Windows gets WASAPI
// loopback, process loopback and the microphone; elsewhere every source exists but its start
// answers "device not found", so the engine and its callers run unchanged.

#include "wavecord/source.hpp"

namespace wavecord::os {

// The platform of this build; lives for the whole process.
const SourcePlatform& default_source_platform();

}  // namespace wavecord::os
