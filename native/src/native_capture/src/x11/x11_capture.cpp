// The capture layer over X11. Every capture has its own thread and its own connection. A monitor
// is read from the root window's rectangle of that monitor; a window from its Composite pixmap
// (its own content even while covered), or straight from the window when the server has no
// Composite. Both go through shared memory when the server offers it. With the Damage extension a
// picture is read again only when something in it changed (and once a second all the same);
// without it, every minimum update interval. The passes keep absolute deadlines, so they do not
// drift against the share's frame rate.

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "capture_run.hpp"
#include "x11/x11_layers.hpp"

namespace kavro::native_capture::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The picture of one drawable, read into an image that is kept while its size and depth hold.
class Grabber {
 public:
  explicit Grabber(Connection& c) : c_(c) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(c.display(), &major, &minor, &pixmaps);
  }
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // Reads w x h at (x, y) of `drawable`; nothing when the server refuses (a window that went
  // away or was unmapped meanwhile).
  XImage* grab(Drawable drawable, Visual* visual, int depth, int x, int y, unsigned w, unsigned h) {
    if (w == 0 || h == 0) return nullptr;
    if (use_shm_) {
      if (!shm_image_ || shm_w_ != w || shm_h_ != h || shm_depth_ != depth) {
        release();
        if (!make_shm(visual, depth, w, h)) use_shm_ = false;
      }
      if (use_shm_) {
        const Bool ok = XShmGetImage(c_.display(), drawable, shm_image_, x, y, AllPlanes);
        if (c_.sync_error() != 0 || !ok) return nullptr;
        return with_masks(shm_image_, visual);
      }
    }
    release();
    plain_image_ = XGetImage(c_.display(), drawable, x, y, w, h, AllPlanes, ZPixmap);
    if (c_.sync_error() != 0 && plain_image_) {
      XDestroyImage(plain_image_);
      plain_image_ = nullptr;
    }
    return plain_image_ ? with_masks(plain_image_, visual) : nullptr;
  }

 private:
  // The server names no visual for a pixmap's picture, and Xlib then leaves the colour masks
  // empty: they are the window's visual's.
  static XImage* with_masks(XImage* image, const Visual* visual) {
    if (image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0 && visual) {
      image->red_mask = visual->red_mask;
      image->green_mask = visual->green_mask;
      image->blue_mask = visual->blue_mask;
    }
    return image;
  }

  bool make_shm(Visual* visual, int depth, unsigned w, unsigned h) {
    shm_image_ = XShmCreateImage(c_.display(), visual, static_cast<unsigned>(depth), ZPixmap,
                                 nullptr, &shm_info_, w, h);
    if (!shm_image_) return false;
    shm_info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm_image_->bytes_per_line) * h,
                             IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) {
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
      return false;
    }
    shm_info_.shmaddr = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
    shm_info_.readOnly = False;
    shm_image_->data = shm_info_.shmaddr;
    const bool attached = shm_info_.shmaddr != reinterpret_cast<char*>(-1) &&
                          XShmAttach(c_.display(), &shm_info_) && c_.sync_error() == 0;
    // Marked for removal at once: it goes when the last of us and the server detach.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      // A server on another machine cannot attach; plain requests will do.
      if (shm_info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_info_.shmaddr);
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
      return false;
    }
    shm_attached_ = true;
    shm_w_ = w;
    shm_h_ = h;
    shm_depth_ = depth;
    return true;
  }

  void release() {
    if (shm_image_) {
      if (shm_attached_) {
        XShmDetach(c_.display(), &shm_info_);
        c_.sync_error();
        shmdt(shm_info_.shmaddr);
      }
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
      shm_attached_ = false;
    }
    if (plain_image_) {
      XDestroyImage(plain_image_);
      plain_image_ = nullptr;
    }
  }

  Connection& c_;
  bool use_shm_ = false;
  XShmSegmentInfo shm_info_{};
  XImage* shm_image_ = nullptr;
  bool shm_attached_ = false;
  unsigned shm_w_ = 0, shm_h_ = 0;
  int shm_depth_ = 0;
  XImage* plain_image_ = nullptr;
};

// B, G, R, A in memory: 32 bits a pixel, little-endian, red in the high byte of the colour.
bool is_bgra(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

class Frame final : public CapturedFrame {
 public:
  explicit Frame(XImage& image) : image_(image) {}
  std::uint32_t width() const override { return static_cast<std::uint32_t>(image_.width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(image_.height); }
  PixelFormat format() const override {
    return is_bgra(image_) ? PixelFormat::Bgra8 : PixelFormat::Other;
  }
  // A depth-24 picture leaves the fourth byte as the server had it: frames are opaque, and their
  // consumers read colour only (a pass that set it would cost 3 ms a frame at 4K).
  Result<MappedPixels> map() override {
    auto* data = reinterpret_cast<std::uint8_t*>(image_.data);
    if (!data) return make_error("X11 error: the frame has no pixels");
    return MappedPixels{data, static_cast<std::uint32_t>(image_.bytes_per_line)};
  }

 private:
  XImage& image_;
};

// Tells whether a drawable changed since the last look, through the Damage extension; without the
// extension everything always counts as changed.
class DamageWatch {
 public:
  DamageWatch(Connection& c, Drawable drawable) : c_(c) {
    int error_base = 0;
    if (!XDamageQueryExtension(c.display(), &event_base_, &error_base)) return;
    damage_ = XDamageCreate(c.display(), drawable, XDamageReportNonEmpty);
    if (c.sync_error() != 0) damage_ = 0;
  }
  ~DamageWatch() {
    if (damage_ && !c_.broken()) {
      XDamageDestroy(c_.display(), damage_);
      c_.sync_error();
    }
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // Whether anything was drawn since the previous call; re-arms the report.
  bool changed() {
    if (!damage_) return true;
    bool damaged = false;
    while (XPending(c_.display()) > 0) {
      XEvent event;
      XNextEvent(c_.display(), &event);
      if (event.type == event_base_ + XDamageNotify) damaged = true;
    }
    if (damaged) {
      XDamageSubtract(c_.display(), damage_, None, None);
      c_.sync_error();
    }
    return damaged;
  }

 private:
  Connection& c_;
  int event_base_ = 0;
  Damage damage_ = 0;
};

class Control final : public CaptureControl {
 public:
  explicit Control(std::atomic<bool>& halt) : halt_(halt) {}
  void stop() override { halt_.store(true); }

 private:
  std::atomic<bool>& halt_;
};

struct Run {
  CaptureTarget target;
  CaptureSettings settings;
  HandlerFactory make_handler;

  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<bool> halt{false};
  SetUpReport set_up;
  Result<void> result;  // written by the capture thread, read after the join
  std::thread thread;
  bool stopped = false;  // touched only by the session's owner

  void report(std::optional<std::string> error) { set_up.report(std::move(error)); }

  // Sleeps until `when` or until the capture is halted.
  void wait_until(Clock::time_point when) {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, when, [&] { return halt.load(); });
  }

  void main() {
    std::string why;
    auto c = Connection::open(&why);
    if (!c) return report(why);

    std::optional<MonitorRect> monitor;
    Window window = 0;
    bool composite = false;
    if (const auto* m = std::get_if<MonitorTarget>(&target)) {
      auto list = monitors(*c);
      if (m->handle == 0 || m->handle > list.size())
        return report("Failed to find the specified monitor.");
      monitor = list[m->handle - 1];
    } else {
      window = static_cast<Window>(std::get<WindowTarget>(target).handle);
      XWindowAttributes attrs;
      const Status ok = XGetWindowAttributes(c->display(), window, &attrs);
      if (const int code = c->sync_error(); code != 0 || !ok) {
        return report("cannot capture the window: " + c->error_text(code ? code : BadWindow));
      }
      int event_base = 0, error_base = 0, major = 0, minor = 2;
      if (XCompositeQueryExtension(c->display(), &event_base, &error_base) &&
          XCompositeQueryVersion(c->display(), &major, &minor) && (major > 0 || minor >= 2)) {
        XCompositeRedirectWindow(c->display(), window, CompositeRedirectAutomatic);
        composite = c->sync_error() == 0;
      }
    }

    std::unique_ptr<FrameHandler> handler = make_handler();
    report(std::nullopt);

    {
      Grabber grabber(*c);
      Control control(halt);
      DamageWatch damage(*c, monitor ? c->root() : window);
      const auto interval =
          std::chrono::microseconds(std::max<std::uint32_t>(settings.min_update_interval_us, 1000));
      constexpr auto kRefreshEvery = std::chrono::seconds(1);
      auto next = Clock::now();
      auto last_grab = Clock::time_point{};
      bool grabbed = false;
      while (!halt.load()) {
        if (c->broken()) {
          result = make_error("X11 error: the connection to the X server was lost");
          break;
        }
        const auto now = Clock::now();
        // The first picture, anything drawn since, and one a second in case a change went unseen.
        const bool due = !grabbed || damage.changed() || now - last_grab >= kRefreshEvery;
        XImage* image = nullptr;
        if (!due) {
          // Nothing new: no read at all.
        } else if (monitor) {
          const int screen = DefaultScreen(c->display());
          image = grabber.grab(c->root(), DefaultVisual(c->display(), screen),
                               DefaultDepth(c->display(), screen), monitor->x, monitor->y,
                               monitor->width, monitor->height);
        } else {
          bool gone = false;
          image = grab_window(*c, grabber, window, composite, gone);
          if (gone) {
            result = make_error(kSourceClosedText);
            break;
          }
        }
        if (image) {
          grabbed = true;
          last_grab = now;
          Frame frame(*image);
          Result<void> r = handler->on_frame(frame, control);
          if (!r.ok()) {
            result = std::move(r);
            break;
          }
        }
        if (halt.load()) break;
        next = next_pass(next, Clock::now(), interval);
        wait_until(next);
      }
      if (!halt.load() && !result.ok()) handler->on_capture_ended(result.error());
    }
    handler.reset();  // the handler ends with the capture, on its thread
    if (composite && !c->broken()) {
      XCompositeUnredirectWindow(c->display(), window, CompositeRedirectAutomatic);
      c->sync_error();
    }
  }

  // The window's current picture at its current size; nothing while it is unmapped, and nothing
  // with `gone` set once the window no longer exists.
  static XImage* grab_window(Connection& c, Grabber& grabber, Window window, bool composite,
                             bool& gone) {
    XWindowAttributes attrs;
    const Status ok = XGetWindowAttributes(c.display(), window, &attrs);
    if (const int code = c.sync_error(); code == BadWindow || (code == 0 && !ok)) {
      gone = true;
      return nullptr;
    }
    if (!ok || attrs.map_state != IsViewable) return nullptr;
    const auto w = static_cast<unsigned>(attrs.width);
    const auto h = static_cast<unsigned>(attrs.height);
    if (composite) {
      // Named afresh every frame: a resize or a remap gives the window a new pixmap.
      const Pixmap pixmap = XCompositeNameWindowPixmap(c.display(), window);
      XImage* image = nullptr;
      if (c.sync_error() == 0 && pixmap != None) {
        image = grabber.grab(pixmap, attrs.visual, attrs.depth, 0, 0, w, h);
      }
      if (pixmap != None) {
        XFreePixmap(c.display(), pixmap);
        c.sync_error();
      }
      if (image) return image;
    }
    return grabber.grab(window, attrs.visual, attrs.depth, 0, 0, w, h);
  }

  Result<void> stop() {
    if (stopped) return {};
    stopped = true;
    {
      std::lock_guard lock(mutex);
      halt.store(true);
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    return result;
  }
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  Result<std::unique_ptr<CaptureSession>> start(const CaptureTarget& target,
                                                const CaptureSettings& settings,
                                                HandlerFactory make_handler) override {
    if (settings.format != PixelFormat::Bgra8) {
      return make_error(std::string("the X11 capture delivers only ") +
                        pixel_format_name(PixelFormat::Bgra8) + " frames");
    }
    auto run = std::make_shared<Run>();
    run->target = target;
    run->settings = settings;
    run->make_handler = std::move(make_handler);
    return start_capture_run(std::move(run));
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace kavro::native_capture::x11
