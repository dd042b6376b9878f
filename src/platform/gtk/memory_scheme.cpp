/*
 * Serves a WebKit URI scheme from memory: register_memory_scheme stores a heap copy of the handler
 * with the context, and answer_request runs it for each request and turns the returned
 * SchemeResponse into a WebKit response with a stream body, headers and status.
 */
#include "platform/gtk/memory_scheme.h"

#include <libsoup/soup.h>

#include "platform/gtk/gobject_ptr.h"

namespace qb {
namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  // The handler is the heap copy made in register_memory_scheme; the context's destroy notify
  // frees it.
  const auto& handler = *static_cast<const SchemeHandler*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path reaches the handler as an empty string.
  SchemeResponse answer = handler(path ? path : "");

  // The bytes stay in the string until WebKit has read them.
  auto* body = new std::string(std::move(answer.body));
  const auto size = static_cast<gint64>(body->size());
  // The GBytes points at the string's buffer without copying it; its free function deletes the
  // string once the last reference to the bytes is gone.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one can be dropped.
  g_bytes_unref(bytes);
  auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), size));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the map
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_memory_scheme(WebKitWebContext* context, const char* scheme, SchemeHandler handler) {
  webkit_web_context_register_uri_scheme(
      context, scheme, answer_request, new SchemeHandler(std::move(handler)),
      [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

}  // namespace qb
