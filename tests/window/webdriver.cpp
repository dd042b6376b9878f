/*
 * Runs WebKitWebDriver on a free local port, pointed at the program's automation target. The
 * constructor opens one session by retrying POST /session until the driver answers 200. Every
 * later call goes through request(), which builds /session/<id><path>, sends a GET or a JSON POST,
 * and returns the reply's "value" or throws with the driver's error value. Destroying the object
 * releases the driver's process.
 */
#include "window/webdriver.h"

#include <httplib.h>

#include <stdexcept>
#include <vector>

#include "support/free_port.h"
#include "support/wait.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The key under which the WebDriver protocol returns an element reference inside each found
// element object; find() reads the first match's reference from it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

WebDriver::WebDriver(const std::string& target, const std::filesystem::path& log_prefix) {
  // The same port is given to the driver and used by every client, always on 127.0.0.1.
  port_ = free_port();
  driver_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_),
                               "--target=" + target},
      EnvironmentChange{}, log_prefix);
  json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", json::object()}}}}}};
  // The driver and the program's automation server may need a moment to listen.
  std::string last;
  try {
    wait_until(
        [&] {
          // A fresh client is made for each attempt; a refused connection gives a null result, and
          // the wait tries again.
          httplib::Client client("127.0.0.1", port_);
          client.set_read_timeout(30s);
          auto answer = client.Post("/session", capabilities.dump(), "application/json");
          if (!answer) return false;
          // The last body is kept, so a timeout reports what the driver last answered along with
          // its stderr.
          last = answer->body;
          if (answer->status != 200) return false;
          // The session id sits under "value"; every later request path is built from it.
          session_ = json::parse(answer->body)["value"]["sessionId"];
          return true;
        },
        60s, "a WebDriver session");
  } catch (const WaitTimedOut& e) {
    // The message joins the timeout text, the driver's last answer and the driver's stderr.
    throw std::runtime_error(e.what() + ("; " + last) + driver_->stderr_text());
  }
}

WebDriver::~WebDriver() {
  driver_.reset();
}

json WebDriver::request(const std::string& method, const std::string& path, const json& body) {
  httplib::Client client("127.0.0.1", port_);
  // The read timeout is 120 s, four times the constructor's 30 s, since a script can run a long
  // time before it answers.
  client.set_read_timeout(120s);
  std::string url = "/session/" + session_ + path;
  // Only "GET" is treated specially; any other method string is sent as a POST. A null body is
  // sent as "{}".
  httplib::Result answer =
      method == "GET" ? client.Get(url)
                      : client.Post(url, body.is_null() ? "{}" : body.dump(), "application/json");
  if (!answer) throw std::runtime_error("WebDriver " + path + ": no answer");
  // The body is parsed before the status is checked, so an error reply must still be JSON for its
  // "value" to be reported.
  json reply = json::parse(answer->body);
  if (answer->status != 200) {
    throw std::runtime_error("WebDriver " + path + ": " + reply["value"].dump());
  }
  return reply["value"];
}

json WebDriver::execute(const std::string& body, const json& args) {
  return request("POST", "/execute/sync", {{"script", body}, {"args", args}});
}

json WebDriver::execute_async(const std::string& body, const json& args) {
  // The driver adds the callback after `args`, so a script reads it as the last element of
  // arguments.
  return request("POST", "/execute/async", {{"script", body}, {"args", args}});
}

std::string WebDriver::find(const std::string& css) {
  json found = request("POST", "/elements", {{"using", "css selector"}, {"value", css}});
  // `found` is the array of matches; an empty one is reported as "".
  if (found.empty()) return "";
  return found[0][kElementKey];
}

void WebDriver::click(const std::string& element) {
  request("POST", "/element/" + element + "/click");
}

std::string WebDriver::url() {
  return request("GET", "/url");
}

}  // namespace qb::test
