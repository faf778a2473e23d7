// The platform where this build has no capture back end: sources report 48 kHz stereo and
// answer "device not found" at start.

#include "wavecord/os/platform.hpp"

namespace wavecord::os {

namespace {

class UnavailableSource final : public CaptureSource {
 public:
  AudioFormat native_format() const override { return {48000, 2}; }
  Status start(SampleProducer /*producer*/) override { return CaptureError::device_not_found(); }
  void stop() noexcept override {}
};

class UnavailablePlatform final : public SourcePlatform {
 public:
  SourcePtr microphone(std::optional<std::string> /*device*/) const override {
    return std::make_unique<UnavailableSource>();
  }
  SourcePtr system_loopback(std::optional<std::string> /*device*/,
                            bool /*exclude_own_process*/) const override {
    return std::make_unique<UnavailableSource>();
  }
  SourcePtr process_loopback(std::uint32_t /*target_pid*/,
                             std::uint8_t /*loopback_mode*/) const override {
    return std::make_unique<UnavailableSource>();
  }
};

}  // namespace

const SourcePlatform& default_source_platform() {
  static const UnavailablePlatform platform;
  return platform;
}

}  // namespace wavecord::os
