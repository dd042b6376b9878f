// The PulseAudio output layer on a real headless server: what becomes of the
// playback streams of an output that is released.
#include "platform/pulse_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/pulse_server.h"
#include "support/wait.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

constexpr const char* kClient = "Quibbet test";

// The playback streams that this test's client has on the server.
int playbacks_on_server(const test::PulseServer& server) {
  const std::string listing = server.pactl_output("list sink-inputs");
  const std::string mark = std::string("application.name = \"") + kClient + "\"";
  int count = 0;
  for (std::size_t at = 0; (at = listing.find(mark, at)) != std::string::npos; at += mark.size()) {
    ++count;
  }
  return count;
}

// A sound whose samples are all written drains: the server answers when it
// has played it, and answers with an error when its stream goes first. Here
// the output is released before that while another of its sinks is still
// held, so the connection lives on and the late answer comes in. Nothing of
// the released sound may be left for it (AddressSanitizer sees any use of it).
TEST(PulseOutput, ReleasedWhileASoundDrainsLeavesNothingForTheLateAnswer) {
  test::PulseServer server;
  // 10 ms: less than a new stream takes at once, so all of it is written at
  // once and the drain starts at the detach.
  auto short_sound = std::make_shared<const std::vector<float>>(441, 0.25f);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto output = open_pulse_output({kClient, server.address()});
    ASSERT_TRUE(output) << output.error().outermost();
    auto held = (*output)->create_sink();
    ASSERT_TRUE(held) << held.error().outermost();
    {
      auto draining = (*output)->create_sink();
      ASSERT_TRUE(draining) << draining.error().outermost();
      (*draining)->set_volume(0.5f);
      (*draining)->append({1, 44100, short_sound});
      (*draining)->detach();
    }
    output->reset();
    test::wait_until([&] { return playbacks_on_server(server) == 0; }, 30s,
                     "the released output's streams to leave the server");
    // A sink of a released output plays nothing.
    (*held)->append({1, 44100, short_sound});
    (*held)->detach();
    EXPECT_EQ(playbacks_on_server(server), 0);
  }
}

}  // namespace
}  // namespace qb
