// A session whose server or window manager fails to start says so at once,
// with the display, that program's own output and what xprop last saw.
#include "window/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Programs are looked up on this process's PATH: `dir` comes first, until this goes.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& dir) : outer_(std::getenv("PATH")) {
    ::setenv("PATH", (dir.string() + ":" + outer_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", outer_.c_str(), 1); }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string outer_;
};

struct FailingStart {
  const char* program;                // replaced by a script that fails as a broken one would
  std::vector<std::string> expected;  // in the error, besides the script's own words
};

// A real Xvfb or openbox cannot be made to fail on a fresh machine: a script
// stands in for the one that fails, the other one is real.
TEST(XSessionStart, AProgramThatEndsIsReportedAtOnceWithItsOutput) {
  const FailingStart cases[] = {
      {"Xvfb",
       {"while waiting for Xvfb to name its display", "display (not named)", "Xvfb (pid ",
        "ended with status 3"}},
      {"openbox",
       {"while waiting for openbox to manage the screen", "display :", "Xvfb (pid ",
        "still running", "openbox (pid ", "ended with status 3",
        // xprop reached the server: it found no window manager there.
        "xprop -root _NET_SUPPORTING_WM_CHECK last said: _NET_SUPPORTING_WM_CHECK"}},
  };
  const std::optional<std::string> display =
      std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    const auto script = dir / c.program;
    write_file(script,
               "#!/bin/sh\necho \"" + std::string(c.program) + ": cannot start\" >&2\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PathFirst path(dir.path());
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    try {
      XSession session;
    } catch (const std::exception& e) {
      error = e.what();
    }
    ASSERT_FALSE(error.empty()) << "the session started";
    // Well before the start's deadline of two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << error;
    EXPECT_NE(error.find(std::string(c.program) + ": cannot start"), std::string::npos) << error;
    for (const auto& part : c.expected) {
      EXPECT_NE(error.find(part), std::string::npos) << "no \"" << part << "\" in: " << error;
    }
    // The display of the process is what it was before.
    const char* now = std::getenv("DISPLAY");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, display);
  }
}

// A program that fails once is started again and the session comes up, with the
// failure on standard error: openbox alone on the same server, Xvfb with a whole
// new start.
TEST(XSessionStart, AProgramThatFailsOnceIsStartedAgain) {
  const struct {
    const char* program;
    const char* said;
  } cases[] = {
      {"openbox", "openbox ended before it managed the screen, started again"},
      {"Xvfb", "the first start failed, the second one came up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    const auto marker = dir / "failed-once";
    const auto script = dir / c.program;
    write_file(script, "#!/bin/sh\nif [ ! -e " + marker.string() + " ]; then\n  touch " +
                           marker.string() + "\n  echo \"" + c.program +
                           ": cannot start\" >&2\n  exit 3\nfi\nexec /usr/bin/" + c.program +
                           " \"$@\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PathFirst path(dir.path());
    testing::internal::CaptureStderr();
    std::string display;
    try {
      XSession session;
      display = session.display();
      const char* exported = std::getenv("DISPLAY");
      EXPECT_EQ(exported ? std::string(exported) : "", display);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(display.empty());
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the stand-in never ran";
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find(std::string(c.program) + ": cannot start"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace qb::test
