#pragma once
// Runs a function on a new thread with a chosen stack size and waits for it. std::thread cannot set
// a stack size, so this uses the platform's thread API.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "kavro/framework/result.hpp"

namespace kavro::shell {

// Ok when the thread ran `fn` to its end; an error when the thread could not be created. An
// exception thrown by `fn` is handed back through `thrown`.
Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_bytes,
                                    const std::function<void()>& fn, std::exception_ptr& thrown);

}  // namespace kavro::shell
