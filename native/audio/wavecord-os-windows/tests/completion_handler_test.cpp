/*
 * Tests the COM object that is called back when an audio activation finishes. Calls go through the
 * raw interface tables, so the checks cover what an outside caller sees: which interfaces are
 * answered, what reference count comes back and when the object dies. The fixture hands the
 * handler the sole share of a completion and keeps a weak pointer to it, so an expired pointer
 * shows that the handler has let go. Windows builds also compare the interface ids with the SDK's
 * and drive the handler through the SDK's own declarations.
 */
#include "com/completion_handler.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// clang-format off
#include <inspectable.h>
#include <mmdeviceapi.h>
#include <objidl.h>
// clang-format on
#include <cstring>
#endif

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace wavecord::os::win::com {
namespace {

// Counts into a tally that outlives it, so a test can read it after the completion is gone.
class CountingCompletion final : public ActivationCompletion {
 public:
  explicit CountingCompletion(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  void completed() override { calls_->fetch_add(1); }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

// Calls as Windows does: through the interface pointer's table.
HResult query(void* iface, const Guid* iid, void** object) {
  return table_of<UnknownTable>(iface).query_interface(iface, iid, object);
}
// Returns the count after the call, which the tests compare: a second reference gives 2.
RefCount add_ref(void* iface) { return table_of<UnknownTable>(iface).add_ref(iface); }
RefCount release(void* iface) { return table_of<UnknownTable>(iface).release(iface); }

// The handler holds the only share of its completion; `watch` sees when the handler lets go.
struct HandlerFixture : ::testing::Test {
  HandlerFixture() {
    auto completion = std::make_shared<CountingCompletion>(calls);
    // Must come before the move: afterwards the local pointer is empty and there would be nothing
    // to watch.
    watch = completion;
    handler = ActivationCompletionHandler::create(std::move(completion));
  }
  // Initialised here, so it exists before the constructor body passes it to the completion.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<CountingCompletion> watch;
  // Not owned by the fixture, which has no teardown. It starts with one reference, and the test
  // body has to release that one.
  ActivationCompletionHandler* handler = nullptr;
};

TEST_F(HandlerFixture, QueryInterfaceAnswersTheDocumentedInterfacesFromEitherPointer) {
  enum class Answer { Identity, Handler, WeakSource, None };
  struct Case {
    Guid iid;
    Answer answer;
  };
  const Case cases[] = {
      {kIidUnknown, Answer::Identity},
      {kIidInspectable, Answer::Identity},
      {kIidAgileObject, Answer::Identity},
      {kIidActivateAudioInterfaceCompletionHandler, Answer::Handler},
      {kIidWeakReferenceSource, Answer::WeakSource},
      {kIidWeakReference, Answer::None},
      // IActivateAudioInterfaceAsyncOperation is what Windows hands over, not what we are.
      {Guid{0x72A22D78, 0xCDE4, 0x431D, {0xB8, 0xCC, 0x84, 0x3A, 0x71, 0x19, 0x9B, 0x6D}},
       Answer::None},
      // IMarshal: an agile object must not claim custom marshalling.
      {Guid{0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
       Answer::None},
  };
  // Both pointers belong to one object, and COM requires the same identity pointer whichever
  // interface is asked.
  for (void* from : {handler->identity(), handler->completion_handler()}) {
    for (const Case& c : cases) {
      // Starts non-null, so the None cases show that a refusal clears the out pointer and does not
      // merely leave it alone.
      void* object = reinterpret_cast<void*>(0x1);
      const HResult code = query(from, &c.iid, &object);
      switch (c.answer) {
        case Answer::Identity:
          ASSERT_EQ(code, kOk);
          EXPECT_EQ(object, handler->identity());
          break;
        case Answer::Handler:
          ASSERT_EQ(code, kOk);
          EXPECT_EQ(object, handler->completion_handler());
          break;
        case Answer::WeakSource:
          ASSERT_EQ(code, kOk);
          EXPECT_NE(object, nullptr);
          EXPECT_NE(object, handler->identity());
          break;
        case Answer::None:
          EXPECT_EQ(code, kNoInterface);
          EXPECT_EQ(object, nullptr);
          // A refused query took no reference, so this skips the release below; releasing here
          // would go through a null pointer.
          continue;
      }
      // Every answered interface carries a reference of its own: 2 here, back to 1 after.
      EXPECT_EQ(release(object), 1u);
    }
  }
  // The reference from create is the last one left. Reaching 0 shows that the queries above were
  // balanced, and the expired watch that the completion went too.
  EXPECT_EQ(release(handler->identity()), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST_F(HandlerFixture, NullInterfaceIdOrOutPointerIsRefused) {
  void* object = reinterpret_cast<void*>(0x1);
  // The out pointer is valid here, so it must be cleared even though the interface id is missing.
  EXPECT_EQ(query(handler->completion_handler(), nullptr, &object), kPointer);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(query(handler->identity(), &kIidUnknown, nullptr), kPointer);
  // Neither took a reference.
  EXPECT_EQ(release(handler->identity()), 0u);
}

TEST_F(HandlerFixture, InspectableAnswersNoIidsAnEmptyNameAndBaseTrust) {
  void* iface = handler->identity();
  const InspectableTable& table = table_of<InspectableTable>(iface);
  // The count, the id pointer and the name start with values that differ from the expected
  // answers, so a method that returned success without writing would be caught.
  std::uint32_t count = 7;
  Guid placeholder{};
  Guid* iids = &placeholder;
  EXPECT_EQ(table.get_iids(iface, &count, &iids), kOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  void* name = iface;
  EXPECT_EQ(table.get_runtime_class_name(iface, &name), kOk);
  EXPECT_EQ(name, nullptr);  // the null HSTRING is the empty string
  std::int32_t level = -1;
  EXPECT_EQ(table.get_trust_level(iface, &level), kOk);
  EXPECT_EQ(level, kBaseTrust);
  EXPECT_EQ(table.get_iids(iface, nullptr, &iids), kPointer);
  EXPECT_EQ(table.get_trust_level(iface, nullptr), kPointer);
  // Drops the reference from create; the getters above added none.
  release(iface);
}

// The activating code gives up and lets go of everything; Windows completes later on its own
// thread and only then releases the handler. The completion must still be there to be signalled.
TEST_F(HandlerFixture, LateCompletionOnAnotherThreadReachesALiveCompletion) {
  void* windows_ref = handler->completion_handler();
  EXPECT_EQ(add_ref(windows_ref), 2u);          // Windows keeps its own reference
  EXPECT_EQ(release(handler->identity()), 1u);  // the activating code's reference
  ASSERT_FALSE(watch.expired());

  // Runs as the system's side would. The operation argument is null, so signalling must not depend
  // on it. The release that follows is the last one, so the handler is destroyed on this thread.
  std::thread windows([windows_ref] {
    const auto& table = table_of<CompletionHandlerTable>(windows_ref);
    EXPECT_EQ(table.activate_completed(windows_ref, nullptr), kOk);
    table.unknown.release(windows_ref);
  });
  // After the join the tally and the watch can be read without racing the other thread.
  windows.join();
  EXPECT_EQ(calls->load(), 1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(HandlerFixture, ReferencesTakenAndDroppedOnManyThreadsFreeTheObjectOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // A round takes two references and drops two, so 4 threads with 2000 rounds leave the count at
    // 1. The fixture's own reference keeps it from touching 0 while the threads run.
    threads.emplace_back([iface = handler->completion_handler()] {
      for (int i = 0; i < 2000; ++i) {
        add_ref(iface);
        void* identity = nullptr;
        query(iface, &kIidUnknown, &identity);
        // Dropped through the identity pointer although the first reference came through the
        // handler pointer: both must reach one shared count.
        release(identity);
        release(iface);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(release(handler->identity()), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST_F(HandlerFixture, WeakReferenceResolvesWhileAliveAndToNullAfterwards) {
  void* source = nullptr;
  ASSERT_EQ(query(handler->identity(), &kIidWeakReferenceSource, &source), kOk);
  void* weak = nullptr;
  ASSERT_EQ(table_of<WeakReferenceSourceTable>(source).get_weak_reference(source, &weak), kOk);
  // The weak reference has to stand without its source. Were this reference kept, the handler's
  // last release further down would not give 0.
  release(source);
  const WeakReferenceTable& weak_table = table_of<WeakReferenceTable>(weak);

  void* resolved = nullptr;
  ASSERT_EQ(weak_table.resolve(weak, &kIidActivateAudioInterfaceCompletionHandler, &resolved), kOk);
  EXPECT_EQ(resolved, handler->completion_handler());
  release(resolved);
  // The object is alive but does not answer this interface, so resolving passes on the same
  // refusal as a direct query.
  EXPECT_EQ(weak_table.resolve(weak, &kIidWeakReference, &resolved), kNoInterface);

  // The weak reference outlives the object and no longer resolves.
  EXPECT_EQ(release(handler->identity()), 0u);
  EXPECT_TRUE(watch.expired());
  // Set to a non-null value so the next check sees the pointer being cleared. A dead object is
  // reported as success with null, not as an error code.
  resolved = weak;
  EXPECT_EQ(weak_table.resolve(weak, &kIidUnknown, &resolved), kOk);
  EXPECT_EQ(resolved, nullptr);
  void* same = nullptr;
  // The weak reference is a COM object with a count of its own: the query raises it to 2, and the
  // two releases bring it to 0.
  EXPECT_EQ(query(weak, &kIidWeakReference, &same), kOk);
  EXPECT_EQ(same, weak);
  release(same);
  EXPECT_EQ(release(weak), 0u);
}

#if defined(_WIN32)
bool same_iid(const Guid& ours, const GUID& sdk) {
  // The two id types are unrelated in C++, so their bytes are compared; the size assertion in the
  // test below keeps the read within bounds.
  return std::memcmp(&ours, &sdk, sizeof sdk) == 0;
}

TEST(HandlerOnWindows, InterfaceIdsAreTheSystemsOwn) {
  static_assert(sizeof(Guid) == sizeof(GUID));
  EXPECT_TRUE(same_iid(kIidUnknown, __uuidof(IUnknown)));
  EXPECT_TRUE(same_iid(kIidInspectable, __uuidof(IInspectable)));
  EXPECT_TRUE(same_iid(kIidAgileObject, __uuidof(IAgileObject)));
  EXPECT_TRUE(same_iid(kIidActivateAudioInterfaceCompletionHandler,
                       __uuidof(IActivateAudioInterfaceCompletionHandler)));
}

// Called through the system's own interface declarations, as Windows calls it.
TEST(HandlerOnWindows, WorksThroughTheSystemsInterfaceDeclarations) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  ActivationCompletionHandler* handler =
      ActivationCompletionHandler::create(std::make_shared<CountingCompletion>(calls));
  // A cast from void pointer adjusts nothing, so this holds only if the handler returns the exact
  // address of that interface.
  auto* done =
      static_cast<IActivateAudioInterfaceCompletionHandler*>(handler->completion_handler());
  IAgileObject* agile = nullptr;
  ASSERT_EQ(done->QueryInterface(__uuidof(IAgileObject), reinterpret_cast<void**>(&agile)), S_OK);
  IInspectable* inspectable = nullptr;
  ASSERT_EQ(agile->QueryInterface(__uuidof(IInspectable), reinterpret_cast<void**>(&inspectable)),
            S_OK);
  // Starts at another level, so BaseTrust must have been written by the call.
  TrustLevel level = FullTrust;
  EXPECT_EQ(inspectable->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(done->ActivateCompleted(nullptr), S_OK);
  EXPECT_EQ(calls->load(), 1);
  // The count was 1 from create, 2 with agile and 3 with inspectable, so the releases answer 2, 1
  // and 0 through three different pointers.
  EXPECT_EQ(inspectable->Release(), 2u);
  EXPECT_EQ(agile->Release(), 1u);
  EXPECT_EQ(done->Release(), 0u);
}
#endif

}  // namespace
}  // namespace wavecord::os::win::com
