/*
 * Translates between the room's signal structs and protobuf wire bytes by hand: encode() produces
 * the bytes MediaRoom::send() puts on the socket, and decode_response() turns a received payload
 * into the SignalResponse that on_message() switches on. Writing goes from the inside out, because
 * a submessage's length stands before its content: each part is encoded to its own string and then
 * wrapped by the outer Writer. Reading goes from the outside in: read_message() walks the fields
 * of one message, and its callback takes those it knows and opens nested Readers on their bodies.
 * The field numbers in the encoders and readers are the wire contract with the server. No state
 * outlives a call.
 */
#include "signal_messages.hpp"

#include <cstring>
#include <utility>

namespace kavro::media_room {
namespace {

// ---- writing ----

enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, Delimited = 2, Fixed32 = 5 };

// Appends fields to one buffer in the order of the calls. The scalar and string writers leave out
// default values, while bytes() and message() write unconditionally.
class Writer {
 public:
  // Seven bits go out per byte, lowest first, and the high bit says that more follow. For 300 the
  // loop writes 0xAC (low bits 0x2C plus 0x80) and leaves 2, which ends the number as 0x02. Zero
  // still takes one byte, which lengths rely on.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  // The key packs the field number above three bits of wire type: field 1 as Delimited is 0x0A,
  // while field 16 gives 130 and so needs two bytes, 0x82 0x01. Widening to 64 bits first keeps
  // the shift from losing high bits.
  void tag(std::uint32_t field, WireType type) { varint((std::uint64_t{field} << 3) | type); }

  // proto3: fields holding their default value are not written.
  void uint(std::uint32_t field, std::uint64_t v) {
    if (v == 0) return;
    tag(field, Varint);
    varint(v);
  }
  // int32/int64 are written as 64-bit two's complement varints.
  void sint(std::uint32_t field, std::int64_t v) {
    // The cast below keeps the sign bits, so a negative number takes ten bytes. This is not the
    // zigzag form, which the other side would read as a different value.
    if (v == 0) return;
    tag(field, Varint);
    varint(static_cast<std::uint64_t>(v));
  }
  void boolean(std::uint32_t field, bool v) { uint(field, v ? 1 : 0); }
  void string(std::uint32_t field, std::string_view v) {
    if (v.empty()) return;
    bytes(field, v);
  }
  // Key, byte count, then the raw content. Unlike string() it has no check for empty input, so
  // message() can mark a submessage as present with a length of zero.
  void bytes(std::uint32_t field, std::string_view v) {
    tag(field, Delimited);
    varint(v.size());
    out_.append(v);
  }
  // A submessage is written even when empty: its presence is the information (oneof cases).
  void message(std::uint32_t field, const std::string& encoded) { bytes(field, encoded); }

  // Moves the buffer out, so a Writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string encode_description(const SessionDescription& d) {
  Writer w;
  w.string(1, d.type);
  w.string(2, d.sdp);
  w.uint(3, d.id);
  return w.take();
}

std::string encode_trickle(const TrickleRequest& t) {
  Writer w;
  w.string(1, t.candidate_init);
  w.uint(2, static_cast<std::uint32_t>(t.target));
  w.boolean(3, t.final);
  return w.take();
}

std::string encode_layer(const VideoLayer& l) {
  Writer w;
  w.uint(1, static_cast<std::uint32_t>(l.quality));
  w.uint(2, l.width);
  w.uint(3, l.height);
  w.uint(4, l.bitrate);
  return w.take();
}

std::string encode_codec(const SimulcastCodec& c) {
  Writer w;
  w.string(1, c.codec);
  w.string(2, c.cid);
  return w.take();
}

std::string encode_add_track(const AddTrackRequest& a) {
  Writer w;
  w.string(1, a.cid);
  w.string(2, a.name);
  w.uint(3, static_cast<std::uint32_t>(a.type));
  w.uint(4, a.width);
  w.uint(5, a.height);
  w.boolean(6, a.muted);
  w.boolean(7, a.disable_dtx);
  w.uint(8, static_cast<std::uint32_t>(a.source));
  // A repeated field is one complete key and body per element; an empty list writes nothing.
  for (const auto& l : a.layers) w.message(9, encode_layer(l));
  for (const auto& c : a.simulcast_codecs) w.message(10, encode_codec(c));
  w.boolean(12, a.stereo);
  w.boolean(13, a.disable_red);
  return w.take();
}

std::string encode_leave(const LeaveRequest& l) {
  Writer w;
  w.boolean(1, l.can_reconnect);
  w.uint(2, static_cast<std::uint32_t>(l.reason));
  w.uint(3, static_cast<std::uint32_t>(l.action));
  return w.take();
}

// A ping with both values zero encodes to an empty string, which encode() still sends as key and
// zero length: 0x82 0x01 0x00.
std::string encode_ping(const Ping& p) {
  Writer w;
  w.sint(1, p.timestamp);
  w.sint(2, p.rtt);
  return w.take();
}

// ---- reading ----

class Reader {
 public:
  // Keeps only a view, so the bytes must outlive the Reader and the views that delimited() hands
  // out.
  explicit Reader(std::string_view data) : data_(data) {}

  // Also true after a failure, because fail() moves the position to the end. Loops that test
  // done() alone therefore stop on broken input; failed() tells the two endings apart.
  bool done() const { return pos_ >= data_.size(); }
  bool failed() const { return failed_; }

  // Accepts at most ten bytes (shifts 0 to 63); a tenth byte that still has its continuation bit
  // set fails, as does input that ends mid-number. The 0 returned on failure looks like a real
  // zero, so failed() has to be asked.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= data_.size()) return fail();
      const auto byte = static_cast<std::uint8_t>(data_[pos_++]);
      v |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return v;
    }
    return fail();
  }

  // The next field's number and wire type; false at the end or on a broken tag.
  bool next(std::uint32_t& field, std::uint32_t& type) {
    if (done() || failed_) return false;
    const std::uint64_t key = varint();
    field = static_cast<std::uint32_t>(key >> 3);
    type = static_cast<std::uint32_t>(key & 7);
    // Field number 0 is not valid in protobuf. The failure test covers a key that was cut short.
    if (failed_ || field == 0) {
      fail();
      return false;
    }
    return true;
  }

  // Returns the body of a length-prefixed field as a view, without copying. A failure yields an
  // empty view, the same as a field that is really empty.
  std::string_view delimited() {
    const std::uint64_t size = varint();
    // The length is compared with what is left rather than added to the position, since a huge
    // length from the wire could wrap the sum. With 5 bytes left, a length of 6 fails.
    if (failed_ || size > data_.size() - pos_) {
      fail();
      return {};
    }
    std::string_view out = data_.substr(pos_, static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    return out;
  }

  // Steps over one value whose key has been read. The wire type alone gives its extent, which lets
  // fields added to the protocol later pass unharmed.
  void skip(std::uint32_t type) {
    switch (type) {
      case Varint:
        varint();
        break;
      case Fixed64:
        advance(8);
        break;
      case Delimited:
        delimited();
        break;
      case Fixed32:
        advance(4);
        break;
      default:  // groups are not used by the protocol
        fail();
    }
  }

 private:
  void advance(std::size_t n) {
    if (n > data_.size() - pos_) {
      fail();
      return;
    }
    pos_ += n;
  }
  // Failure is final: next() yields nothing more, and the returned 0 lets varint() pass it
  // straight on.
  std::uint64_t fail() {
    failed_ = true;
    pos_ = data_.size();
    return 0;
  }

  std::string_view data_;
  // Never goes past data_.size(), so the subtractions in delimited() and advance() cannot wrap
  // below zero.
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Reads a message field by field; `on_field` answers false for fields it does not take (unknown
// ones, or a known one of another wire type), which are then skipped.
template <class OnField>
bool read_message(std::string_view bytes, OnField on_field) {
  Reader r(bytes);
  std::uint32_t field = 0;
  std::uint32_t type = 0;
  while (r.next(field, type)) {
    // The skip starts at the reader's current position, so a callback that answers false without
    // touching the value has exactly that value stepped over.
    if (!on_field(r, field, type)) r.skip(type);
  }
  return !r.failed();
}

// True means the field was taken, not that it was intact: a length running past the end sets the
// Reader's failure, which read_message() reports. The text is copied, so it does not depend on the
// input's lifetime. When a field repeats, the last one wins.
bool read_string(Reader& r, std::uint32_t type, std::string& out) {
  if (type != Delimited) return false;
  out = std::string(r.delimited());
  return true;
}

// Serves numbers and enums alike. The cast has no range check, so an enum can hold a number that
// has no enumerator.
template <class T>
bool read_uint(Reader& r, std::uint32_t type, T& out) {
  if (type != Varint) return false;
  out = static_cast<T>(r.varint());
  return true;
}

bool read_bool(Reader& r, std::uint32_t type, bool& out) {
  if (type != Varint) return false;
  out = r.varint() != 0;
  return true;
}

bool read_description(std::string_view bytes, SessionDescription& d) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_string(r, t, d.type);
      case 2:
        return read_string(r, t, d.sdp);
      case 3:
        return read_uint(r, t, d.id);
      default:
        return false;
    }
  });
}

bool read_trickle(std::string_view bytes, TrickleRequest& out) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_string(r, t, out.candidate_init);
      case 2:
        return read_uint(r, t, out.target);
      case 3:
        return read_bool(r, t, out.final);
      default:
        return false;
    }
  });
}

bool read_track(std::string_view bytes, TrackInfo& out) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_string(r, t, out.sid);
      case 2:
        return read_uint(r, t, out.type);
      case 3:
        return read_string(r, t, out.name);
      case 5:
        return read_uint(r, t, out.width);
      case 6:
        return read_uint(r, t, out.height);
      case 9:
        return read_uint(r, t, out.source);
      case 11:
        return read_string(r, t, out.mime_type);
      default:
        return false;
    }
  });
}

// Writes into the participant itself, as the permission has no struct of its own here.
bool read_permission(std::string_view bytes, ParticipantInfo& out) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_bool(r, t, out.can_subscribe);
      case 2:
        return read_bool(r, t, out.can_publish);
      case 9:
        // A repeated number may arrive packed in one field or as one field per value, and both are
        // taken. The values 1 and 2 come as 4A 02 01 02 packed, or as 48 01 48 02 singly.
        if (t == Delimited) {  // packed
          Reader packed(r.delimited());
          while (!packed.done()) {
            out.can_publish_sources.push_back(static_cast<TrackSource>(packed.varint()));
          }
          return !packed.failed();
        }
        if (t == Varint) {
          out.can_publish_sources.push_back(static_cast<TrackSource>(r.varint()));
          return true;
        }
        return false;
      default:
        return false;
    }
  });
}

bool read_participant(std::string_view bytes, ParticipantInfo& out) {
  bool ok = true;
  const bool read = read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_string(r, t, out.sid);
      case 2:
        return read_string(r, t, out.identity);
      case 11:
        if (t != Delimited) return false;
        // The nested result goes into ok because returning false would mean "not taken" and
        // trigger a skip. Having "&& ok" last still parses every permission and keeps an earlier
        // failure.
        ok = read_permission(r.delimited(), out) && ok;
        return true;
      default:
        return false;
    }
  });
  return read && ok;
}

bool read_ice_server(std::string_view bytes, IceServer& out) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        if (t != Delimited) return false;
        out.urls.emplace_back(r.delimited());
        return true;
      case 2:
        return read_string(r, t, out.username);
      case 3:
        return read_string(r, t, out.credential);
      default:
        return false;
    }
  });
}

bool read_join(std::string_view bytes, JoinResponse& out) {
  bool ok = true;
  const bool read = read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    // Checked before the switch so that case 3 does not append a participant for a field of the
    // wrong wire type.
    if ((f == 1 || f == 2 || f == 3) && t != Delimited) return false;
    switch (f) {
      case 1:
        ok = read_message(r.delimited(),
                          [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
                            if (ff == 1) return read_string(rr, tt, out.room_sid);
                            if (ff == 2) return read_string(rr, tt, out.room_name);
                            // In seconds; MediaRoom::resume() takes it as the time a resume may
                            // need, and falls back to 10 s when it is not positive.
                            if (ff == 14) return read_uint(rr, tt, out.departure_timeout);
                            return false;
                          }) &&
             ok;
        return true;
      case 2:
        ok = read_participant(r.delimited(), out.participant) && ok;
        return true;
      case 3:
        out.other_participants.emplace_back();
        ok = read_participant(r.delimited(), out.other_participants.back()) && ok;
        return true;
      case 4:
        return read_string(r, t, out.server_version);
      case 5:
        if (t != Delimited) return false;
        ok = read_ice_server(r.delimited(), out.ice_servers.emplace_back()) && ok;
        return true;
      case 6:
        return read_bool(r, t, out.subscriber_primary);
      case 10:
        return read_uint(r, t, out.ping_timeout);
      case 11:
        return read_uint(r, t, out.ping_interval);
      case 14:
        if (t != Delimited) return false;
        ok = read_message(r.delimited(),
                          [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
                            std::string mime;
                            if (ff != 1 || !read_string(rr, tt, mime)) return false;
                            out.enabled_publish_codecs.push_back(std::move(mime));
                            return true;
                          }) &&
             ok;
        return true;
      default:
        return false;
    }
  });
  return read && ok;
}

bool read_leave(std::string_view bytes, LeaveRequest& out) {
  return read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    switch (f) {
      case 1:
        return read_bool(r, t, out.can_reconnect);
      case 2:
        return read_uint(r, t, out.reason);
      case 3:
        // on_message() decides by this value: Resume closes the socket so that a resume follows,
        // anything else ends the room.
        return read_uint(r, t, out.action);
      default:
        return false;
    }
  });
}

}  // namespace

// Each part that is set is written under its own field number; a request with none set encodes to
// an empty string.
std::string encode(const SignalRequest& request) {
  Writer w;
  if (request.offer) w.message(1, encode_description(*request.offer));
  if (request.answer) w.message(2, encode_description(*request.answer));
  if (request.trickle) w.message(3, encode_trickle(*request.trickle));
  if (request.add_track) w.message(4, encode_add_track(*request.add_track));
  if (request.leave) w.message(8, encode_leave(*request.leave));
  if (request.ping_req) w.message(16, encode_ping(*request.ping_req));
  return w.take();
}

Result<SignalResponse> decode_response(std::string_view bytes) {
  SignalResponse out;
  bool ok = true;
  const bool read = read_message(bytes, [&](Reader& r, std::uint32_t f, std::uint32_t t) {
    // Every case of the oneof is a submessage except refresh_token (string) and pong (int64).
    out.field = f;
    // Recorded before the wire type is checked, so a pong that is skipped below still shows its
    // kind, and on_message() can keep it out of the event queue.
    out.kind = static_cast<ResponseKind>(f);
    if (t != Delimited) return false;  // pong (an int64) and malformed cases: skipped
    const std::string_view body = r.delimited();
    switch (f) {
      case 1:
        ok = read_join(body, out.join);
        break;
      case 2:
      case 3:
        ok = read_description(body, out.description);
        break;
      case 4:
        ok = read_trickle(body, out.trickle);
        break;
      case 6:
        ok = read_message(body, [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
          if (ff == 1) return read_string(rr, tt, out.track_published.cid);
          if (ff == 2 && tt == Delimited)
            return read_track(rr.delimited(), out.track_published.track);
          return false;
        });
        break;
      case 8:
        ok = read_leave(body, out.leave);
        break;
      case 17:
        ok = read_message(body, [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
          return ff == 1 && read_string(rr, tt, out.track_sid);
        });
        break;
      case 22:
        ok = read_message(body, [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
          RequestResponse& rq = out.request_response;
          if (ff == 2) return read_uint(rr, tt, rq.reason);
          if (ff == 3) return read_string(rr, tt, rq.message);
          if (ff != 5 || tt != Delimited) return false;
          return read_message(rr.delimited(), [&](Reader& tr, std::uint32_t tf, std::uint32_t tk) {
            return tf == 1 && read_string(tr, tk, rq.add_track_cid);
          });
        });
        break;
      case 16:
        out.refresh_token = std::string(body);
        // The body is the token itself, not a submessage. It is copied because body only views the
        // caller's bytes.
        break;
      case 19:
        ok = read_message(body, [&](Reader& rr, std::uint32_t ff, std::uint32_t tt) {
          if (ff != 1 || tt != Delimited) return false;
          return read_ice_server(rr.delimited(), out.reconnect.ice_servers.emplace_back());
        });
        break;
      default:
        break;
    }
    return true;
  });
  if (!read || !ok) return make_error("malformed signal message");
  // A payload of zero bytes reads without failure but never sets a kind. on_message() logs either
  // error and drops the message, leaving the connection open.
  if (out.kind == ResponseKind::None) return make_error("empty signal message");
  return out;
}

// Gives the event name that on_message() queues for next_event(). It goes by the raw field number,
// so cases whose body is not decoded have names too, and an unlisted number such as 30 becomes
// "message_30".
std::string response_name(const SignalResponse& response) {
  switch (response.field) {
    case 1:
      return "join";
    case 2:
      return "answer";
    case 3:
      return "offer";
    case 4:
      return "trickle";
    case 5:
      return "participant_update";
    case 6:
      return "track_published";
    case 8:
      return "leave";
    case 9:
      return "mute";
    case 10:
      return "speakers_changed";
    case 11:
      return "room_update";
    case 12:
      return "connection_quality";
    case 13:
      return "stream_state_update";
    case 14:
      return "subscribed_quality_update";
    case 16:
      return "refresh_token";
    case 17:
      return "track_unpublished";
    case 18:
    case 20:
      return "pong";
    case 19:
      return "reconnect";
    case 22:
      return "request_response";
    default:
      return "message_" + std::to_string(response.field);
  }
}

}  // namespace kavro::media_room
