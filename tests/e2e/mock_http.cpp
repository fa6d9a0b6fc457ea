/*
 * Runs a loopback HTTP/1.1 server for tests. The constructor binds and listens, then an acceptor
 * thread polls the socket and starts one worker thread per connection. Each worker reads the head
 * up to the blank line and the body by Content-Length, then records the request under the mutex.
 * It asks the handler for a response, writes the status line, headers and chunks, and closes. The
 * destructor stops accepting and joins every thread, so the handler and the stored requests
 * outlive all workers.
 */
#include "e2e/mock_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace zorvin::e2e {

HttpServer::HttpServer(int port, Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a fixed port be bound again while an earlier socket on it is still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks a free port; getsockname reads back the one bound, so port() and
  // base() report it.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once listen_fd_ and port_ are set, since the acceptor reads them from its own
  // thread.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // Workers are joined only after the acceptor has ended, so no thread is added to workers_ while
  // it is walked.
  close(listen_fd_);
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so a caller can read it while workers still append.
  return requests_;
}

void HttpServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout lets the loop see stop_ even when no client connects; a timeout or error
    // just loops.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE; an
    // error or zero bytes written returns false.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void HttpServer::serve(int fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads until the blank line that ends the head; a peer that closes, an error or the 10 s
  // deadline leaves header_end at npos, and the connection is closed without an answer.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0) break;
    if (!(p.revents & POLLIN)) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, std::size_t(n));
  }
  if (header_end == std::string::npos) {
    close(fd);
    return;
  }
  HttpRequest req;
  std::stringstream head(data.substr(0, header_end));
  std::string line, version;
  std::getline(head, line);
  // The request line splits on whitespace into method, target with its query, and version; the
  // version is not kept.
  std::stringstream(line) >> req.method >> req.path >> version;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Lower-cased so the content-length lookup matches any case the client sent; a repeated header
    // keeps its last value.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    // Drops only leading spaces; a value of only spaces becomes empty, since erase from npos
    // clears to the end.
    value.erase(0, value.find_first_not_of(' '));
    req.headers[name] = value;
  }
  // Bytes read past the head already belong to the body.
  req.body = data.substr(header_end + 4);
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end())
    length = std::stoul(it->second);
  // A peer that closes early leaves a short body; without Content-Length the body is whatever came
  // with the head.
  while (req.body.size() < length) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, std::size_t(n));
  }
  {
    // Recorded before the handler runs, so requests() shows it even while the handler is still
    // answering.
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  HttpResponse res = handler_(req);
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  // No Content-Length is sent: the body ends when the connection closes, which lets chunks stream
  // for as long as they last.
  out += "Connection: close\r\n\r\n";
  if (send_all(fd, out)) {
    for (std::size_t i = 0; i < res.chunks.size(); ++i) {
      // The pause falls between chunks, never before the first; before_chunk(i) runs after it,
      // just before chunk i goes out.
      if (i && res.pause.count()) std::this_thread::sleep_for(res.pause);
      if (res.before_chunk) res.before_chunk(i);
      if (!send_all(fd, res.chunks[i])) break;
    }
  }
  // Shutting down the write side sends the end of the stream before the descriptor is closed.
  shutdown(fd, SHUT_WR);
  close(fd);
}

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Allow-Headers", "authorization, content-type, x-title, http-referer"},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}};
}

HttpResponse preflight_response() {
  HttpResponse r;
  r.status = 204;
  r.headers = cors_headers();
  r.headers.emplace_back("Access-Control-Max-Age", "600");
  return r;
}

HttpResponse chat_stream(const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
  HttpResponse r;
  r.headers = cors_headers();
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  for (const auto& p : pieces) {
    // One event per piece; for example "Hi" gives data:
    // {"choices":[{"delta":{"content":"Hi"},"index":0}]} followed by a blank line.
    nlohmann::json event = {{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}};
    r.chunks.push_back("data: " + event.dump() + "\n\n");
  }
  // The stream ends with the [DONE] event that OpenAI-style clients wait for.
  r.chunks.push_back("data: [DONE]\n\n");
  r.pause = pause;
  return r;
}

}  // namespace zorvin::e2e
