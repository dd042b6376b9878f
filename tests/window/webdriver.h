// A WebDriver session with WebKitWebDriver attached to a running program's
// automation server (the test build's WEBKIT_INSPECTOR_SERVER address).
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/child_process.h"

namespace qb::test {

class WebDriver {
 public:
  // Starts the driver for `target` ("127.0.0.1:PORT") and opens a session.
  WebDriver(const std::string& target, const std::filesystem::path& log_prefix);
  ~WebDriver();

  // Runs `body` as a function's body in the page; its return value.
  nlohmann::json execute(const std::string& body,
                         const nlohmann::json& args = nlohmann::json::array());
  // The same with a callback as the last argument; resolves with what it is given.
  nlohmann::json execute_async(const std::string& body,
                               const nlohmann::json& args = nlohmann::json::array());
  // The element reference of the first element matching `css`, or "" when none.
  std::string find(const std::string& css);
  void click(const std::string& element);
  std::string url();

 private:
  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr);

  int port_ = 0;
  std::string session_;
  std::unique_ptr<ChildProcess> driver_;
};

}  // namespace qb::test
