#pragma once
// The completion handler object that process-loopback activation hands to Windows, in the binary
// shape COM expects: each interface pointer points at a table of functions whose first three are
// QueryInterface, AddRef and Release. The tables are our own declarations of the few interfaces
// the object has, so the object builds and is tested on every platform; a Windows build passes
// completion_handler() where Windows wants an IActivateAudioInterfaceCompletionHandler.
//
// Windows may hold, call and release the object on threads of its choosing, also after the
// activating code has stopped waiting: the reference counts are atomic, and the object keeps its
// ActivationCompletion (and whatever that signals) alive until its last reference goes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "wavecord/os/win/audio_api.hpp"

#if defined(_WIN32)
#define WAVECORD_COM_CALL __stdcall
#else
#define WAVECORD_COM_CALL
#endif

namespace wavecord::os::win::com {

using RefCount = std::uint32_t;  // ULONG

// {00000000-0000-0000-C000-000000000046}
inline constexpr Guid kIidUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
inline constexpr Guid kIidInspectable{
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr Guid kIidAgileObject{
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// {41D949AB-9862-444A-80F6-C261334DA5EB}
inline constexpr Guid kIidActivateAudioInterfaceCompletionHandler{
    0x41D949AB, 0x9862, 0x444A, {0x80, 0xF6, 0xC2, 0x61, 0x33, 0x4D, 0xA5, 0xEB}};
// {00000037-0000-0000-C000-000000000046}
inline constexpr Guid kIidWeakReference{
    0x00000037, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000038-0000-0000-C000-000000000046}
inline constexpr Guid kIidWeakReferenceSource{
    0x00000038, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr std::int32_t kBaseTrust = 0;  // TrustLevel BaseTrust

struct UnknownTable {
  HResult(WAVECORD_COM_CALL* query_interface)(void* self, const Guid* iid, void** object);
  RefCount(WAVECORD_COM_CALL* add_ref)(void* self);
  RefCount(WAVECORD_COM_CALL* release)(void* self);
};

struct InspectableTable {
  UnknownTable unknown;
  HResult(WAVECORD_COM_CALL* get_iids)(void* self, std::uint32_t* count, Guid** iids);
  // The name is an HSTRING; null is the empty string.
  HResult(WAVECORD_COM_CALL* get_runtime_class_name)(void* self, void** name);
  HResult(WAVECORD_COM_CALL* get_trust_level)(void* self, std::int32_t* level);
};

struct CompletionHandlerTable {
  UnknownTable unknown;
  // The operation is an IActivateAudioInterfaceAsyncOperation; it is not looked at.
  HResult(WAVECORD_COM_CALL* activate_completed)(void* self, void* operation);
};

struct WeakReferenceSourceTable {
  UnknownTable unknown;
  HResult(WAVECORD_COM_CALL* get_weak_reference)(void* self, void** weak_reference);
};

struct WeakReferenceTable {
  UnknownTable unknown;
  HResult(WAVECORD_COM_CALL* resolve)(void* self, const Guid* iid, void** object);
};

// The table behind an interface pointer.
template <class Table>
const Table& table_of(void* interface_pointer) {
  return **static_cast<const Table* const*>(interface_pointer);
}

class ActivationCompletionHandler {
 public:
  // A new object with one reference, owned by the caller. `keep_alive` is held as long as the
  // object lives (the activation parameters Windows reads).
  static ActivationCompletionHandler* create(std::shared_ptr<ActivationCompletion> completion,
                                             std::shared_ptr<const void> keep_alive = {});

  ActivationCompletionHandler(const ActivationCompletionHandler&) = delete;
  ActivationCompletionHandler& operator=(const ActivationCompletionHandler&) = delete;

  void* identity() noexcept { return &identity_; }                      // IInspectable
  void* completion_handler() noexcept { return &completion_handler_; }  // the handler interface

  HResult query_interface(const Guid* iid, void** object) noexcept;
  RefCount add_ref() noexcept;
  RefCount release() noexcept;  // the last release frees the object

  struct Counts;

 private:
  // An interface pointer: the table, then the way back to the object.
  struct Slot {
    const void* table;
    ActivationCompletionHandler* owner;
  };

  ActivationCompletionHandler(std::shared_ptr<ActivationCompletion> completion,
                              std::shared_ptr<const void> keep_alive);
  ~ActivationCompletionHandler();

  static ActivationCompletionHandler* from(void* self) noexcept {
    return static_cast<Slot*>(self)->owner;
  }
  static HResult WAVECORD_COM_CALL query_interface_thunk(void* self, const Guid* iid,
                                                         void** object);
  static RefCount WAVECORD_COM_CALL add_ref_thunk(void* self);
  static RefCount WAVECORD_COM_CALL release_thunk(void* self);
  static HResult WAVECORD_COM_CALL get_iids(void* self, std::uint32_t* count, Guid** iids);
  static HResult WAVECORD_COM_CALL get_runtime_class_name(void* self, void** name);
  static HResult WAVECORD_COM_CALL get_trust_level(void* self, std::int32_t* level);
  static HResult WAVECORD_COM_CALL activate_completed(void* self, void* operation);
  static HResult WAVECORD_COM_CALL get_weak_reference(void* self, void** weak_reference);

  static const InspectableTable kIdentityTable;
  static const CompletionHandlerTable kCompletionHandlerTable;
  static const WeakReferenceSourceTable kWeakReferenceSourceTable;

  Slot identity_{&kIdentityTable, this};
  Slot completion_handler_{&kCompletionHandlerTable, this};
  Slot weak_reference_source_{&kWeakReferenceSourceTable, this};
  Counts* counts_;  // shared with the weak references
  std::shared_ptr<ActivationCompletion> completion_;
  std::shared_ptr<const void> keep_alive_;

  friend class WeakReference;
};

}  // namespace wavecord::os::win::com
