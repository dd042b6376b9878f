#include "platform/pulse_connection.h"

namespace qb {

Result<std::unique_ptr<PulseConnection>> PulseConnection::open(const PulseOptions& options,
                                                               const char* thread_name) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (!connection->loop_) return fail("Could not create the sound server's event loop");
  pa_threaded_mainloop_set_name(connection->loop_, thread_name);

  pa_proplist* properties = pa_proplist_new();
  if (!options.app_name.empty()) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options.app_name.c_str());
  }
  if (!options.app_id.empty()) {
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, options.app_id.c_str());
  }
  connection->context_ = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(connection->loop_),
      options.app_name.empty() ? nullptr : options.app_name.c_str(), properties);
  pa_proplist_free(properties);
  if (!connection->context_) return fail("Could not create a sound server context");
  pa_context_set_state_callback(connection->context_, &PulseConnection::on_state, connection.get());

  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return fail("Could not start the sound server's event loop");
  }
  PulseLock lock(*connection);
  // A desktop program uses the server that runs; it never starts one itself.
  const char* server = options.server ? options.server->c_str() : nullptr;
  if (pa_context_connect(connection->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(Error(connection->error_text()).context("Could not connect to the sound server"));
  }
  while (true) {
    pa_context_state_t state = pa_context_get_state(connection->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return fail(Error(connection->error_text()).context("Could not connect to the sound server"));
    }
    connection->wait();
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  if (context_) {
    {
      PulseLock lock(*this);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  if (loop_) {
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

void PulseConnection::on_state(pa_context*, void* userdata) {
  static_cast<PulseConnection*>(userdata)->signal();
}

bool PulseConnection::finish(pa_operation* operation) const {
  if (!operation) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!ready()) {
      pa_operation_cancel(operation);
      break;
    }
    wait();
  }
  bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done;
}

}  // namespace qb
