#pragma once
// The few messages of the room signalling protocol this client speaks, with their protobuf wire
// encoding written out by hand: requests are encoded as the protocol's reference encoder writes
// them (fields in number order, proto3 defaults left out, repeated scalars packed), responses are
// decoded leniently (unknown fields skipped, a missing field keeps its default).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::media_room {

// Wire values of the protocol's enumerations.
enum class TrackType : std::uint32_t { Audio = 0, Video = 1 };
enum class TrackSource : std::uint32_t {
  Unknown = 0,
  Camera = 1,
  Microphone = 2,
  ScreenShare = 3,
  ScreenShareAudio = 4
};
enum class SignalTarget : std::uint32_t { Publisher = 0, Subscriber = 1 };
enum class VideoQuality : std::uint32_t { Low = 0, Medium = 1, High = 2 };
enum class DisconnectReason : std::uint32_t { Unknown = 0, ClientInitiated = 1 };
enum class LeaveAction : std::uint32_t { Disconnect = 0, Resume = 1, Reconnect = 2 };

struct SessionDescription {
  std::string type;  // "offer", "answer"
  std::string sdp;
  std::uint32_t id = 0;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

struct TrickleRequest {
  std::string candidate_init;  // JSON of an RTCIceCandidateInit
  SignalTarget target = SignalTarget::Publisher;
  bool final = false;
  friend bool operator==(const TrickleRequest&, const TrickleRequest&) = default;
};

struct VideoLayer {
  VideoQuality quality = VideoQuality::Low;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitrate = 0;
  friend bool operator==(const VideoLayer&, const VideoLayer&) = default;
};

struct SimulcastCodec {
  std::string codec;
  std::string cid;
  friend bool operator==(const SimulcastCodec&, const SimulcastCodec&) = default;
};

struct AddTrackRequest {
  std::string cid;  // the client's id of the track; the offer's msid names the same id
  std::string name;
  TrackType type = TrackType::Audio;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool muted = false;
  bool disable_dtx = false;
  TrackSource source = TrackSource::Unknown;
  std::vector<VideoLayer> layers;
  std::vector<SimulcastCodec> simulcast_codecs;
  bool stereo = false;
  bool disable_red = false;
  friend bool operator==(const AddTrackRequest&, const AddTrackRequest&) = default;
};

struct LeaveRequest {
  bool can_reconnect = false;
  DisconnectReason reason = DisconnectReason::Unknown;
  LeaveAction action = LeaveAction::Disconnect;
  friend bool operator==(const LeaveRequest&, const LeaveRequest&) = default;
};

struct Ping {
  std::int64_t timestamp = 0;
  std::int64_t rtt = 0;
};

// One request, exactly one member set.
struct SignalRequest {
  std::optional<SessionDescription> offer;
  std::optional<SessionDescription> answer;
  std::optional<TrickleRequest> trickle;
  std::optional<AddTrackRequest> add_track;
  std::optional<LeaveRequest> leave;
  std::optional<Ping> ping_req;
};

std::string encode(const SignalRequest& request);

// ---- responses ----

struct TrackInfo {
  std::string sid;
  TrackType type = TrackType::Audio;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TrackSource source = TrackSource::Unknown;
  std::string mime_type;
};

struct ParticipantInfo {
  std::string sid;
  std::string identity;
  bool can_publish = false;
  bool can_subscribe = false;
  std::vector<TrackSource> can_publish_sources;  // empty: every source
};

struct IceServer {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=udp", "turns:…"
  std::string username;
  std::string credential;
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

struct JoinResponse {
  std::string room_sid;
  std::string room_name;
  ParticipantInfo participant;
  std::vector<ParticipantInfo> other_participants;
  std::string server_version;
  std::int32_t ping_timeout = 0;   // seconds
  std::int32_t ping_interval = 0;  // seconds
  std::vector<IceServer> ice_servers;
  bool subscriber_primary = false;  // the server counts the subscriber connection, not ours
  // How long the room keeps a participant whose signal connection dropped (seconds; 0: unsaid).
  std::uint32_t departure_timeout = 0;
  // The codecs the server takes ("video/h264", "audio/opus"): a client may then offer a track
  // while it waits for the server's TrackPublished.
  std::vector<std::string> enabled_publish_codecs;
};

// The server's refusal of a request; for a track, the cid it names.
struct RequestResponse {
  std::uint32_t reason = 0;  // 0: ok
  std::string message;
  std::string add_track_cid;
};

// The answer to a resumed signal connection.
struct ReconnectResponse {
  std::vector<IceServer> ice_servers;
};

struct TrackPublishedResponse {
  std::string cid;
  TrackInfo track;
};

// The response's oneof field number; only the members of the kinds this client acts on are filled.
enum class ResponseKind : std::uint32_t {
  None = 0,
  Join = 1,
  Answer = 2,
  Offer = 3,
  Trickle = 4,
  Update = 5,
  TrackPublished = 6,
  Leave = 8,
  Mute = 9,
  SpeakersChanged = 10,
  RoomUpdate = 11,
  ConnectionQuality = 12,
  StreamStateUpdate = 13,
  SubscribedQualityUpdate = 14,
  RefreshToken = 16,
  TrackUnpublished = 17,
  Pong = 18,
  Reconnect = 19,
  PongResp = 20,
  RequestResponse = 22,
};

struct SignalResponse {
  ResponseKind kind = ResponseKind::None;
  std::uint32_t field = 0;  // the raw case number, also for kinds not listed above
  JoinResponse join;
  SessionDescription description;  // answer, offer
  TrickleRequest trickle;
  TrackPublishedResponse track_published;
  LeaveRequest leave;
  std::string track_sid;  // track_unpublished
  ReconnectResponse reconnect;
  RequestResponse request_response;
  std::string refresh_token;  // a fresh access token for the next connection of this session
};

Result<SignalResponse> decode_response(std::string_view bytes);

// A short name of the response's kind for the room's event stream ("join", "track_published"...).
std::string response_name(const SignalResponse& response);

}  // namespace kavro::media_room
