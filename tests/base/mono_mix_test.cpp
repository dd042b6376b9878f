/*
 * Tests that mix_down_to_mono averages each interleaved frame and divides even a short last frame
 * by the full channel count.
 */
#include "base/mono_mix.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb {
namespace {

TEST(MixDown, ShortLastFrameIsDividedByTheChannelCount) {
  // The last frame holds only 0.75, which gives 0.75 / 2 = 0.375.
  EXPECT_EQ(mix_down_to_mono(std::vector<float>{0.5f, 0.25f, -0.5f, 1.0f, 0.75f}, 2),
            (std::vector<float>{0.375f, 0.25f, 0.375f}));
  EXPECT_EQ(mix_down_to_mono(std::vector<float>{0.25f, 0.5f, 0.75f}, 3),
            (std::vector<float>{0.5f}));
  EXPECT_EQ(mix_down_to_mono(std::vector<float>{0.1f, -0.2f}, 1),
            (std::vector<float>{0.1f, -0.2f}));
}

}  // namespace
}  // namespace qb
