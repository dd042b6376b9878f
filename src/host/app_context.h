// The application's build-time configuration: its identity, its one window,
// the page's security policy and the embedded page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

struct AppIdentity {
  std::string_view product_name = "Quibbet";
  std::string_view version = "0.1.3";
  std::string_view identifier = "com.ferrowane.quibbet";
  std::string_view description = "Listens while you talk and beeps you the second you swear.";
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Quibbet";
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
  AppIdentity identity;
  WindowConfig window;
  std::string content_security_policy;
  // The 32 x 32 window icon as straight RGBA rows.
  std::span<const unsigned char> window_icon_rgba;
};

inline constexpr int kWindowIconSize = 32;

// Fails when the embedded page lacks its document or the icon its pixels.
Result<AppContext> build_app_context();

}  // namespace qb
