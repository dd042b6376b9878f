// The window icon's pixels, rendered from icons/quibbet.svg at build time.
#pragma once

#include <span>

namespace qb {

std::span<const unsigned char> window_icon_rgba();

}  // namespace qb
