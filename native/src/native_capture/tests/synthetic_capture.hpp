#pragma once
// A screen-capture layer that delivers scripted synthetic frames on a capture thread of its own,
// with the real layer's contract: the handler is built and called on that thread, never
// concurrently with itself; after a call that raised the halt flag or returned an error the
// capture ends (the error is its result) and no further frame reaches the handler; stop() raises
// the halt flag, joins the thread and answers the result; a second stop answers success; the
// session's destructor stops a running capture.
//
// Script it with set_script() before start(); each start takes a copy. Frames are delivered in
// order; when the list is exhausted the capture idles (frames that never come) until it is
// stopped, unless repeat_last is set. push() hands more frames to the newest capture.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture::testing {

struct SyntheticFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_pitch = 0;  // 0: 4 * width
  PixelFormat format = PixelFormat::Bgra8;
  std::optional<std::string> map_error;            // map() fails with this text
  std::array<std::uint8_t, 4> bgra{0, 0, 0, 255};  // solid colour, unless `pixel` is set
  std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)> pixel;
  std::uint8_t padding = 0xEE;  // the bytes behind 4 * width in every row

  static SyntheticFrame solid(std::uint32_t width, std::uint32_t height,
                              std::array<std::uint8_t, 4> bgra, std::uint32_t row_pitch = 0) {
    SyntheticFrame f;
    f.width = width;
    f.height = height;
    f.bgra = bgra;
    f.row_pitch = row_pitch;
    return f;
  }

  std::uint32_t pitch() const { return row_pitch ? row_pitch : 4 * width; }

  // The rows as the layer's staging copy holds them, padding included.
  std::vector<std::uint8_t> bytes() const {
    const std::uint32_t p = pitch();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(p) * height, padding);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width && 4 * x + 3 < p; ++x) {
        const auto px = pixel ? pixel(x, y) : bgra;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * p + 4 * x;
        for (int i = 0; i < 4; ++i) dst[i] = px[static_cast<std::size_t>(i)];
      }
    }
    return out;
  }
};

struct CaptureScript {
  std::optional<std::string> start_error;  // start() fails with this text, no thread
  std::vector<SyntheticFrame> frames;
  bool repeat_last = false;  // after the list, the last frame again until the capture ends
  // Wait after each frame; a repeated frame waits at least the settings' minimum update interval
  // (and at least 1 ms) so that it never spins.
  std::chrono::microseconds frame_gap{0};
  // stop() answers this when the capture itself ended well (a failing stop of the layer).
  std::optional<std::string> stop_error;
  // Runs on the caller's thread first thing in start(): lets a test hold a start in flight.
  std::function<void()> before_start;
};

struct StartRecord {
  CaptureTarget target;
  CaptureSettings settings;
};

class SyntheticCapture final : public ScreenCapture {
  struct Run;

 public:
  void set_script(CaptureScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  // The newest capture's source goes away: like the real layers, the capture ends by itself with
  // kSourceClosedText and tells its handler.
  void close_source() {
    std::shared_ptr<Run> run;
    {
      std::lock_guard lock(mutex_);
      run = newest_;
    }
    if (!run) return;
    std::lock_guard lock(run->mutex);
    run->source_closed = true;
    run->cv.notify_all();
  }

  // Queues a frame for the newest capture (ignored when none was started).
  void push(SyntheticFrame frame) {
    std::shared_ptr<Run> run;
    {
      std::lock_guard lock(mutex_);
      run = newest_;
    }
    if (!run) return;
    std::lock_guard lock(run->mutex);
    run->queue.push_back(std::move(frame));
    run->cv.notify_all();
  }

  std::vector<StartRecord> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int start_calls() const { return start_calls_.load(); }
  int stop_calls() const { return stop_calls_->load(); }
  int running() const { return running_->load(); }  // capture threads not yet ended
  std::uint64_t delivered() const { return delivered_->load(); }

  // Waits (a generous bound, not a timing check) until `n` frames reached handlers in total.
  bool wait_delivered(std::uint64_t n,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (delivered_->load() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Waits until every capture thread has ended.
  bool wait_idle(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (running_->load() > 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  Result<std::unique_ptr<CaptureSession>> start(const CaptureTarget& target,
                                                const CaptureSettings& settings,
                                                HandlerFactory make_handler) override {
    ++start_calls_;
    CaptureScript script;
    {
      std::lock_guard lock(mutex_);
      script = script_;
      starts_.push_back({target, settings});
    }
    if (script.before_start) script.before_start();
    if (script.start_error) return make_error(*script.start_error);

    auto run = std::make_shared<Run>();
    run->settings = settings;
    run->repeat_last = script.repeat_last;
    run->frame_gap = script.frame_gap;
    run->stop_error = script.stop_error;
    run->queue.assign(script.frames.begin(), script.frames.end());
    run->delivered = delivered_;
    run->running = running_;
    run->stop_calls = stop_calls_;

    ++*running_;
    try {
      run->thread = std::thread([run, make = std::move(make_handler)] { run->main(make); });
    } catch (const std::system_error& e) {
      --*running_;
      return make_error(std::string("failed to start the capture thread: ") + e.what());
    }
    {
      std::unique_lock lock(run->mutex);
      run->cv.wait(lock, [&] { return run->handler_ready; });
    }
    {
      std::lock_guard lock(mutex_);
      newest_ = run;
    }
    return std::unique_ptr<CaptureSession>(std::make_unique<Session>(run));
  }

 private:
  class Control final : public CaptureControl {
   public:
    explicit Control(std::atomic<bool>& halt) : halt_(halt) {}
    void stop() override { halt_.store(true); }

   private:
    std::atomic<bool>& halt_;
  };

  class Frame final : public CapturedFrame {
   public:
    explicit Frame(const SyntheticFrame& f) : f_(f) {}
    std::uint32_t width() const override { return f_.width; }
    std::uint32_t height() const override { return f_.height; }
    PixelFormat format() const override { return f_.format; }
    Result<MappedPixels> map() override {
      if (f_.map_error) return make_error(*f_.map_error);
      if (bytes_.empty()) bytes_ = f_.bytes();
      return MappedPixels{bytes_.data(), f_.pitch()};
    }

   private:
    const SyntheticFrame& f_;
    std::vector<std::uint8_t> bytes_;
  };

  struct Run {
    CaptureSettings settings;
    bool repeat_last = false;
    std::chrono::microseconds frame_gap{0};
    std::optional<std::string> stop_error;
    std::shared_ptr<std::atomic<std::uint64_t>> delivered;
    std::shared_ptr<std::atomic<int>> running;
    std::shared_ptr<std::atomic<int>> stop_calls;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SyntheticFrame> queue;  // guarded by mutex
    bool handler_ready = false;        // guarded by mutex
    bool source_closed = false;        // guarded by mutex
    std::atomic<bool> halt{false};
    Result<void> result;  // written by the capture thread before it ends; read after the join
    std::thread thread;
    bool stopped = false;  // touched only by the session's owner

    void main(const HandlerFactory& make) {
      std::unique_ptr<FrameHandler> handler = make();
      {
        std::lock_guard lock(mutex);
        handler_ready = true;
      }
      cv.notify_all();
      Control control(halt);
      std::optional<SyntheticFrame> last;
      while (!halt.load()) {
        SyntheticFrame frame;
        {
          std::unique_lock lock(mutex);
          const auto ready = [&] { return halt.load() || source_closed || !queue.empty(); };
          if (repeat_last && last) {
            const auto gap =
                std::max({frame_gap, std::chrono::microseconds(settings.min_update_interval_us),
                          std::chrono::microseconds(1000)});
            cv.wait_for(lock, gap, ready);
          } else {
            cv.wait(lock, ready);
          }
          if (halt.load()) break;
          if (source_closed) {
            result = make_error(kSourceClosedText);
            lock.unlock();
            handler->on_capture_ended(kSourceClosedText);
            break;
          }
          if (!queue.empty()) {
            frame = std::move(queue.front());
            queue.pop_front();
          } else {
            frame = *last;
          }
        }
        Frame captured(frame);
        Result<void> r = handler->on_frame(captured, control);
        ++*delivered;
        if (!r.ok()) {
          result = std::move(r);
          break;
        }
        if (halt.load()) break;
        last = std::move(frame);
        if (frame_gap.count() > 0) {
          std::unique_lock lock(mutex);
          cv.wait_for(lock, frame_gap, [&] { return halt.load(); });
        }
      }
      handler.reset();  // the handler ends with the capture, on its thread
      --*running;
    }

    Result<void> stop() {
      if (stopped) return {};
      stopped = true;
      ++*stop_calls;
      {
        std::lock_guard lock(mutex);
        halt.store(true);
      }
      cv.notify_all();
      if (thread.joinable()) thread.join();
      if (!result.ok()) return result;
      if (stop_error) return make_error(*stop_error);
      return {};
    }
  };

  class Session final : public CaptureSession {
   public:
    explicit Session(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    ~Session() override { (void)run_->stop(); }
    Result<void> stop() override { return run_->stop(); }

   private:
    std::shared_ptr<Run> run_;
  };

  mutable std::mutex mutex_;
  CaptureScript script_;             // guarded by mutex_
  std::vector<StartRecord> starts_;  // guarded by mutex_
  std::shared_ptr<Run> newest_;      // guarded by mutex_
  std::atomic<int> start_calls_{0};
  // Shared with the runs, which may outlive this object's callers' interest but not the object.
  std::shared_ptr<std::atomic<std::uint64_t>> delivered_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> stop_calls_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kavro::native_capture::testing
