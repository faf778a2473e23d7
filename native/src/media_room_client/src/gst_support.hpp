#pragma once
// What the room client shares: GStreamer set-up, the error holder of GLib calls, the logger and
// the thread that drives a room's GLib main loop.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/logger.h>

namespace kavro::media_room::detail {

// The client's logger (log_target.cpp in the library, module_entry.cpp in the module, which is
// handed the program's: a module's own copy of the log facade would have no sinks).
std::shared_ptr<spdlog::logger> logger();

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

inline void init_gstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

inline bool has_element(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// ---- the room's loop thread ----

// A GLib main context driven by a thread of its own; work is handed to it with post().
class LoopThread {
 public:
  LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~LoopThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  GMainContext* context() const { return context_; }
  bool on_loop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Always queued, never run in the caller's thread (the context may have no owner); dropped
  // once the loop has stopped.
  void post(std::function<void()> fn) {
    if (stopped_) return;
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Runs `fn` after `delay` on the loop; `fn` answers whether to run again after the same delay.
  guint every(std::chrono::milliseconds delay, std::function<bool()> fn) {
    auto* heap = new std::function<bool()>(std::move(fn));
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE
                                                                : G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
    const guint id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
  }

  void cancel(guint id) {
    if (GSource* s = g_main_context_find_source_by_id(context_, id)) g_source_destroy(s);
  }

  void stop() {
    if (!thread_.joinable()) return;
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    stopped_ = true;
    // Work posted after the quit never runs; its closure is freed with the context.
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kavro::media_room::detail
