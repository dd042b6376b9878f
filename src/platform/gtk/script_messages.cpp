/*
 * Bridges WebKit script messages with replies to a C++ handler: each message's value becomes JSON
 * text and is passed on with a ScriptReply that holds references to the WebKit reply and the
 * script context until it resolves, rejects or is destroyed.
 */
#include "platform/gtk/script_messages.h"

#include <string>
#include <utility>

namespace qb {

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

// The moved-from reply is left empty, so its destructor and any settling call on it do nothing.
ScriptReply::ScriptReply(ScriptReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)) {}

ScriptReply& ScriptReply::operator=(ScriptReply&& other) noexcept {
  if (this != &other) {
    release();
    reply_ = std::exchange(other.reply_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

ScriptReply::~ScriptReply() {
  release();
}

void ScriptReply::release() {
  if (reply_) webkit_script_message_reply_unref(reply_);
  if (context_) g_object_unref(context_);
  // Nulling both makes any later resolve_json or reject return at once, so the promise is settled
  // at most once.
  reply_ = nullptr;
  context_ = nullptr;
}

void ScriptReply::resolve_json(std::string_view json) {
  if (!reply_) return;
  // Copied because a string_view need not end in a NUL, which the C call needs.
  std::string text(json);
  JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
  // jsc_value_new_from_json gives null for text that is not valid JSON; the promise is rejected
  // instead.
  if (!value) {
    reject("The reply is not JSON");
    return;
  }
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  release();
}

void ScriptReply::reject(std::string_view text) {
  if (!reply_) return;
  std::string message(text);
  webkit_script_message_reply_return_error_message(reply_, message.c_str());
  release();
}

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& handler = *static_cast<const ScriptMessageHandler*>(data);
  std::string json;
  if (char* text = jsc_value_to_json(value, 0)) {
    json = text;
    g_free(text);
  }
  handler(std::move(json), ScriptReply(reply, jsc_value_get_context(value)));
  // TRUE tells WebKit the reply is being handled; the ScriptReply passed on settles it.
  return TRUE;
}

}  // namespace

void register_script_messages(WebKitUserContentManager* manager, const char* name,
                              ScriptMessageHandler handler) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_message), new ScriptMessageHandler(std::move(handler)),
      [](gpointer data, GClosure*) { delete static_cast<ScriptMessageHandler*>(data); },
      GConnectFlags{});
}

}  // namespace qb
