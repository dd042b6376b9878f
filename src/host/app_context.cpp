/*
 * Builds the AppContext from embedded data. It fails unless the page has /index.html and the icon
 * is exactly 32 × 32 × 4 = 4096 bytes.
 */
#include "host/app_context.h"

#include <algorithm>

#include "host/page_assets.h"
#include "host/window_icon.h"

namespace qb {

Result<AppContext> build_app_context() {
  auto assets = page_assets();
  if (std::ranges::none_of(assets, [](const PageAsset& a) { return a.key == "/index.html"; })) {
    return fail("The embedded page has no /index.html");
  }
  AppContext context;
  context.content_security_policy = page_content_security_policy();
  context.window_icon_rgba = window_icon_rgba();
  if (context.window_icon_rgba.size() != kWindowIconSize * kWindowIconSize * 4) {
    return fail("The window icon is not 32 x 32 RGBA");
  }
  return context;
}

}  // namespace qb
