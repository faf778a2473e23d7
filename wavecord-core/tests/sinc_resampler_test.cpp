/*
 * Compiles the resampler header into a test that always succeeds.
 */
#include <gtest/gtest.h>

#include "wavecord/sinc_resampler.hpp"

namespace wavecord {
namespace {

TEST(SincResampler, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace wavecord
