/*
 * Implements by hand the COM object that Windows calls when an audio activation finishes, along
 * with its weak references. Three function tables lead into one ActivationCompletionHandler, and
 * their thunks recover the object from the interface pointer, so all its interfaces share one
 * strong count. When Windows calls activate_completed, the handler only signals the shared
 * completion object. The counts live in a block of their own, which lets a WeakReference find out
 * that the handler is gone without touching its memory.
 */
#include "com/completion_handler.hpp"

#include <new>
#include <utility>

namespace wavecord::os::win::com {

// Strong references to the handler, and the weak references plus one for as long as the handler
// lives. Whichever count reaches zero last frees this block.
struct ActivationCompletionHandler::Counts {
  std::atomic<RefCount> strong{1};
  std::atomic<RefCount> weak{1};

  // With one WeakReference alive the weak count is 2: the handler's destructor takes it to 1 and
  // the block survives, then the last release of that reference takes it to 0 and frees the block.
  void release_weak() noexcept {
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// IWeakReference: resolves to the handler while a strong reference exists, to null afterwards.
class WeakReference {
 public:
  explicit WeakReference(ActivationCompletionHandler& target) noexcept
      : target_(&target), counts_(target.counts_) {
    // Relaxed order is enough because the handler is alive here, so its own share already keeps
    // the count above zero.
    counts_->weak.fetch_add(1, std::memory_order_relaxed);
  }

  void* interface_pointer() noexcept { return &slot_; }

 private:
  // An interface pointer is the address of this slot. COM callers read the function table from its
  // first field, so `table` must stay first; `owner` leads back to the object.
  struct Slot {
    const void* table;
    WeakReference* owner;
  };

  static WeakReference* from(void* self) noexcept { return static_cast<Slot*>(self)->owner; }

  static HResult WAVECORD_COM_CALL query_interface(void* self, const Guid* iid, void** object) {
    if (!object) return kPointer;
    *object = nullptr;
    if (!iid) return kPointer;
    // These ids concern the weak reference itself; the handler's interfaces are reached through
    // resolve.
    if (*iid != kIidUnknown && *iid != kIidWeakReference) return kNoInterface;
    add_ref(self);
    *object = self;
    return kOk;
  }
  static RefCount WAVECORD_COM_CALL add_ref(void* self) {
    return from(self)->refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  static RefCount WAVECORD_COM_CALL release(void* self) {
    WeakReference* weak = from(self);
    const RefCount left = weak->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // The counts must be let go first, since the pointer to them is gone once `weak` is deleted.
      weak->counts_->release_weak();
      delete weak;
    }
    return left;
  }
  static HResult WAVECORD_COM_CALL resolve(void* self, const Guid* iid, void** object) {
    if (!object) return kPointer;
    *object = nullptr;
    if (!iid) return kPointer;
    WeakReference* weak = from(self);
    // Take a strong reference only while one still exists: the handler may be going away on
    // another thread.
    RefCount strong = weak->counts_->strong.load(std::memory_order_relaxed);
    // A failed exchange reloads `strong`, so the zero test is repeated with the current value. A
    // plain increment could raise the count from 0 to 1 while the handler is already being
    // destroyed.
    do {
      if (strong == 0) return kOk;  // gone: null and success
    } while (!weak->counts_->strong.compare_exchange_weak(
        strong, strong + 1, std::memory_order_acquire, std::memory_order_relaxed));
    // The temporary reference keeps the handler alive during the query. With one other owner the
    // count goes from 1 to 2, to 3 if the query succeeds, and back to 2 on release. If that owner
    // lets go meanwhile and the query failed, this release destroys the handler.
    const HResult code = weak->target_->query_interface(iid, object);
    weak->target_->release();
    return code;
  }

  static constexpr WeakReferenceTable kTable{{&query_interface, &add_ref, &release}, &resolve};

  Slot slot_{&kTable, this};
  std::atomic<RefCount> refs_{1};
  ActivationCompletionHandler* target_;  // valid while counts_->strong > 0
  ActivationCompletionHandler::Counts* counts_;
};

const InspectableTable ActivationCompletionHandler::kIdentityTable{
    {&query_interface_thunk, &add_ref_thunk, &release_thunk},
    &get_iids,
    &get_runtime_class_name,
    &get_trust_level,
};
const CompletionHandlerTable ActivationCompletionHandler::kCompletionHandlerTable{
    {&query_interface_thunk, &add_ref_thunk, &release_thunk},
    &activate_completed,
};
const WeakReferenceSourceTable ActivationCompletionHandler::kWeakReferenceSourceTable{
    {&query_interface_thunk, &add_ref_thunk, &release_thunk},
    &get_weak_reference,
};

// The new handler starts with one strong reference that belongs to the caller, who must call
// release() for it. `keep_alive` is only held, not used, and is dropped when the handler is
// destroyed.
ActivationCompletionHandler* ActivationCompletionHandler::create(
    std::shared_ptr<ActivationCompletion> completion, std::shared_ptr<const void> keep_alive) {
  return new ActivationCompletionHandler(std::move(completion), std::move(keep_alive));
}

ActivationCompletionHandler::ActivationCompletionHandler(
    std::shared_ptr<ActivationCompletion> completion, std::shared_ptr<const void> keep_alive)
    : counts_(new Counts), completion_(std::move(completion)), keep_alive_(std::move(keep_alive)) {}

// Gives up the one weak count that stood for the living handler.
ActivationCompletionHandler::~ActivationCompletionHandler() { counts_->release_weak(); }

HResult ActivationCompletionHandler::query_interface(const Guid* iid, void** object) noexcept {
  if (!object) return kPointer;
  *object = nullptr;
  if (!iid) return kPointer;
  // COM compares objects by their IUnknown pointer, so the same identity pointer must come back
  // whichever interface was asked. IAgileObject has no methods of its own; answering to it tells
  // COM that the handler may be called directly from any thread.
  if (*iid == kIidUnknown || *iid == kIidInspectable || *iid == kIidAgileObject) {
    *object = identity();
  } else if (*iid == kIidActivateAudioInterfaceCompletionHandler) {
    *object = completion_handler();
  } else if (*iid == kIidWeakReferenceSource) {
    *object = &weak_reference_source_;
  } else {
    return kNoInterface;
  }
  // Only a successful query adds a reference, which the caller then owes a release.
  add_ref();
  return kOk;
}

RefCount ActivationCompletionHandler::add_ref() noexcept {
  return counts_->strong.fetch_add(1, std::memory_order_relaxed) + 1;
}

RefCount ActivationCompletionHandler::release() noexcept {
  // Acquire-release order makes the other threads' earlier writes visible to the thread that
  // deletes the object.
  const RefCount left = counts_->strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  // Uses the local copy because the object may no longer exist.
  return left;
}

HResult ActivationCompletionHandler::query_interface_thunk(void* self, const Guid* iid,
                                                           void** object) {
  return from(self)->query_interface(iid, object);
}

RefCount ActivationCompletionHandler::add_ref_thunk(void* self) { return from(self)->add_ref(); }

RefCount ActivationCompletionHandler::release_thunk(void* self) { return from(self)->release(); }

// Reports an empty list with success, so callers learn of the interfaces only by querying for
// them.
HResult ActivationCompletionHandler::get_iids(void* /*self*/, std::uint32_t* count, Guid** iids) {
  if (!count || !iids) return kPointer;
  *count = 0;
  *iids = nullptr;
  return kOk;
}

// A null HSTRING is the valid form of an empty string, so the caller has nothing to free.
HResult ActivationCompletionHandler::get_runtime_class_name(void* /*self*/, void** name) {
  if (!name) return kPointer;
  *name = nullptr;
  return kOk;
}

HResult ActivationCompletionHandler::get_trust_level(void* /*self*/, std::int32_t* level) {
  if (!level) return kPointer;
  *level = kBaseTrust;
  return kOk;
}

// Only signals: the activating code fetches the result from the operation on its own thread.
HResult ActivationCompletionHandler::activate_completed(void* self, void* /*operation*/) {
  ActivationCompletionHandler* handler = from(self);
  // A handler made without a completion object accepts the call and does nothing.
  if (handler->completion_) {
    try {
      handler->completion_->completed();
    } catch (...) {
      // Nothing may unwind into the caller's thread.
    }
  }
  return kOk;
}

HResult ActivationCompletionHandler::get_weak_reference(void* self, void** weak_reference) {
  if (!weak_reference) return kPointer;
  // This is entered through a COM table, where an exception must not escape, so a failed
  // allocation becomes a result code. The new object starts with one reference, which passes to
  // the caller.
  auto* weak = new (std::nothrow) WeakReference(*from(self));
  if (!weak) {
    *weak_reference = nullptr;
    return hresult(0x8007000E);  // E_OUTOFMEMORY
  }
  *weak_reference = weak->interface_pointer();
  return kOk;
}

}  // namespace wavecord::os::win::com
