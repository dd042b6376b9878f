// The application's build-time configuration: its one window, the page's
// security policy and the window icon. The identity is lib/app_identity.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/app_identity.h"

namespace qb {

struct WindowConfig {
  std::string_view title = kProductName;
  int width = 1180;
  int height = 780;
  int min_width = 940;
  int min_height = 640;
  bool decorated = false;
  bool centred = true;
  // The ink colour, shown before the page paints.
  std::uint8_t background_rgba[4] = {0x1c, 0x12, 0x10, 0xff};
};

struct AppContext {
  WindowConfig window;
  std::string content_security_policy;
  // The 32 x 32 window icon as straight RGBA rows.
  std::span<const unsigned char> window_icon_rgba;
};

inline constexpr int kWindowIconSize = 32;

// Fails when the embedded page lacks its document or the icon its pixels.
Result<AppContext> build_app_context();

}  // namespace qb
