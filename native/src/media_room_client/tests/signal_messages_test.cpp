// The signalling codec against bytes the protocol's own JS library wrote
// (tests/fixtures/signal-messages.txt, made by make-signal-fixture.mjs beside it).

#include "signal_messages.hpp"
#include "ice_servers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kavro::media_room {
namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const std::map<std::string, std::string>& fixture() {
  static const std::map<std::string, std::string> messages = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(KAVRO_SIGNAL_FIXTURE);
    std::string name;
    std::string hex;
    while (in >> name >> hex) m[name] = unhex(hex);
    return m;
  }();
  return messages;
}

const std::string& bytes(const std::string& name) {
  const auto it = fixture().find(name);
  if (it == fixture().end()) {
    ADD_FAILURE() << "no fixture message " << name;
    static const std::string none;
    return none;
  }
  return it->second;
}

const std::string kSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

TEST(SignalMessages, RequestsEncodeExactlyAsTheReferenceEncoder) {
  AddTrackRequest video;
  video.cid = "TR_screen_1";
  video.name = "screen";
  video.type = TrackType::Video;
  video.width = 1920;
  video.height = 1080;
  video.source = TrackSource::ScreenShare;
  video.layers = {{VideoQuality::High, 1920, 1080, 3110400}};
  video.simulcast_codecs = {{"h264", "TR_screen_1"}};

  AddTrackRequest audio;
  audio.cid = "TR_audio_2";
  audio.name = "Звук экрана";
  audio.type = TrackType::Audio;  // the default: not written
  audio.source = TrackSource::ScreenShareAudio;
  audio.disable_dtx = true;
  audio.stereo = true;

  const std::string candidate =
      R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMLineIndex":0,"sdpMid":"0"})";
  std::vector<std::pair<std::string, SignalRequest>> cases(9);
  cases[0] = {"req.offer", {}};
  cases[0].second.offer = SessionDescription{"offer", kSdp, 1};
  cases[1] = {"req.answer", {}};
  cases[1].second.answer = SessionDescription{"answer", kSdp, 0};
  cases[2] = {"req.trickle", {}};
  cases[2].second.trickle = TrickleRequest{candidate, SignalTarget::Publisher, false};
  cases[3] = {"req.trickle_final", {}};
  cases[3].second.trickle = TrickleRequest{"{}", SignalTarget::Subscriber, true};
  cases[4] = {"req.add_video", {}};
  cases[4].second.add_track = video;
  cases[5] = {"req.add_audio", {}};
  cases[5].second.add_track = audio;
  cases[6] = {"req.leave", {}};
  cases[6].second.leave =
      LeaveRequest{false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect};
  cases[7] = {"req.ping", {}};
  cases[7].second.ping_req = Ping{1734350000123, 42};
  cases[8] = {"req.answer_subscriber", {}};
  cases[8].second.answer = SessionDescription{"answer", kSdp, 4};
  for (const auto& [name, request] : cases) {
    EXPECT_EQ(encode(request), bytes(name)) << name;
  }
}

TEST(SignalMessages, JoinResponseGivesParticipantPermissionAndPingTimes) {
  auto r = decode_response(bytes("res.join"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->kind, ResponseKind::Join);
  EXPECT_EQ(response_name(*r), "join");
  const JoinResponse& j = r->join;
  EXPECT_EQ(j.room_sid, "RM_abc");
  EXPECT_EQ(j.room_name, "call-1");
  EXPECT_EQ(j.participant.sid, "PA_me");
  EXPECT_EQ(j.participant.identity, "u1-screen");
  EXPECT_TRUE(j.participant.can_publish);
  EXPECT_TRUE(j.participant.can_subscribe);
  EXPECT_EQ(j.participant.can_publish_sources,
            (std::vector{TrackSource::ScreenShare, TrackSource::ScreenShareAudio}));
  ASSERT_EQ(j.other_participants.size(), 1u);
  EXPECT_EQ(j.other_participants[0].identity, "u1");
  EXPECT_EQ(j.server_version, "0.1.0");
  EXPECT_EQ(j.ping_interval, 5);
  EXPECT_EQ(j.ping_timeout, 15);
  EXPECT_EQ(j.ice_servers,
            (std::vector<IceServer>{
                {{"stun:127.0.0.1:3478"}, "", ""},
                {{"turn:127.0.0.1:3479?transport=udp", "turns:turn.test:5349"}, "u/1", "p@ss"}}));
  EXPECT_TRUE(j.subscriber_primary);
  EXPECT_EQ(j.departure_timeout, 20u);
  EXPECT_EQ(j.enabled_publish_codecs, (std::vector<std::string>{"video/h264", "audio/opus"}));
}

TEST(SignalMessages, ResponsesTheClientActsOn) {
  auto answer = decode_response(bytes("res.answer"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->kind, ResponseKind::Answer);
  EXPECT_EQ(answer->description, (SessionDescription{"answer", kSdp, 3}));

  auto offer = decode_response(bytes("res.offer"));
  ASSERT_TRUE(offer.ok());
  EXPECT_EQ(offer->kind, ResponseKind::Offer);
  EXPECT_EQ(offer->description.type, "offer");

  auto trickle = decode_response(bytes("res.trickle"));
  ASSERT_TRUE(trickle.ok());
  EXPECT_EQ(trickle->trickle, (TrickleRequest{R"({"candidate":""})", SignalTarget::Subscriber}));

  auto published = decode_response(bytes("res.track_published"));
  ASSERT_TRUE(published.ok());
  EXPECT_EQ(published->kind, ResponseKind::TrackPublished);
  EXPECT_EQ(published->track_published.cid, "TR_screen_1");
  const TrackInfo& t = published->track_published.track;
  EXPECT_EQ(t.sid, "TR_srv");
  EXPECT_EQ(t.type, TrackType::Video);
  EXPECT_EQ(t.name, "screen");
  EXPECT_EQ(t.width, 1920u);
  EXPECT_EQ(t.height, 1080u);
  EXPECT_EQ(t.source, TrackSource::ScreenShare);
  EXPECT_EQ(t.mime_type, "video/h264");

  auto leave = decode_response(bytes("res.leave"));
  ASSERT_TRUE(leave.ok());
  EXPECT_EQ(leave->kind, ResponseKind::Leave);
  EXPECT_TRUE(leave->leave.can_reconnect);
  EXPECT_EQ(static_cast<int>(leave->leave.reason), 5);
  EXPECT_EQ(leave->leave.action, LeaveAction::Reconnect);

  auto resumed = decode_response(bytes("res.reconnect"));
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed->kind, ResponseKind::Reconnect);
  EXPECT_EQ(resumed->reconnect.ice_servers,
            (std::vector<IceServer>{{{"stun:127.0.0.1:3478"}, "", ""}}));

  auto refused = decode_response(bytes("res.request_response"));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->kind, ResponseKind::RequestResponse);
  EXPECT_NE(refused->request_response.reason, 0u);
  EXPECT_EQ(refused->request_response.message, "publishing SCREEN_SHARE_AUDIO is not allowed");
  EXPECT_EQ(refused->request_response.add_track_cid, "TR_audio_2");

  auto gone = decode_response(bytes("res.track_unpublished"));
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->track_sid, "TR_srv");

  // The next connection of the session (a resume) takes the newest token.
  auto refreshed = decode_response(bytes("res.refresh_token"));
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(refreshed->kind, ResponseKind::RefreshToken);
  EXPECT_EQ(refreshed->refresh_token, "eyJ.new.token");

  // Kinds that are only named: scalars and messages of their own.
  for (const auto& [name, expected] :
       std::map<std::string, std::string>{{"res.pong", "pong"},
                                          {"res.refresh_token", "refresh_token"},
                                          {"res.speakers", "speakers_changed"}}) {
    auto r = decode_response(bytes(name));
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(response_name(*r), expected);
  }
}

TEST(SignalMessages, IceServersAsTheWebRtcStackTakesThem) {
  const auto gst = detail::gst_ice_servers({
      {{"stun:127.0.0.1:3478", "stun:second.test:3478"}, "", ""},
      {{"turn:127.0.0.1:3479?transport=udp", "turns:turn.test:5349", "http://no.test"},
       "u/1",
       "p@ss word"},
  });
  EXPECT_EQ(gst.stun, "stun://127.0.0.1:3478") << "the stack takes one STUN server";
  EXPECT_EQ(gst.turn,
            (std::vector<std::string>{"turn://u%2F1:p%40ss%20word@127.0.0.1:3479?transport=udp",
                                      "turns://u%2F1:p%40ss%20word@turn.test:5349"}));
  EXPECT_FALSE(detail::gst_ice_servers({}).stun);
}

TEST(SignalMessages, BrokenMessagesAreErrorsNotCrashes) {
  const std::string join = bytes("res.join");
  // Every truncation of a valid message either fails cleanly or (at a field boundary) decodes.
  for (std::size_t n = 0; n < join.size(); ++n) {
    auto r = decode_response(std::string_view(join).substr(0, n));
    if (!r.ok()) {
      EXPECT_TRUE(r.error() == "malformed signal message" || r.error() == "empty signal message")
          << r.error();
    }
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"length past the end", std::string("\x12\x7f\x0a", 3)},
      {"varint without end", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
      {"field number 0", std::string("\x02\x00", 2)},
      {"group wire type", std::string("\x0b", 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_response(c.bytes).ok()) << c.what;
}

}  // namespace
}  // namespace kavro::media_room
