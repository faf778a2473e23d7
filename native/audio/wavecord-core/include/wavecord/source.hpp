#pragma once
// The contract between a capture stream and the source it captures from, and the platform
// layer that builds the operating-system sources.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "wavecord/error.hpp"
#include "wavecord/sample_ring.hpp"

namespace wavecord {

struct AudioFormat {
  std::uint32_t rate = 0;  // Hz
  std::uint16_t channels = 0;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A capture source. The stream calls these operations one at a time (under its source lock), so
// an implementation needs no locking of its own against them; its capture thread is its own.
//
// - native_format(): rate and channel count of the samples start() will write. Cheap; no device
//   is opened.
// - start(producer): returns only once capture is running or has failed. From then on the
//   source writes interleaved 32-bit floats in its native format through `producer`, from its
//   own thread; writes never block (SampleProducer::push drops what does not fit). A start on a
//   running source answers success and drops the producer it was given. Every start after a
//   stop opens the device anew. Should start throw, the stream reports "backend panicked during
//   start()".
// - stop(): ends capture, joins the source's thread, drops the producer. Never fails, may be
//   called when not running and more than once.
// - Destruction: implementations stop first (call stop() from the destructor).
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual AudioFormat native_format() const = 0;
  virtual Status start(SampleProducer producer) = 0;
  virtual void stop() noexcept = 0;
};

using SourcePtr = std::unique_ptr<CaptureSource>;

// Builds the operating-system sources; making one never fails and opens nothing (devices are
// opened by start). The engine takes the platform's sources through this seam only.
class SourcePlatform {
 public:
  virtual ~SourcePlatform() = default;
  virtual SourcePtr microphone(std::optional<std::string> device) const = 0;
  virtual SourcePtr system_loopback(std::optional<std::string> device,
                                    bool exclude_own_process) const = 0;
  virtual SourcePtr process_loopback(std::uint32_t target_pid,
                                     std::uint8_t loopback_mode) const = 0;
};

}  // namespace wavecord
