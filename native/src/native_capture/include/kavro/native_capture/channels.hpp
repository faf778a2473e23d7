#pragma once
// Hand-over primitives between the share's threads: a bounded multi-producer channel with a
// non-blocking send, and a one-shot channel whose receiver learns whether a value was sent.
// Releasing every sender closes the channel; releasing the receiver makes sends fail.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace kavro::native_capture {

template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

enum class TrySend { Sent, Full, Closed };

}  // namespace kavro::native_capture
