/*
 * Serves the zorvin scheme from the application's asset set. Each WebKit request is copied into a
 * Job and answered by serve_asset on a GTask worker thread. The reply is then turned into a WebKit
 * response in finish_on_main, which runs in the main context where the task was created. The
 * SchemeState is owned by the web context through the registration's destroy notify, and each Job
 * holds its own share of the application context. Exceptions never leave a callback: they become a
 * 500 reply or a request finished with an error.
 */
#include "platform/gtk/scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <vector>

#include "assets/serve.hpp"
#include "platform/bridge/delivery.hpp"
#include "platform/gtk/gobject.hpp"

namespace zorvin::platform::gtk {

namespace {

constexpr const char* SCHEME = "zorvin";

// Owned by WebKit as the scheme's user data and deleted by the destroy notify given at
// registration.
struct SchemeState {
  std::shared_ptr<const context::ApplicationContext> context;
};

// Method and URI are filled on the main thread and the response by the worker; the task owns the
// Job and deletes it when the task is finalized.
struct Job {
  std::shared_ptr<const context::ApplicationContext> context;
  std::string method;
  std::string uri;
  assets::AssetResponse response;
};

// Returns TRUE in every case, so finish_on_main always runs; a missing context or asset set, or
// any exception, shows as status 500 with an empty body.
void decode_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    if (job->context && job->context->assets) {
      job->response = assets::serve_asset(job->method, job->uri,
                                          bridge::LOCAL_ORIGIN,
                                          *job->context->assets);
      // The built-in configuration sets none, so no such header is sent.
      if (const auto& policy = job->context->config.content_security_policy)
        job->response.headers.emplace_back("Content-Security-Policy", *policy);
    } else
      job->response = {500, {{"Content-Type", "text/plain"}}, {}};
  } catch (...) {
    job->response = {500, {{"Content-Type", "text/plain"}}, {}};
  }
  g_task_return_boolean(task, TRUE);
}

// Last resort when even building the response throws, so WebKit is still told that the request has
// ended.
void fail_request(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "cannot answer the request");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void respond(WebKitURISchemeRequest* request, Job* job);

void finish_on_main(GObject*, GAsyncResult* result, gpointer user_data) {
  // Adopts the reference taken with g_object_ref in start_request, so the request is released once
  // it has been answered.
  auto request = adopt(static_cast<WebKitURISchemeRequest*>(user_data));
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  // Nothing may unwind into GLib.
  try {
    respond(request.get(), job);
  } catch (...) {
    fail_request(request.get());
  }
}

void respond(WebKitURISchemeRequest* request, Job* job) {

  // The body moves to the heap so the GBytes can point into it without a copy; the free function
  // deletes the vector when the last reference goes. An empty body gives a zero-length stream.
  auto* body = new std::vector<std::uint8_t>(std::move(job->response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      body);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The size is read before dropping our reference; the memory stream holds its own reference to
  // the bytes.
  gsize size = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(),
                                        static_cast<guint>(job->response.status),
                                        nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Matched case-insensitively, so "content-type" also sets WebKit's own content type as well as
    // the raw header.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void start_request(WebKitURISchemeRequest* request, SchemeState* state);

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    start_request(request, static_cast<SchemeState*>(data));
  } catch (...) {
    fail_request(request);
  }
}

void start_request(WebKitURISchemeRequest* request, SchemeState* state) {
  auto job = std::make_unique<Job>();
  job->context = state->context;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method is served as GET.
  job->method = method ? method : "GET";
  job->uri = webkit_uri_scheme_request_get_uri(request);

  // The request travels with the task and is released when it finishes.
  GTask* task = g_task_new(nullptr, nullptr, finish_on_main, g_object_ref(request));
  // Ownership of the Job passes to the task here; the deleter runs when the task is finalized,
  // after finish_on_main has used it.
  g_task_set_task_data(task, job.release(), [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, decode_in_thread);
  // Drops our reference; the task stays alive while the worker runs and until its callback has
  // been called.
  g_object_unref(task);
}

}  // namespace

void register_local_scheme(
    WebKitWebContext* web_context,
    std::shared_ptr<const context::ApplicationContext> app_context) {
  // Freed by WebKit through the destroy notify, so the context share lives as long as the scheme's
  // registration.
  auto* state = new SchemeState{std::move(app_context)};
  webkit_web_context_register_uri_scheme(
      web_context, SCHEME, on_request, state,
      [](gpointer p) { delete static_cast<SchemeState*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

}  // namespace zorvin::platform::gtk
