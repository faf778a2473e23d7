// Process-loopback activation over real COM, run under Wine by the Windows lane. Wine's
// ActivateAudioInterfaceAsync calls our completion handler, and the activation result it hands
// back names no such device; both loopback sources must report exactly that.

#include <gtest/gtest.h>

#include <windows.h>

#include "wavecord/os/platform.hpp"
#include "wavecord/os/win/loopback_sources.hpp"

namespace wavecord::os::win {
namespace {

constexpr const char* kWineAnswer =
    "backend error: activation result HRESULT: File not found. (0x80070002)";

TEST(WineProcessLoopback, ActivationCompletesWithWinesResult) {
  WindowsAudio& audio = *system_windows_audio();
  const bool com = !failed(audio.co_initialize_multithreaded());
  for (std::uint8_t mode : {kIncludeTargetProcessTree, kExcludeTargetProcessTree}) {
    Result<LoopbackClient> client =
        activate_process_loopback(audio, audio.current_process_id(), mode);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().to_string(), kWineAnswer);
  }
  if (com) audio.co_uninitialize();
}

// Through the build's own source factories, as the engine makes them.
TEST(WineProcessLoopback, BothSourcesReportItFromTheirCaptureThreads) {
  SourcePtr sources[] = {
      os::process_loopback_source(GetCurrentProcessId(), kIncludeTargetProcessTree),
      os::system_loopback_source(std::nullopt, /*exclude_own_process=*/true),
  };
  for (SourcePtr& source : sources) {
    EXPECT_EQ(source->native_format(), (AudioFormat{48000, 2}));
    auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
    const Status started = source->start(std::move(producer));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), kWineAnswer);
    source->stop();
  }
}

}  // namespace
}  // namespace wavecord::os::win
