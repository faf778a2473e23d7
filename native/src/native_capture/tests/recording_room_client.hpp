#pragma once
// A RoomClient that records everything the share does with it and fails where a test tells it to.
//
// Every object made here shares one lock with the client that made it, so frames pushed from the
// pump or the forwarding thread, publishes from a command task and a close from a stop can race
// freely; the accessors hand out copies. journal() keeps one line per call in the order the calls
// happened across all objects ("connect", "create_video_source 1920x1080 screencast=1",
// "create_video_track screen", "publish screen", "close", ...), for order tests.
//
// Gates hold a call until the test opens them (a slow connect, a publish that hangs, an audio
// source that stops taking frames); gates are opened when the client is destroyed so no thread is
// left waiting.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/native_capture/room_client.hpp"

namespace kavro::native_capture::testing {

// A call parked until open(); entered() tells how many calls are waiting at it.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until at least `count` calls have reached the gate (whether it held them or not).
  bool wait_entered(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
  }
  std::size_t entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t entered_ = 0;
};

// A scripted outcome: the next `times` calls fail with `text` (times 0 = every call).
struct ScriptedFailure {
  std::string text;
  std::size_t times = 0;
};

struct ConnectRecord {
  std::string url;
  std::string token;
};

struct VideoFrameRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_u = 0;
  std::uint32_t stride_v = 0;
  int rotation = 0;
  std::int64_t timestamp_us = 0;
  // FNV-1a over the visible bytes of Y, then U, then V (strides skipped), so frames compare by
  // picture whatever their strides.
  std::uint64_t checksum = 0;
  // Tightly packed planes (Y width x height, U and V chroma size); kept for the newest
  // RecordingRoomClient::kept_planes frames only, empty for older ones.
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
};

struct AudioFrameRecord {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t samples_per_channel = 0;
  std::vector<std::int16_t> samples;
};

struct PublishRecord {
  std::string track_name;
  std::shared_ptr<LocalTrack> track;
  PublishOptions options;
  bool ok = false;
};

class RecordingRoomClient;

namespace detail {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> journal;
  std::size_t kept_planes = 16;

  void note(std::string line) {  // caller holds mutex
    journal.push_back(std::move(line));
    changed.notify_all();
  }
  // Consumes one scripted failure; caller holds mutex.
  static std::optional<std::string> take(std::optional<ScriptedFailure>& failure) {
    if (!failure) return std::nullopt;
    std::string text = failure->text;
    if (failure->times == 1) {
      failure.reset();
    } else if (failure->times > 1) {
      --failure->times;
    }
    return text;
  }
};

inline std::uint64_t fnv1a(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Packs `rows` rows of `width` bytes out of a plane with `stride`; empty when the span is short.
inline std::vector<std::uint8_t> pack_plane(std::span<const std::uint8_t> plane,
                                            std::uint32_t width, std::uint32_t rows,
                                            std::uint32_t stride) {
  std::vector<std::uint8_t> out;
  if (rows == 0 || width == 0) return out;
  if (stride < width || plane.size() < static_cast<std::size_t>(rows - 1) * stride + width) {
    return out;
  }
  out.resize(static_cast<std::size_t>(width) * rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::copy_n(plane.data() + static_cast<std::size_t>(r) * stride, width,
                out.data() + static_cast<std::size_t>(r) * width);
  }
  return out;
}

}  // namespace detail

class RecordingVideoSource final : public VideoSource {
 public:
  RecordingVideoSource(std::shared_ptr<detail::Shared> shared, std::uint32_t width,
                       std::uint32_t height, bool screencast)
      : shared_(std::move(shared)), width_(width), height_(height), screencast_(screencast) {}

  void capture_frame(const I420View& frame, int rotation, std::int64_t timestamp_us) override {
    VideoFrameRecord record;
    record.width = frame.width;
    record.height = frame.height;
    record.stride_y = frame.stride_y;
    record.stride_u = frame.stride_u;
    record.stride_v = frame.stride_v;
    record.rotation = rotation;
    record.timestamp_us = timestamp_us;
    const std::uint32_t cw = (frame.width + 1) / 2;
    const std::uint32_t ch = (frame.height + 1) / 2;
    record.y = detail::pack_plane(frame.y, frame.width, frame.height, frame.stride_y);
    record.u = detail::pack_plane(frame.u, cw, ch, frame.stride_u);
    record.v = detail::pack_plane(frame.v, cw, ch, frame.stride_v);
    std::uint64_t hash = 14695981039346656037ull;
    hash = detail::fnv1a(hash, record.y.data(), record.y.size());
    hash = detail::fnv1a(hash, record.u.data(), record.u.size());
    hash = detail::fnv1a(hash, record.v.data(), record.v.size());
    record.checksum = hash;

    std::lock_guard lock(shared_->mutex);
    frames_.push_back(std::move(record));
    if (frames_.size() > shared_->kept_planes) {
      auto& old = frames_[frames_.size() - 1 - shared_->kept_planes];
      old.y = {};
      old.u = {};
      old.v = {};
    }
    shared_->changed.notify_all();
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool screencast() const { return screencast_; }

  std::vector<VideoFrameRecord> frames() const {
    std::lock_guard lock(shared_->mutex);
    return frames_;
  }
  std::size_t frame_count() const {
    std::lock_guard lock(shared_->mutex);
    return frames_.size();
  }
  std::optional<VideoFrameRecord> last_frame() const {
    std::lock_guard lock(shared_->mutex);
    if (frames_.empty()) return std::nullopt;
    return frames_.back();
  }
  bool wait_for_frames(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }

 private:
  std::shared_ptr<detail::Shared> shared_;
  const std::uint32_t width_;
  const std::uint32_t height_;
  const bool screencast_;
  std::vector<VideoFrameRecord> frames_;  // guarded by shared_->mutex
};

class RecordingAudioSource final : public AudioSource {
 public:
  RecordingAudioSource(std::shared_ptr<detail::Shared> shared, AudioSourceOptions options,
                       std::uint32_t sample_rate, std::uint32_t channels, std::uint32_t queue_ms)
      : shared_(std::move(shared)),
        options_(options),
        sample_rate_(sample_rate),
        channels_(channels),
        queue_ms_(queue_ms) {}

  // Like the real source: a frame of another rate or channel count is refused, and so is one
  // whose sample count does not match its header. Scripted failures come after these checks.
  // Like the real one it blocks too: once its track's publication has begun the source holds
  // queue_ms of sound, and a frame beyond that waits until the publication went through (media
  // flows) or the room closed (the frame is dropped, as a flushing source drops it).
  Result<void> capture_frame(const AudioFrameView& frame) override {
    gate_.pass();
    std::unique_lock lock(shared_->mutex);
    ++attempts_;
    shared_->changed.notify_all();
    if (bound_ && !flowing_ && !flushing_ && queued_us_ >= std::uint64_t{queue_ms_} * 1000) {
      ++blocked_;
      shared_->changed.notify_all();
      shared_->changed.wait(lock, [&] { return flowing_ || flushing_; });
      --blocked_;
    }
    if (flushing_) return {};
    if (bound_ && !flowing_ && frame.sample_rate > 0) {
      queued_us_ += std::uint64_t{frame.samples_per_channel} * 1'000'000 / frame.sample_rate;
    }
    if (frame.sample_rate != sample_rate_ || frame.channels != channels_) {
      return make_error("audio frame format mismatch: expected " + std::to_string(sample_rate_) +
                        " Hz " + std::to_string(channels_) + " ch, got " +
                        std::to_string(frame.sample_rate) + " Hz " +
                        std::to_string(frame.channels) + " ch");
    }
    if (frame.samples.size() !=
        static_cast<std::size_t>(frame.channels) * frame.samples_per_channel) {
      return make_error("audio frame has " + std::to_string(frame.samples.size()) +
                        " samples, expected " +
                        std::to_string(frame.channels * frame.samples_per_channel));
    }
    if (auto text = detail::Shared::take(failure_)) return make_error(*text);
    frames_.push_back(AudioFrameRecord{frame.sample_rate,
                                       frame.channels,
                                       frame.samples_per_channel,
                                       {frame.samples.begin(), frame.samples.end()}});
    return {};
  }

  const AudioSourceOptions& options() const { return options_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint32_t channels() const { return channels_; }
  std::uint32_t queue_ms() const { return queue_ms_; }

  // The next `times` accepted-format frames fail with `text` (0 = all of them).
  void fail_capture(std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    failure_ = ScriptedFailure{std::move(text), times};
  }
  void clear_failure() {
    std::lock_guard lock(shared_->mutex);
    failure_.reset();
  }
  // Holds capture_frame calls (a source that stops taking frames) until opened.
  Gate& gate() { return gate_; }

  // Frames taken (refused and failed ones are not recorded).
  std::vector<AudioFrameRecord> frames() const {
    std::lock_guard lock(shared_->mutex);
    return frames_;
  }
  // Every capture_frame call that got past the gate, refused and failed ones included.
  std::size_t attempts() const {
    std::lock_guard lock(shared_->mutex);
    return attempts_;
  }
  bool wait_for_attempts(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return attempts_ >= count; });
  }
  // Waits until a capture_frame call blocks on the full queue.
  bool wait_blocked(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return blocked_ > 0; });
  }
  // Lets every blocked call go (a test that failed frees its threads before it ends).
  void flush() {
    std::lock_guard lock(shared_->mutex);
    flush_unlocked();
  }

 private:
  friend class RecordingRoom;
  // The publication's steps; the caller holds shared_->mutex.
  void bind_unlocked() { bound_ = true; }
  void flow_unlocked() {
    flowing_ = true;
    queued_us_ = 0;
    shared_->changed.notify_all();
  }
  void flush_unlocked() {
    flushing_ = true;
    shared_->changed.notify_all();
  }

  std::shared_ptr<detail::Shared> shared_;
  const AudioSourceOptions options_;
  const std::uint32_t sample_rate_;
  const std::uint32_t channels_;
  const std::uint32_t queue_ms_;
  Gate gate_;
  std::optional<ScriptedFailure> failure_;  // guarded by shared_->mutex
  std::vector<AudioFrameRecord> frames_;    // guarded by shared_->mutex
  std::size_t attempts_ = 0;                // guarded by shared_->mutex
  bool bound_ = false;                      // guarded by shared_->mutex
  bool flowing_ = false;                    // guarded by shared_->mutex
  bool flushing_ = false;                   // guarded by shared_->mutex
  std::uint64_t queued_us_ = 0;             // guarded by shared_->mutex
  std::size_t blocked_ = 0;                 // guarded by shared_->mutex

  friend class RecordingRoomClient;
  void failure_unlocked(ScriptedFailure failure) { failure_ = std::move(failure); }
};

enum class TrackKind : std::uint8_t { Video, Audio };

class RecordingTrack final : public LocalTrack {
 public:
  RecordingTrack(std::string name, std::shared_ptr<VideoSource> video)
      : name_(std::move(name)), kind_(TrackKind::Video), video_(std::move(video)) {}
  RecordingTrack(std::string name, std::shared_ptr<AudioSource> audio)
      : name_(std::move(name)), kind_(TrackKind::Audio), audio_(std::move(audio)) {}

  const std::string& name() const override { return name_; }
  TrackKind kind() const { return kind_; }
  const std::shared_ptr<VideoSource>& video_source() const { return video_; }
  const std::shared_ptr<AudioSource>& audio_source() const { return audio_; }

 private:
  std::string name_;
  TrackKind kind_;
  std::shared_ptr<VideoSource> video_;
  std::shared_ptr<AudioSource> audio_;
};

class RecordingRoom;

// Delivers the events the test scripts (before or after connect) and ends once the room closes
// and the queued events are drained.
class RecordingRoomEvents final : public RoomEvents {
 public:
  RecordingRoomEvents(std::shared_ptr<detail::Shared> shared, std::shared_ptr<RecordingRoom> room)
      : shared_(std::move(shared)), room_(std::move(room)) {}
  std::optional<std::string> next() override;

 private:
  std::shared_ptr<detail::Shared> shared_;
  std::shared_ptr<RecordingRoom> room_;
};

class RecordingRoom final : public Room {
 public:
  RecordingRoom(std::shared_ptr<detail::Shared> shared, std::map<std::string, ScriptedFailure> fail,
                std::optional<ScriptedFailure> close_failure)
      : shared_(std::move(shared)),
        publish_failures_(std::move(fail)),
        close_failure_(std::move(close_failure)) {}

  Result<void> publish_track(const std::shared_ptr<LocalTrack>& track,
                             const PublishOptions& options) override {
    const std::string name = track ? track->name() : std::string();
    // An audio track's source is bound to the room from the start of its publication on.
    auto recording = std::dynamic_pointer_cast<RecordingTrack>(track);
    std::shared_ptr<RecordingAudioSource> audio =
        recording ? std::dynamic_pointer_cast<RecordingAudioSource>(recording->audio_source())
                  : nullptr;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->note("publish " + name);
      if (audio && !closed_) {
        audio->bind_unlocked();
        bound_audio_.push_back(audio);
      }
    }
    publish_gate_.pass();
    std::lock_guard lock(shared_->mutex);
    PublishRecord record{name, track, options, false};
    std::optional<std::string> error;
    if (closed_) {
      error = "room is closed";
    } else if (auto it = publish_failures_.find(name); it != publish_failures_.end()) {
      std::optional<ScriptedFailure> failure = it->second;
      error = detail::Shared::take(failure);
      if (failure) {
        it->second = *failure;
      } else {
        publish_failures_.erase(it);
      }
    }
    record.ok = !error;
    publishes_.push_back(std::move(record));
    shared_->changed.notify_all();
    if (error) return make_error(*error);  // the source stays bound (and full) until the close
    if (audio) audio->flow_unlocked();
    return {};
  }

  Result<void> close() override {
    close_gate_.pass();
    std::lock_guard lock(shared_->mutex);
    ++close_calls_;
    shared_->note("close");
    closed_ = true;  // the participant is gone even when the close reports an error
    for (auto& audio : bound_audio_) audio->flush_unlocked();
    if (auto text = detail::Shared::take(close_failure_)) return make_error(*text);
    return {};
  }

  // Publishing `track_name` in this room fails from now on.
  void fail_publish(const std::string& track_name, std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    publish_failures_[track_name] = ScriptedFailure{std::move(text), times};
  }
  // Queues an event for RoomEvents::next().
  void push_event(std::string name) {
    std::lock_guard lock(shared_->mutex);
    events_.push_back(std::move(name));
    shared_->changed.notify_all();
  }

  std::vector<PublishRecord> publishes() const {
    std::lock_guard lock(shared_->mutex);
    return publishes_;
  }
  // The options of the last successful publish of `track_name`.
  std::optional<PublishOptions> published(const std::string& track_name) const {
    std::lock_guard lock(shared_->mutex);
    for (auto it = publishes_.rbegin(); it != publishes_.rend(); ++it) {
      if (it->ok && it->track_name == track_name) return it->options;
    }
    return std::nullopt;
  }
  std::size_t close_calls() const {
    std::lock_guard lock(shared_->mutex);
    return close_calls_;
  }
  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return closed_;
  }
  // Events handed out by next() so far.
  std::size_t events_delivered() const {
    std::lock_guard lock(shared_->mutex);
    return delivered_;
  }
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return closed_; });
  }
  Gate& publish_gate() { return publish_gate_; }
  Gate& close_gate() { return close_gate_; }

 private:
  friend class RecordingRoomEvents;
  friend class RecordingRoomClient;

  std::shared_ptr<detail::Shared> shared_;
  Gate publish_gate_;
  Gate close_gate_;
  // All below guarded by shared_->mutex.
  std::map<std::string, ScriptedFailure> publish_failures_;
  std::optional<ScriptedFailure> close_failure_;
  std::vector<PublishRecord> publishes_;
  std::deque<std::string> events_;
  std::size_t delivered_ = 0;
  std::size_t close_calls_ = 0;
  bool closed_ = false;
  std::vector<std::shared_ptr<RecordingAudioSource>> bound_audio_;
};

inline std::optional<std::string> RecordingRoomEvents::next() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return !room_->events_.empty() || room_->closed_; });
  if (room_->events_.empty()) return std::nullopt;
  std::string name = std::move(room_->events_.front());
  room_->events_.pop_front();
  ++room_->delivered_;
  shared_->changed.notify_all();
  return name;
}

class RecordingRoomClient final : public RoomClient {
 public:
  RecordingRoomClient() : shared_(std::make_shared<detail::Shared>()) {}
  ~RecordingRoomClient() override {
    connect_gate_.open();
    std::lock_guard lock(shared_->mutex);
    for (auto& room : rooms_) {
      room->publish_gate_.open();
      room->close_gate_.open();
    }
    for (auto& source : audio_sources_) {
      source->gate().open();
      source->flush_unlocked();
    }
  }
  RecordingRoomClient(const RecordingRoomClient&) = delete;
  RecordingRoomClient& operator=(const RecordingRoomClient&) = delete;

  // ---- scripting (before the calls they affect) ----

  // The next `times` connects fail with `text` (0 = all of them).
  void fail_connect(std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    connect_failure_ = ScriptedFailure{std::move(text), times};
  }
  // Publishing the track called `track_name` fails in rooms connected from now on.
  void fail_publish(const std::string& track_name, std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    publish_failures_[track_name] = ScriptedFailure{std::move(text), times};
  }
  void clear_publish_failures() {
    std::lock_guard lock(shared_->mutex);
    publish_failures_.clear();
  }
  // close() of rooms connected from now on answers `text` (the room still ends).
  void fail_close(std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    close_failure_ = ScriptedFailure{std::move(text), times};
  }
  // capture_frame of audio sources created from now on fails with `text`.
  void fail_audio_capture(std::string text, std::size_t times = 0) {
    std::lock_guard lock(shared_->mutex);
    audio_failure_ = ScriptedFailure{std::move(text), times};
  }
  // Rooms connected from now on hold every publish at their publish gate (open it to go on).
  void hold_publishes(bool hold) {
    std::lock_guard lock(shared_->mutex);
    hold_publishes_ = hold;
  }
  // Events every room connected from now on delivers first.
  void script_events(std::vector<std::string> names) {
    std::lock_guard lock(shared_->mutex);
    scripted_events_ = std::move(names);
  }
  // How many video frames keep their planes (older ones keep only the checksum).
  void keep_planes(std::size_t frames) {
    std::lock_guard lock(shared_->mutex);
    shared_->kept_planes = frames;
  }
  // Holds connect() until opened (the record and journal line are written before it waits).
  Gate& connect_gate() { return connect_gate_; }

  // ---- RoomClient ----

  Result<ConnectedRoom> connect(const std::string& url, const std::string& token) override {
    {
      std::lock_guard lock(shared_->mutex);
      connects_.push_back({url, token});
      shared_->note("connect");
    }
    connect_gate_.pass();
    std::lock_guard lock(shared_->mutex);
    if (auto text = detail::Shared::take(connect_failure_)) {
      shared_->note("connect failed");
      return make_error(*text);
    }
    auto room = std::make_shared<RecordingRoom>(shared_, publish_failures_, close_failure_);
    room->events_.assign(scripted_events_.begin(), scripted_events_.end());
    if (hold_publishes_) room->publish_gate_.close();
    rooms_.push_back(room);
    shared_->changed.notify_all();
    return ConnectedRoom{room, std::make_unique<RecordingRoomEvents>(shared_, room)};
  }

  std::shared_ptr<VideoSource> create_video_source(std::uint32_t width, std::uint32_t height,
                                                   bool screencast) override {
    auto source = std::make_shared<RecordingVideoSource>(shared_, width, height, screencast);
    std::lock_guard lock(shared_->mutex);
    video_sources_.push_back(source);
    shared_->note("create_video_source " + std::to_string(width) + "x" + std::to_string(height) +
                  " screencast=" + (screencast ? "1" : "0"));
    return source;
  }

  std::shared_ptr<LocalTrack> create_video_track(const std::string& name,
                                                 std::shared_ptr<VideoSource> source) override {
    auto track = std::make_shared<RecordingTrack>(name, std::move(source));
    std::lock_guard lock(shared_->mutex);
    tracks_.push_back(track);
    shared_->note("create_video_track " + name);
    return track;
  }

  std::shared_ptr<AudioSource> create_audio_source(const AudioSourceOptions& options,
                                                   std::uint32_t sample_rate,
                                                   std::uint32_t channels,
                                                   std::uint32_t queue_ms) override {
    auto source =
        std::make_shared<RecordingAudioSource>(shared_, options, sample_rate, channels, queue_ms);
    std::lock_guard lock(shared_->mutex);
    if (audio_failure_) {
      // Set directly: fail_capture() would take the lock held here.
      source->failure_unlocked(*audio_failure_);
    }
    audio_sources_.push_back(source);
    shared_->note("create_audio_source " + std::to_string(sample_rate) + " Hz " +
                  std::to_string(channels) + " ch " + std::to_string(queue_ms) + " ms");
    return source;
  }

  std::shared_ptr<LocalTrack> create_audio_track(const std::string& name,
                                                 std::shared_ptr<AudioSource> source) override {
    auto track = std::make_shared<RecordingTrack>(name, std::move(source));
    std::lock_guard lock(shared_->mutex);
    tracks_.push_back(track);
    shared_->note("create_audio_track " + name);
    return track;
  }

  // ---- inspection (copies) ----

  std::vector<ConnectRecord> connects() const {
    std::lock_guard lock(shared_->mutex);
    return connects_;
  }
  std::vector<std::shared_ptr<RecordingRoom>> rooms() const {
    std::lock_guard lock(shared_->mutex);
    return rooms_;
  }
  std::shared_ptr<RecordingRoom> last_room() const {
    std::lock_guard lock(shared_->mutex);
    return rooms_.empty() ? nullptr : rooms_.back();
  }
  std::vector<std::shared_ptr<RecordingVideoSource>> video_sources() const {
    std::lock_guard lock(shared_->mutex);
    return video_sources_;
  }
  std::vector<std::shared_ptr<RecordingAudioSource>> audio_sources() const {
    std::lock_guard lock(shared_->mutex);
    return audio_sources_;
  }
  std::vector<std::shared_ptr<RecordingTrack>> tracks() const {
    std::lock_guard lock(shared_->mutex);
    return tracks_;
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->journal;
  }
  // Waits until the journal holds `line`.
  bool wait_journal(const std::string& line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] {
      return std::find(shared_->journal.begin(), shared_->journal.end(), line) !=
             shared_->journal.end();
    });
  }

 private:
  std::shared_ptr<detail::Shared> shared_;
  Gate connect_gate_;
  // All below guarded by shared_->mutex.
  std::optional<ScriptedFailure> connect_failure_;
  std::map<std::string, ScriptedFailure> publish_failures_;
  std::optional<ScriptedFailure> close_failure_;
  std::optional<ScriptedFailure> audio_failure_;
  std::vector<std::string> scripted_events_;
  bool hold_publishes_ = false;
  std::vector<ConnectRecord> connects_;
  std::vector<std::shared_ptr<RecordingRoom>> rooms_;
  std::vector<std::shared_ptr<RecordingVideoSource>> video_sources_;
  std::vector<std::shared_ptr<RecordingAudioSource>> audio_sources_;
  std::vector<std::shared_ptr<RecordingTrack>> tracks_;
};

}  // namespace kavro::native_capture::testing
