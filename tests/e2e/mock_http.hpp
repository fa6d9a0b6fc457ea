// A small HTTP server on loopback for end-to-end tests: a mock chat provider
// (Server-Sent Events with CORS headers) and pages served to the webview.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvin::e2e {

struct HttpRequest {
  std::string method;
  std::string path;  // with the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent one after another with `pause` between them (a stream); the body
  // ends when the connection closes.
  std::vector<std::string> chunks;
  std::chrono::milliseconds pause{0};
  // Called before chunk i is sent (e.g. to hold the stream at a point).
  std::function<void(std::size_t)> before_chunk;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // port 0: any free port.
  HttpServer(int port, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
};

// CORS headers that let a page of any origin read the answer.
std::vector<std::pair<std::string, std::string>> cors_headers();
// The preflight answer for a cross-origin POST with a JSON body and a key.
HttpResponse preflight_response();
// An OpenAI-style chat-completion stream that sends `pieces` as deltas.
HttpResponse chat_stream(const std::vector<std::string>& pieces,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(40));

}  // namespace zorvin::e2e
