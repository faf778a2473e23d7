#pragma once
// The Windows Runtime interfaces the toasts need, which the mingw-w64 headers lack: declared
// here from their documented ABI (interface ids and vtable order after IInspectable). Only the
// members that are called are typed; the others keep their slots as opaque pointers.

#include <inspectable.h>
#include <winstring.h>

namespace kavro::notifications::abi {

// Windows.Data.Xml.Dom.IXmlDocument (used only as an opaque argument).
constexpr IID kIidXmlDocument = {
    0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
constexpr IID kIidXmlDocumentIO = {
    0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};
struct IXmlDocumentIO : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** op) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
constexpr IID kIidToastNotificationFactory = {
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};
struct IToastNotificationFactory : public IInspectable {
  // content: IXmlDocument; value: IToastNotification
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content,
                                                            IInspectable** value) = 0;
};

// Windows.UI.Notifications.IToastNotifier
constexpr IID kIidToastNotifier = {
    0x75927B93, 0x03F3, 0x41EC, {0x91, 0xD3, 0x6E, 0x5B, 0xAC, 0x1B, 0x38, 0xE7}};
struct IToastNotifier : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IInspectable* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** value) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
constexpr IID kIidToastNotificationManagerStatics = {
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};
struct IToastNotificationManagerStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IInspectable** value) = 0;
};

inline constexpr const wchar_t* kXmlDocumentClass = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr const wchar_t* kToastNotificationClass =
    L"Windows.UI.Notifications.ToastNotification";
inline constexpr const wchar_t* kToastNotificationManagerClass =
    L"Windows.UI.Notifications.ToastNotificationManager";

}  // namespace kavro::notifications::abi
