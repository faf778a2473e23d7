// The capture run's talk with Windows Graphics Capture over doubles of its interfaces (Wine has no
// such capture): a Windows 10 session without the border or interval settings still captures, the
// frame taken is the pool's newest, with the older ones given back at once, and the item's Closed
// event is heard as long as the watch lasts.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "windows/wgc_session.hpp"

namespace kavro::native_capture::windows {
namespace {

// IInspectable's own methods, never called by the code under test.
template <class Interface>
struct Inspectable : Interface {
  ULONG refs = 1;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // the test owns the objects
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
};

struct Border final : Inspectable<abi::IGraphicsCaptureSession3> {
  std::vector<bool> set;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) override {
    set.push_back(value != 0);
    return S_OK;
  }
};

struct Interval final : Inspectable<abi::IGraphicsCaptureSession5> {
  std::vector<INT64> set;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(abi::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(abi::TimeSpan value) override {
    set.push_back(value.Duration);
    return S_OK;
  }
};

// A session of the given Windows: the later interfaces only where that Windows has them.
struct Session final : Inspectable<abi::IGraphicsCaptureSession> {
  Border* border = nullptr;
  Interval* interval = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, abi::IID_Session3) && border) *out = border;
    if (IsEqualIID(iid, abi::IID_Session5) && interval) *out = interval;
    if (!*out) return E_NOINTERFACE;
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartCapture() override { return S_OK; }
};

TEST(WgcSession, TheBorderAndTheIntervalAreBestEffort) {
  const CaptureSettings settings{33'333, false, PixelFormat::Bgra8};
  struct Case {
    const char* windows;
    bool border;
    bool interval;
  };
  for (const Case c : {Case{"Windows 10 22H2 (19045)", false, false},
                       Case{"Windows Server 2022 (20348)", true, false},
                       Case{"Windows 11 (22000 and later)", true, true}}) {
    Border border;
    Interval interval;
    Session session;
    session.border = c.border ? &border : nullptr;
    session.interval = c.interval ? &interval : nullptr;
    const SessionSettingsApplied applied = apply_session_settings(session, settings);
    EXPECT_EQ(applied.border, c.border) << c.windows;
    EXPECT_EQ(applied.interval, c.interval) << c.windows;
    EXPECT_EQ(border.set, c.border ? std::vector<bool>{false} : std::vector<bool>{}) << c.windows;
    EXPECT_EQ(interval.set, c.interval ? std::vector<INT64>{333'330} : std::vector<INT64>{})
        << c.windows << ": 100 ns units";
    EXPECT_EQ(border.refs, 1u) << "every interface asked for is released";
    EXPECT_EQ(interval.refs, 1u);
  }
}

struct Frame final : Inspectable<abi::IDirect3D11CaptureFrame> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE get_Surface(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(abi::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContentSize(abi::SizeInt32*) override { return E_NOTIMPL; }
};

// Hands out its frames oldest first, then nothing (S_OK with null, as the pool does).
struct Pool final : Inspectable<abi::IDirect3D11CaptureFramePool> {
  std::vector<Frame*> queued;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE Recreate(IInspectable*, INT32, INT32, abi::SizeInt32) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryGetNextFrame(abi::IDirect3D11CaptureFrame** frame) override {
    *frame = nullptr;
    if (queued.empty()) return S_OK;
    *frame = queued.front();  // handed over with the pool's reference
    queued.erase(queued.begin());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown*, INT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameArrived(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCaptureSession(abi::IGraphicsCaptureItem*,
                                                 abi::IGraphicsCaptureSession**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return E_NOTIMPL; }
};

TEST(WgcSession, TheNewestFrameIsTakenAndTheOlderOnesGoBack) {
  Frame older;
  Frame newer;
  Pool pool;
  pool.queued = {&older, &newer};
  {
    Com<abi::IDirect3D11CaptureFrame> frame = newest_frame(pool);
    EXPECT_EQ(frame.get(), &newer);
    EXPECT_TRUE(pool.queued.empty()) << "the pool is drained";
    EXPECT_EQ(older.refs, 0u) << "the older frame is released at once";
    EXPECT_EQ(newer.refs, 1u);
  }
  EXPECT_EQ(newer.refs, 0u);
  EXPECT_FALSE(newest_frame(pool)) << "an empty pool gives nothing";
}

// An item that keeps the Closed handler it is given, as Windows does, and raises the event when
// the test says; it can refuse handlers, as an item of a window already gone does.
struct Item final : Inspectable<abi::IGraphicsCaptureItem> {
  IUnknown* handler = nullptr;
  std::vector<INT64> removed;
  bool refuse = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Size(abi::SizeInt32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* h, INT64* token) override {
    if (refuse) return E_FAIL;
    // Windows asks the handler for its delegate interface and keeps that.
    if (FAILED(h->QueryInterface(abi::IID_ItemClosedHandler, reinterpret_cast<void**>(&handler))))
      return E_NOINTERFACE;
    *token = 41;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_Closed(INT64 token) override {
    removed.push_back(token);
    if (handler) handler->Release();
    handler = nullptr;
    return S_OK;
  }
  // Raised on a thread of Windows', never the capture's.
  void close() {
    auto* h = static_cast<abi::IItemClosedHandler*>(handler);
    h->AddRef();
    std::thread([h, this] {
      h->Invoke(this, nullptr);
      h->Release();
    }).join();
  }
};

TEST(WgcSession, TheItemsClosedEventIsHeardWhileTheWatchLasts) {
  Item item;
  int closed = 0;
  {
    ClosedWatch watch(item, [&] { ++closed; });
    ASSERT_TRUE(watch.watching());
    ASSERT_NE(item.handler, nullptr);
    void* agile = nullptr;
    ASSERT_EQ(item.handler->QueryInterface(abi::IID_AgileObject, &agile), S_OK)
        << "callable from any thread";
    static_cast<IUnknown*>(agile)->Release();
    item.close();
    EXPECT_EQ(closed, 1);
  }
  EXPECT_EQ(item.removed, std::vector<INT64>{41}) << "the handler is removed with its token";
  EXPECT_EQ(item.handler, nullptr);

  // A handler that Windows still holds after the removal calls nobody.
  Item late;
  abi::IItemClosedHandler* kept = nullptr;
  {
    ClosedWatch watch(late, [&] { ++closed; });
    kept = static_cast<abi::IItemClosedHandler*>(late.handler);
    kept->AddRef();
  }
  kept->Invoke(&late, nullptr);
  EXPECT_EQ(closed, 1);
  kept->Release();

  Item refusing;
  refusing.refuse = true;
  ClosedWatch unwatched(refusing, [&] { ++closed; });
  EXPECT_FALSE(unwatched.watching()) << "the capture falls back on its own checks";
}

}  // namespace
}  // namespace kavro::native_capture::windows
