/*
 * Lets the capture code call Windows Graphics Capture through plain C++ virtual tables. The
 * interop factory makes an item from a window or monitor, the pool factory makes a frame pool on a
 * wrapped Direct3D device, and the pool makes the session that fills it. A frame taken from the
 * pool leads to its texture through its surface and IDirect3DDxgiInterfaceAccess. Calls find
 * methods by position, so the order, base and signature of each declaration are binary contract.
 * Com holds the references these calls hand out through their result pointers.
 */
#pragma once
// The few Windows Runtime interfaces of Windows Graphics Capture that the capture layer calls,
// declared from their documented interface ids and method order (the build has no Windows
// Runtime projection), and an owning COM pointer.

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <inspectable.h>

#include <utility>

namespace kavro::native_capture::windows {
namespace abi {

// Passed by value to the pool calls, so its size and field order must stay exactly as Windows
// expects.
struct SizeInt32 {
  INT32 Width;
  INT32 Height;
};
struct TimeSpan {
  INT64 Duration;  // 100 ns units
};
constexpr INT32 kPixelFormatBgra8 = 87;  // DirectXPixelFormat::B8G8R8A8UIntNormalized

// Windows.Graphics.Capture.IGraphicsCaptureItemInterop
struct IGraphicsCaptureItemInterop : IUnknown {
  // The result is untyped: iid must name the interface that the receiving pointer is declared as,
  // here IID_Item for an IGraphicsCaptureItem.
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid,
                                                     void** result) = 0;
};
constexpr IID IID_ItemInterop = {
    0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};

// Windows.Graphics.Capture.IGraphicsCaptureItem
struct IGraphicsCaptureItem : IInspectable {
  // Holds its place in the table even though the capture loop has no use for it. IInspectable
  // takes slots 0 to 5, so this is slot 6 and get_Size slot 7; removing it would send get_Size to
  // the wrong function.
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
  // The handler is typed only as IUnknown, so the compiler cannot check that it implements
  // IItemClosedHandler. The token is what remove_Closed needs later.
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, INT64* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(INT64 token) = 0;
};
constexpr IID IID_Item = {
    0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};

// Windows.Foundation.TypedEventHandler<GraphicsCaptureItem, Object>: the item's Closed handler.
// The id of a parameterised interface is derived from its signature (RFC 4122 version 5 in the
// Windows Runtime namespace) over "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};
// rc(Windows.Graphics.Capture.GraphicsCaptureItem;{79c3f95b-31f7-4ec2-a464-632ef5d30760});
// cinterface(IInspectable))".
struct IItemClosedHandler : IUnknown {
  // Slot 3, straight after IUnknown's three methods: Windows Runtime delegates do not derive from
  // IInspectable.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};
constexpr IID IID_ItemClosedHandler = {
    0xE9C610C0, 0xA68C, 0x5BD9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6E, 0xEE, 0xE2}};
// IAgileObject: a handler that may be called on any thread says so.
constexpr IID IID_AgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice / IDirect3DSurface (nothing called on them
// but IUnknown's and IClosable's methods)
constexpr IID IID_Direct3DDevice = {
    0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDxgiInterfaceAccess
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** result) = 0;
};
constexpr IID IID_DxgiInterfaceAccess = {
    0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};

// Windows.Graphics.Capture.IGraphicsCaptureSession, ...3 (border), ...5 (update interval)
struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
constexpr IID IID_Session = {
    0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
constexpr IID IID_Session3 = {
    0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};
struct IGraphicsCaptureSession5 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(TimeSpan* value) = 0;
  // Counts 100 ns units, so microseconds are multiplied by ten: 16,666 us becomes 166,660.
  virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(TimeSpan value) = 0;
};
constexpr IID IID_Session5 = {
    0x67C0EA62, 0x1F85, 0x5061, {0x92, 0x5A, 0x23, 0x9B, 0xE0, 0xAC, 0x09, 0xCB}};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame
struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
  // Can differ from the texture's size after the source is resized. The capture loop clamps it to
  // the texture for the current frame, then compares it with the pool's size to decide on
  // Recreate.
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IInspectable* device, INT32 format, INT32 buffers,
                                             SizeInt32 size) = 0;
  // An empty pool is a success with a null frame, so test the pointer as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, INT64* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(INT64 token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics2
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IInspectable* device, INT32 format,
                                                       INT32 buffers, SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** pool) = 0;
};
constexpr IID IID_FramePoolStatics2 = {
    0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};

// Windows.Foundation.IClosable
struct IClosable : IInspectable {
  // Ends the object's work at once, whatever references remain; the capture thread closes the
  // session before its pool.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
constexpr IID IID_Closable = {
    0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};

extern "C" HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice* device,
                                                               IInspectable** result);

}  // namespace abi

// An owning COM pointer.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  // A copy would hold the same pointer without an AddRef, and both destructors would release it.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    // Without this test a self-move would release the object and leave the pointer null.
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  // Borrowed: the caller gets no reference of its own and must not outlive this owner with it.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases what is held first, so a retry into the same pointer, as with the second
  // D3D11CreateDevice call, does not leak.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // A failed query still empties out, because put_void runs before the call. With no object held,
  // out keeps its old value and E_POINTER comes back. Nothing checks that iid belongs to U.
  template <class U>
  HRESULT as(const IID& iid, Com<U>& out) const {
    return p_ ? p_->QueryInterface(iid, out.put_void()) : E_POINTER;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace kavro::native_capture::windows
