// Toasts through the Windows Runtime: XmlDocument.LoadXml, ToastNotification from the factory,
// a notifier for our application id, Show. The apartment is the caller's (the setup hook made
// the main thread's).
#include <roapi.h>

#include <string>

#include "kavro/notifications/notifications.hpp"
#include "kavro/windows_toast_setup/windows_toast_setup.hpp"
#include "winrt_toast_abi.hpp"

namespace kavro::notifications {

namespace {

using windows_toast_setup::to_wide;
using windows_toast_setup::windows_error_text;

// Owns one COM reference and releases it on scope exit, which is what lets show_xml return early
// at any step. Copying is deleted because two owners would release the same reference twice.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (p_) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Hands out the raw slot for an output parameter without releasing what it holds, so use it only
  // on an empty Ref; a second fill would lose the first reference.
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Owns one HSTRING. A constructor cannot return an HRESULT, so it is kept for status(). Test that
// and not the handle: for empty text the Windows Runtime uses a null HSTRING, which is a valid
// value.
class HString {
 public:
  explicit HString(const std::wstring& text) {
    hr_ = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &s_);
  }
  ~HString() {
    if (s_) WindowsDeleteString(s_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return s_; }
  HRESULT status() const { return hr_; }

 private:
  HSTRING s_ = nullptr;
  HRESULT hr_ = S_OK;
};

Error failure(HRESULT hr) { return make_error(windows_error_text(hr)); }

// Runs the whole chain for one toast and stops at the first failing HRESULT it tests, answering
// that code's text. Nothing is cached between calls: the document, factory, manager and notifier
// are obtained anew and released on return.
Result<void> show_xml(const std::string& app_id, const std::string& xml) {
  HString doc_class(abi::kXmlDocumentClass);
  if (FAILED(doc_class.status())) return failure(doc_class.status());
  Ref<IInspectable> doc;
  HRESULT hr = RoActivateInstance(doc_class.get(), doc.put());
  if (FAILED(hr)) return failure(hr);

  Ref<abi::IXmlDocumentIO> doc_io;
  // Activation yields a plain IInspectable, while LoadXml lives on another interface of the same
  // object, so it has to be queried for.
  hr = doc->QueryInterface(abi::kIidXmlDocumentIO, doc_io.put_void());
  if (FAILED(hr)) return failure(hr);
  HString text(to_wide(xml));
  if (FAILED(text.status())) return failure(text.status());
  hr = doc_io->LoadXml(text.get());
  if (FAILED(hr)) return failure(hr);
  Ref<IInspectable> xml_doc;
  // The factory's parameter is typed as IInspectable, so the compiler would accept `doc` or
  // `doc_io` too. The ABI expects the IXmlDocument pointer itself, hence this second query.
  hr = doc->QueryInterface(abi::kIidXmlDocument, xml_doc.put_void());
  if (FAILED(hr)) return failure(hr);

  HString toast_class(abi::kToastNotificationClass);
  Ref<abi::IToastNotificationFactory> factory;
  hr = RoGetActivationFactory(toast_class.get(), abi::kIidToastNotificationFactory,
                              factory.put_void());
  if (FAILED(hr)) return failure(hr);
  Ref<IInspectable> toast;
  hr = factory->CreateToastNotification(xml_doc.get(), toast.put());
  if (FAILED(hr)) return failure(hr);

  HString manager_class(abi::kToastNotificationManagerClass);
  Ref<abi::IToastNotificationManagerStatics> manager;
  hr = RoGetActivationFactory(manager_class.get(), abi::kIidToastNotificationManagerStatics,
                              manager.put_void());
  if (FAILED(hr)) return failure(hr);
  HString id(to_wide(app_id));
  Ref<abi::IToastNotifier> notifier;
  // The id is named explicitly; it has to match the one registered at start-up for the toast to
  // appear under that identity.
  hr = manager->CreateToastNotifierWithId(id.get(), notifier.put());
  if (FAILED(hr)) return failure(hr);
  hr = notifier->Show(toast.get());
  if (FAILED(hr)) return failure(hr);
  return {};
}

// Both kinds of toast end in show_xml and differ only in who built the document. available() is
// not overridden, so the base's true applies and a toast is tried before the plugin.
class WinRtToastLayer final : public ToastLayer {
 public:
  Result<void> show_simple(const std::string& app_id, const std::string& title,
                           const std::string& line) override {
    return show_xml(app_id, simple_toast_document(title, line));
  }
  Result<void> show_document(const std::string& app_id, const std::string& xml) override {
    return show_xml(app_id, xml);
  }
};

}  // namespace

ToastLayer& default_toast_layer() {
  static WinRtToastLayer layer;
  return layer;
}

}  // namespace kavro::notifications
