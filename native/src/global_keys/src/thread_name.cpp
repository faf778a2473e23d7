#include <string>

#include "log.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kavro::global_keys::detail {

void set_current_thread_name(const char* name) {
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto fn = kernel ? reinterpret_cast<SetDescription>(
                         reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                   : nullptr;
  if (!fn) return;
  std::wstring wide(name, name + std::char_traits<char>::length(name));  // ASCII names only
  fn(GetCurrentThread(), wide.c_str());
#else
  // Linux keeps 15 characters and the terminator.
  std::string shortened(name);
  if (shortened.size() > 15) shortened.resize(15);
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

}  // namespace kavro::global_keys::detail
