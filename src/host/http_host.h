// The development host: the backend behind a loopback HTTP interface instead
// of the window. Commands run one at a time on the thread that calls run().
//   POST /invoke/<command>   header X-Quibbet-Token, JSON body (empty = {})
//   GET  /events?token=...   server-sent events, one per backend event
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/host.h"

namespace qb {

struct AppState;
class AudioLayer;

class HttpHost : public Host {
 public:
  HttpHost();
  ~HttpHost() override;

  // Binds 127.0.0.1:port (0 = any free port); returns the port.
  Result<int> bind(int port);
  const std::string& token() const;
  // Serves until stop(); commands run on the calling thread. A command still
  // waiting when it returns, or sent later, is answered 503.
  void run(AppState& state);
  // The audio device layer handed to the commands that list devices.
  void set_device_layer(std::shared_ptr<AudioLayer> layer);
  // Callable from any thread, at any time, more than once: no connection is
  // accepted any more, and run() returns (at once if it has not started).
  void stop();

  void emit(std::string_view event, std::string payload_json) override;
  Result<> set_always_on_top(bool on_top) override;
  void dispatch(std::function<void()> task) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb
