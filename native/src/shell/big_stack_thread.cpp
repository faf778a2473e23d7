/*
 * Starts one native thread, lends it pointers into the caller's frame and blocks until it ends.
 * That wait is what keeps the borrowed ThreadArgs, function and exception slot alive. A result of
 * ok says only that the thread ran, so callers must also look at the exception slot.
 */
#include "big_stack_thread.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kavro::shell {
namespace {

struct ThreadArgs {
  const std::function<void()>* fn;
  std::exception_ptr* thrown;
  std::string name;
};

void body(ThreadArgs* args) {
#if defined(__linux__)
  // The OS keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), args->name.substr(0, 15).c_str());
#endif
  // An exception leaving a thread's entry function would end the process, so it is stored for the
  // caller. The slot stays untouched when fn returns normally.
  try {
    (*args->fn)();
  } catch (...) {
    *args->thrown = std::current_exception();
  }
}

}  // namespace

Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes,
                                    const std::function<void()>& fn, std::exception_ptr& thrown) {
  ThreadArgs args{&fn, &thrown, name};
#ifdef _WIN32
  // Without the reservation flag, stack_bytes would set the initially committed size instead of
  // the reserved one.
  HANDLE h = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID p) -> DWORD {
        body(static_cast<ThreadArgs*>(p));
        return 0;
      },
      &args, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return make_error("CreateThread failed");
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return make_error("pthread_attr_init failed");
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return make_error("pthread_attr_setstacksize failed");
  }
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        body(static_cast<ThreadArgs*>(p));
        return nullptr;
      },
      &args);
  // Destroyed before rc is tested, so success and failure both release it.
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error("pthread_create failed");
  pthread_join(thread, nullptr);
#endif
  return {};
}

}  // namespace kavro::shell
