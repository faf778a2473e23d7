// The capture run's talk with Windows Graphics Capture over doubles of its interfaces (Wine has no
// such capture): a Windows 10 session without the border or interval settings still captures, and
// the frame taken is the pool's newest, with the older ones given back at once.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kavro::native_capture::windows
