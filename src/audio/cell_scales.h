// The capture's data callback shares two integer cells with the rest of the
// program (atomics, so the callback never waits on a lock); these are their
// units.
#pragma once

namespace qb {

// The gain cell holds inputGain in hundredths: 100 is unity gain.
inline constexpr float kGainCellScale = 100.0f;
// The level cell holds a block's peak in thousandths of full scale (0..1000).
inline constexpr float kLevelCellScale = 1000.0f;

}  // namespace qb
