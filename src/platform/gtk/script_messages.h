// A script message handler with a reply: the page posts a JSON value through
// window.webkit.messageHandlers.<name>.postMessage() and gets a promise that
// the handler settles, at once or later.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace qb {

// The answer to one message. Move-only; settles the page's promise at most
// once. One that goes away unanswered resolves it with undefined.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ScriptReply(ScriptReply&& other) noexcept;
  ScriptReply& operator=(ScriptReply&& other) noexcept;
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply();

  // Resolves the promise with the value of `json` (a JSON text).
  void resolve_json(std::string_view json);
  // Rejects it with an Error whose message is `text`.
  void reject(std::string_view text);

 private:
  void release();
  WebKitScriptMessageReply* reply_ = nullptr;
  JSCContext* context_ = nullptr;
};

// `message_json` is the posted value as JSON text (empty when it has no JSON
// form). Runs on the main thread.
using ScriptMessageHandler = std::function<void(std::string message_json, ScriptReply reply)>;

// Registers the handler `name` on `manager` in the page's main world.
void register_script_messages(WebKitUserContentManager* manager, const char* name,
                              ScriptMessageHandler handler);

}  // namespace qb
