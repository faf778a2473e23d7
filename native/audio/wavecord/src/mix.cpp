#include "wavecord/mix.hpp"

namespace wavecord {

MixSource::MixSource(SourcePtr microphone, SourcePtr system, float mic_gain, float system_gain)
    : microphone_(std::move(microphone)),
      system_(std::move(system)),
      mic_gain_(mic_gain),
      system_gain_(system_gain) {}

MixSource::~MixSource() { stop(); }

Status MixSource::start(SampleProducer /*producer*/) { return CaptureError::unsupported(); }

void MixSource::stop() noexcept {
  microphone_->stop();
  system_->stop();
}

}  // namespace wavecord
