// The capture layer over Windows Graphics Capture. Each capture runs on a thread of its own with a
// message queue: it turns the target into a capture item, captures into a free-threaded frame
// pool on a Direct3D 11 device, and takes the newest frame from the pool once per minimum update
// interval, on absolute deadlines, until WM_QUIT, the halt flag or the item's Closed event (the
// window closed, the monitor gone) ends it. Pixels reach the CPU through a staging texture that
// is copied and mapped only when the handler asks for them.
//
// The interfaces it calls are declared in wgc_abi.hpp.

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "capture_run.hpp"
#include "log_target.hpp"
#include "windows/wgc_abi.hpp"
#include "windows/wgc_session.hpp"
#include "windows/win_layers.hpp"

namespace kavro::native_capture::windows {
namespace {

std::string windows_error(HRESULT hr) {
  return "Windows API error: " + error_text(static_cast<std::uint32_t>(hr));
}
std::string directx_error(HRESULT hr) {
  return "DirectX error: " + error_text(static_cast<std::uint32_t>(hr));
}

template <class T>
HRESULT activation_factory(const wchar_t* class_name, const IID& iid, Com<T>& out) {
  HSTRING name = nullptr;
  HRESULT hr = WindowsCreateString(class_name, static_cast<UINT32>(wcslen(class_name)), &name);
  if (FAILED(hr)) return hr;
  hr = RoGetActivationFactory(name, iid, out.put_void());
  if (hr == CO_E_NOTINITIALIZED) {
    // A thread outside any apartment joins the multithreaded one for as long as the process
    // lives.
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie)))
      hr = RoGetActivationFactory(name, iid, out.put_void());
  }
  WindowsDeleteString(name);
  return hr;
}

// The capture item of a target: the window or monitor that Windows Graphics Capture captures.
Result<Com<abi::IGraphicsCaptureItem>> capture_item_for(const CaptureTarget& target) {
  Com<abi::IGraphicsCaptureItemInterop> interop;
  HRESULT hr = activation_factory(L"Windows.Graphics.Capture.GraphicsCaptureItem",
                                  abi::IID_ItemInterop, interop);
  if (FAILED(hr)) return make_error(windows_error(hr));
  Com<abi::IGraphicsCaptureItem> item;
  if (const auto* w = std::get_if<WindowTarget>(&target)) {
    hr =
        interop->CreateForWindow(reinterpret_cast<HWND>(w->handle), abi::IID_Item, item.put_void());
  } else {
    hr = interop->CreateForMonitor(
        reinterpret_cast<HMONITOR>(std::get<MonitorTarget>(target).handle), abi::IID_Item,
        item.put_void());
  }
  if (FAILED(hr)) return make_error(windows_error(hr));
  if (!item) return make_error(windows_error(E_POINTER));
  return item;
}

PixelFormat format_of(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return PixelFormat::Bgra8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return PixelFormat::Rgba8;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return PixelFormat::Rgba16F;
    default:
      return PixelFormat::Other;
  }
}

// The staging texture, kept while the frames keep their size and format.
struct Staging {
  Com<ID3D11Texture2D> texture;
  D3D11_TEXTURE2D_DESC desc{};
};

class Frame final : public CapturedFrame {
 public:
  Frame(Com<abi::IDirect3D11CaptureFrame> frame, Com<ID3D11Texture2D> texture,
        const D3D11_TEXTURE2D_DESC& desc, std::uint32_t width, std::uint32_t height,
        ID3D11Device* device, ID3D11DeviceContext* context, Staging& staging)
      : frame_(std::move(frame)),
        texture_(std::move(texture)),
        desc_(desc),
        width_(width),
        height_(height),
        device_(device),
        context_(context),
        staging_(staging) {}
  ~Frame() override {
    if (mapped_) context_->Unmap(staging_.texture.get(), 0);
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  PixelFormat format() const override { return format_of(desc_.Format); }

  Result<MappedPixels> map() override {
    if (!mapped_) {
      if (!staging_.texture || staging_.desc.Width != desc_.Width ||
          staging_.desc.Height != desc_.Height || staging_.desc.Format != desc_.Format) {
        D3D11_TEXTURE2D_DESC desc = desc_;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.SampleDesc = {1, 0};
        const HRESULT hr = device_->CreateTexture2D(&desc, nullptr, staging_.texture.put());
        if (FAILED(hr)) return make_error(directx_error(hr));
        staging_.desc = desc_;
      }
      context_->CopyResource(staging_.texture.get(), texture_.get());
      const HRESULT hr = context_->Map(staging_.texture.get(), 0, D3D11_MAP_READ, 0, &map_);
      if (FAILED(hr)) return make_error(directx_error(hr));
      mapped_ = true;
    }
    return MappedPixels{static_cast<const std::uint8_t*>(map_.pData), map_.RowPitch};
  }

 private:
  Com<abi::IDirect3D11CaptureFrame> frame_;
  Com<ID3D11Texture2D> texture_;
  D3D11_TEXTURE2D_DESC desc_;
  std::uint32_t width_;
  std::uint32_t height_;
  ID3D11Device* device_;
  ID3D11DeviceContext* context_;
  Staging& staging_;
  D3D11_MAPPED_SUBRESOURCE map_{};
  bool mapped_ = false;
};

class Control final : public CaptureControl {
 public:
  explicit Control(std::atomic<bool>& halt) : halt_(halt) {}
  void stop() override { halt_.store(true); }

 private:
  std::atomic<bool>& halt_;
};

void close(IUnknown* object) {
  if (!object) return;
  Com<abi::IClosable> closable;
  if (SUCCEEDED(object->QueryInterface(abi::IID_Closable, closable.put_void()))) closable->Close();
}

struct Run {
  CaptureTarget target;
  CaptureSettings settings;
  HandlerFactory make_handler;

  std::mutex mutex;
  SetUpReport set_up;
  DWORD thread_id = 0;  // guarded by mutex
  std::atomic<bool> halt{false};
  std::atomic<bool> item_closed{false};  // set by the item's Closed event, on a thread of Windows'
  Result<void> result;                   // written by the capture thread, read after the join
  std::thread thread;
  bool stopped = false;  // touched only by the session's owner

  void report(std::optional<std::string> error) { set_up.report(std::move(error)); }

  void main() {
    MSG msg;
    // Makes the thread's message queue, so that a stop's WM_QUIT is never lost.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
      std::lock_guard lock(mutex);
      thread_id = GetCurrentThreadId();
    }

    auto item = capture_item_for(target);
    if (!item.ok()) return report(item.error());

    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                   D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                   device.put(), nullptr, context.put());
    if (hr == DXGI_ERROR_UNSUPPORTED) {
      hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr,
                             D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                             device.put(), nullptr, context.put());
    }
    if (FAILED(hr)) return report(directx_error(hr));
    Com<IDXGIDevice> dxgi;
    hr = device.as(__uuidof(IDXGIDevice), dxgi);
    if (FAILED(hr)) return report(directx_error(hr));
    Com<IInspectable> winrt_device;
    hr = abi::CreateDirect3D11DeviceFromDXGIDevice(dxgi.get(), winrt_device.put());
    if (FAILED(hr)) return report(directx_error(hr));

    abi::SizeInt32 size{};
    hr = (*item)->get_Size(&size);
    if (FAILED(hr)) return report(windows_error(hr));

    Com<abi::IDirect3D11CaptureFramePoolStatics2> pools;
    hr = activation_factory(L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                            abi::IID_FramePoolStatics2, pools);
    if (FAILED(hr)) return report(windows_error(hr));
    Com<abi::IDirect3D11CaptureFramePool> pool;
    hr = pools->CreateFreeThreaded(winrt_device.get(), abi::kPixelFormatBgra8, 2, size, pool.put());
    if (FAILED(hr)) return report(windows_error(hr));
    Com<abi::IGraphicsCaptureSession> session;
    hr = pool->CreateCaptureSession(item->get(), session.put());
    if (FAILED(hr)) {
      close(pool.get());
      return report(windows_error(hr));
    }

    // Both settings are best effort: Windows 10 has neither the border setting (from build 20348)
    // nor the update interval (from 22000); the loop below keeps the interval itself, and a
    // Windows that draws its border still captures.
    const SessionSettingsApplied applied = apply_session_settings(*session.get(), settings);
    if (!applied.border) capture_log()->info("[native_capture] capture border setting unavailable");

    // Declared after the item, so it is removed before the item goes.
    ClosedWatch closed(*item->get(), [this] {
      item_closed.store(true);
      wake();
    });
    if (!closed.watching())
      capture_log()->info("[native_capture] capture item closing not watched");

    std::unique_ptr<FrameHandler> handler = make_handler();
    hr = session->StartCapture();
    if (FAILED(hr)) {
      handler.reset();
      close(session.get());
      close(pool.get());
      return report(windows_error(hr));
    }
    report(std::nullopt);

    loop(*pool.get(), winrt_device.get(), device.get(), context.get(), size, *handler,
         closed.watching());
    if (!halt.load() && !result.ok()) handler->on_capture_ended(result.error());

    handler.reset();  // the handler ends with the capture, on its thread
    close(session.get());
    close(pool.get());
  }

  void loop(abi::IDirect3D11CaptureFramePool& pool, IInspectable* winrt_device,
            ID3D11Device* device, ID3D11DeviceContext* context, abi::SizeInt32 pool_size,
            FrameHandler& handler, bool closing_watched) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::microseconds(settings.min_update_interval_us);
    constexpr auto kIdlePoll = std::chrono::milliseconds(4);
    auto slot = Clock::now();  // when the next frame is due
    auto next = slot;          // when the loop looks next
    Staging staging;
    Control control(halt);
    MSG msg;
    while (!halt.load()) {
      const auto now = Clock::now();
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      MsgWaitForMultipleObjectsEx(0, nullptr,
                                  static_cast<DWORD>(std::clamp<long long>(wait, 1, 50)),
                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (halt.load()) return;
      if (Clock::now() < next) continue;

      // The item's own word, or (where it took no handler) a window that is gone.
      if (item_closed.load() || (!closing_watched && closed_window())) {
        result = make_error(kSourceClosedText);
        return;
      }
      // The pool holds up to two frames, oldest first: the newest is the one to show.
      Com<abi::IDirect3D11CaptureFrame> frame = newest_frame(pool);
      if (!frame) {
        // Windows has nothing new (a still picture): look again shortly, not in a busy loop. The
        // slot stays, so a frame that comes late does not shift the ones after it.
        next = Clock::now() + kIdlePoll;
        continue;
      }
      slot = next_pass(slot, Clock::now(), interval);
      next = slot;

      abi::SizeInt32 content{};
      frame->get_ContentSize(&content);
      Com<IInspectable> surface;
      Com<abi::IDirect3DDxgiInterfaceAccess> access;
      Com<ID3D11Texture2D> texture;
      HRESULT hr = frame->get_Surface(surface.put());
      if (SUCCEEDED(hr)) hr = surface.as(abi::IID_DxgiInterfaceAccess, access);
      if (SUCCEEDED(hr)) hr = access->GetInterface(__uuidof(ID3D11Texture2D), texture.put_void());
      if (FAILED(hr)) {
        result = make_error(windows_error(hr));
        return;
      }
      D3D11_TEXTURE2D_DESC desc;
      texture->GetDesc(&desc);
      // The texture keeps the pool's size; the picture is its top-left content size.
      const auto width = static_cast<std::uint32_t>(
          std::clamp<INT32>(content.Width, 0, static_cast<INT32>(desc.Width)));
      const auto height = static_cast<std::uint32_t>(
          std::clamp<INT32>(content.Height, 0, static_cast<INT32>(desc.Height)));
      const bool resized = content.Width != pool_size.Width || content.Height != pool_size.Height;
      {
        Frame captured(std::move(frame), std::move(texture), desc, width, height, device, context,
                       staging);
        Result<void> r = handler.on_frame(captured, control);
        if (!r.ok()) {
          result = std::move(r);
          return;
        }
      }
      if (halt.load()) return;
      if (resized && content.Width > 0 && content.Height > 0) {
        // A resized source keeps coming in the old size until the pool is made anew.
        pool_size = content;
        pool.Recreate(winrt_device, abi::kPixelFormatBgra8, 2, pool_size);
      }
    }
  }

  // Wakes the capture thread's wait.
  void wake() {
    DWORD id = 0;
    {
      std::lock_guard lock(mutex);
      id = thread_id;
    }
    if (id) PostThreadMessageW(id, WM_APP, 0, 0);
  }

  // A shared window that is gone delivers no frames any more and never will.
  bool closed_window() const {
    const auto* w = std::get_if<WindowTarget>(&target);
    return w && !IsWindow(reinterpret_cast<HWND>(w->handle));
  }

  Result<void> stop() {
    if (stopped) return {};
    stopped = true;
    halt.store(true);
    DWORD id = 0;
    {
      std::lock_guard lock(mutex);
      id = thread_id;
    }
    if (id) PostThreadMessageW(id, WM_QUIT, 0, 0);
    if (thread.joinable()) thread.join();
    return result;
  }
};

class WgcScreenCapture final : public ScreenCapture {
 public:
  Result<std::unique_ptr<CaptureSession>> start(const CaptureTarget& target,
                                                const CaptureSettings& settings,
                                                HandlerFactory make_handler) override {
    if (settings.format != PixelFormat::Bgra8) {
      return make_error(std::string("the capture delivers only ") +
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
  return std::make_unique<WgcScreenCapture>();
}

}  // namespace kavro::native_capture::windows
