/*
 * Tests for the channel from make_channel: FIFO delivery, sends that fail once the receiver is
 * gone, and closure once every Sender is dropped and the queue is drained. They also cover the
 * three outcomes of a timed receive and wake-ups across threads. Senders can be copied, and each
 * copy counts as a live sender until reset.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndNeverBlocksTheSender) {
  auto [tx, rx] = make_channel<int>();
  // All 10000 sends complete before any receive, so the queue grows without making the sender
  // wait.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.recv(), i);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  rx.reset();
  EXPECT_FALSE(tx.send("dropped"));
}

// Messages queued before the senders are reset are still delivered. The channel reads as closed
// only after both copies are gone and the queue is empty.
TEST(Channel, ClosedOnlyAfterEverySenderIsGoneAndTheQueueIsEmpty) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> second = tx;
  tx.send(1);
  tx.reset();
  second.send(2);
  second.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ReceiveWithTimeOutTellsTimeoutMessageAndClosed) {
  auto [tx, rx] = make_channel<int>();
  // The status out-parameter separates a timeout from a closed channel, since both return nullopt.
  RecvStatus status{};
  EXPECT_EQ(rx.recv_for(20ms, &status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::kTimeout);
  tx.send(7);
  EXPECT_EQ(rx.recv_for(20ms, &status), 7);
  EXPECT_EQ(status, RecvStatus::kMessage);
  tx.reset();
  EXPECT_EQ(rx.recv_for(20ms, &status), std::nullopt);
  EXPECT_EQ(status, RecvStatus::kClosed);
}

TEST(Channel, OneShotReplyAcrossThreads) {
  auto [reply, answer] = make_channel<std::string>();
  std::thread worker([reply = std::move(reply)] { reply.send("ready"); });
  EXPECT_EQ(answer.recv(), "ready");
  worker.join();
  // The worker's sender is gone with it: a second wait reports closed at once.
  EXPECT_EQ(answer.recv(), std::nullopt);
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  // The lambda is mutable so that reset can act on its captured copy of the sender.
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.reset();
  });
  EXPECT_EQ(rx.recv(), std::nullopt);
  dropper.join();
}

}  // namespace
}  // namespace qb
