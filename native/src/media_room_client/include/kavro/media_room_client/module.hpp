#pragma once
// The media-room client opened on demand: the program links only this loader, and the client with
// GStreamer's WebRTC stack, libnice and libsoup lives in a module (kModuleFile, beside the
// executable or in the install layout's lib/kavro), opened when a share first needs it.

#include <filesystem>
#include <memory>
#include <vector>

#include <spdlog/logger.h>

#include "kavro/native_capture/room_client.hpp"
#include "kavro/on_demand/on_demand.hpp"

namespace kavro::media_room {

inline constexpr const char* kModuleFile = "kavro_media_room.so";
inline constexpr const char* kModuleEntry = "kavro_media_room_client_v1";

// The module's entry: a new client the caller owns, logging to `logger`.
using ModuleEntry = native_capture::RoomClient* (*)(const std::shared_ptr<spdlog::logger>* logger);

// A client whose module is opened at its first use (any call). When it cannot be opened, the
// reason goes to the on-demand failure reporter and the client answers as a build without one
// does (native_capture::kRoomClientUnavailable), so the share is refused before it captures.
std::unique_ptr<native_capture::RoomClient> make_on_demand_room_client(
    std::vector<std::filesystem::path> folders = on_demand::module_folders());

}  // namespace kavro::media_room
