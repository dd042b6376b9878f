// Unbounded first-in-first-out channel between threads.
// - send() never blocks; it fails (returns false) once the receiver is gone.
// - recv() waits; it reports "closed" once every sender is gone and the queue
//   is empty. recv_for() also gives up after a time-out.
// A one-shot reply channel is the same channel used for exactly one message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qb {

namespace channel_detail {
template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

enum class RecvStatus { kMessage, kTimeout, kClosed };

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) { add_sender(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      shared_ = other.shared_;
      add_sender();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the message; false when the receiver is gone (the message is dropped).
  bool send(T message) const {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(message));
    }
    shared_->ready.notify_one();
    return true;
  }

  explicit operator bool() const { return shared_ != nullptr; }

  // How many sent messages the receiver has not taken yet.
  std::size_t queued() const {
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
  }

  // Drops this sender now; the receiver sees "closed" once all are gone.
  void reset() { release(); }

 private:
  void add_sender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void release() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for the next message; nullopt once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout`; `status` tells which of message, time-out or closed.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvStatus* status) {
    std::unique_lock lock(shared_->mutex);
    bool woke = shared_->ready.wait_for(
        lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (!woke) {
      if (status) *status = RecvStatus::kTimeout;
      return std::nullopt;
    }
    auto message = pop(lock);
    if (status) *status = message ? RecvStatus::kMessage : RecvStatus::kClosed;
    return message;
  }

  // Takes a queued message without waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(shared_->mutex);
    return pop(lock);
  }

  explicit operator bool() const { return shared_ != nullptr; }
  void reset() { release(); }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }
  void release() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);  // destroyed outside the lock
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace qb
