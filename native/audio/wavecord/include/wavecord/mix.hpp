#pragma once
// The microphone-and-system source. It owns both sides with their gains; the mixing thread is
// not built yet, so start answers "unsupported" until it is.

#include "wavecord/source.hpp"

namespace wavecord {

class MixSource final : public CaptureSource {
 public:
  MixSource(SourcePtr microphone, SourcePtr system, float mic_gain, float system_gain);
  ~MixSource() override;

  AudioFormat native_format() const override { return {48000, 2}; }
  Status start(SampleProducer producer) override;
  void stop() noexcept override;

  float mic_gain() const { return mic_gain_; }
  float system_gain() const { return system_gain_; }

 private:
  SourcePtr microphone_;
  SourcePtr system_;
  float mic_gain_;
  float system_gain_;
};

}  // namespace wavecord
