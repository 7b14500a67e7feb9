// A small HTTP/1.1 server of the tests' own on 127.0.0.1 and a port the
// system picks. Each path answers as its route says: a status, headers, a
// body sent sized or chunked, a redirect, a body cut short, a lying
// Content-Length, a reset in the middle of a body, a body trickled one byte
// at a time, or a stall that holds the connection until the server stops
// (so that a client's timeout, not a sleep, ends the wait). Every
// request is counted and recorded (method, path, headers, body), so tests
// can see what was sent and whether anything was.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orrery::web_test {

struct Route {
  Route() = default;
  Route(int statusCode, std::string reasonText, std::vector<std::pair<std::string, std::string>> headerList,
        std::string bodyText)
      : status(statusCode), reason(std::move(reasonText)), headers(std::move(headerList)), body(std::move(bodyText)) {}

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  // A Content-Length other than the body's size ("" = the real size; used
  // for lying servers). Not sent with chunked.
  std::string contentLength;
  // Bytes of the body sent before the connection closes (-1 = all).
  long cutAfter = -1;
  // After the headers and cutAfter bytes, wait until the server stops.
  bool stall = false;
  // After the headers and cutAfter bytes, reset the connection (the client
  // sees a connection reset, not an orderly close).
  bool reset = false;
  // Send the body one byte at a time, trickleMilliseconds apart (0: all at
  // once). The trickle ends with the body, when the client goes, or when
  // the server stops.
  int trickleMilliseconds = 0;
  // When set, nothing is sent until the test opens the gate (or the server
  // stops), so a test can look at a request before its reply can arrive.
  std::shared_ptr<std::atomic<bool>> gate;
  // When set, these bytes are the whole response, sent as they are (a
  // server of another protocol, or a hostile one); stall still applies.
  std::string raw;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string headers;
  std::string body;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackHttpServer() { Stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool IsListening() const { return listener_ >= 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void SetRoute(const std::string& path, const Route& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = route;
  }
  int RequestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(requests_.size());
  }
  std::vector<RecordedRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    stopped_.notify_all();
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(socket);
        return;
      }
      openSockets_.push_back(socket);
      connections_.emplace_back([this, socket] { Serve(socket); });
    }
  }

  static bool SendAll(int socket, const char* data, size_t length) {
    while (length > 0) {
      const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      length -= static_cast<size_t>(sent);
    }
    return true;
  }

  // One request per connection (the response says so).
  void Serve(int socket) {
    std::string input;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = input.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      input.append(buffer, static_cast<size_t>(got));
    }
    if (headerEnd == std::string::npos) {
      Close(socket);
      return;
    }
    RecordedRequest request;
    const std::string head = input.substr(0, headerEnd);
    const size_t firstSpace = head.find(' ');
    const size_t secondSpace = head.find(' ', firstSpace + 1);
    request.method = head.substr(0, firstSpace);
    request.path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.headers = head;
    size_t bodyLength = 0;
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      const size_t at = head.find(name);
      if (at != std::string::npos) bodyLength = std::stoul(head.substr(at + std::strlen(name)));
    }
    request.body = input.substr(headerEnd + 4);
    while (request.body.size() < bodyLength) {
      const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<size_t>(got));
    }
    Route route;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      const std::string path = request.path.substr(0, request.path.find('?'));
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) {
      route.status = 404;
      route.reason = "Not Found";
      route.body = "no such thing";
    }
    if (route.gate != nullptr) {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && !route.gate->load()) stopped_.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (!route.raw.empty()) {
      SendAll(socket, route.raw.data(), route.raw.size());
      if (route.stall) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
      }
      Close(socket);
      return;
    }
    std::string response = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
    for (const auto& [name, value] : route.headers) response += name + ": " + value + "\r\n";
    if (route.chunked) {
      response += "Transfer-Encoding: chunked\r\n";
    } else {
      response += "Content-Length: " +
                  (route.contentLength.empty() ? std::to_string(route.body.size()) : route.contentLength) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    bool ok = SendAll(socket, response.data(), response.size());
    const size_t bodyBytes =
        route.cutAfter < 0 ? route.body.size() : std::min(route.body.size(), static_cast<size_t>(route.cutAfter));
    if (ok && route.chunked) {
      size_t at = 0;
      while (ok && at < bodyBytes) {
        const size_t piece = std::min<size_t>(bodyBytes - at, 7000);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece);
        ok = SendAll(socket, size, std::strlen(size)) && SendAll(socket, route.body.data() + at, piece) &&
             SendAll(socket, "\r\n", 2);
        at += piece;
      }
      if (ok && route.cutAfter < 0 && !route.stall) SendAll(socket, "0\r\n\r\n", 5);
    } else if (ok && route.trickleMilliseconds > 0) {
      for (size_t at = 0; ok && at < bodyBytes; ++at) {
        ok = SendAll(socket, route.body.data() + at, 1);
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_.wait_for(lock, std::chrono::milliseconds(route.trickleMilliseconds), [this] { return stopping_; }))
          break;
      }
    } else if (ok) {
      SendAll(socket, route.body.data(), bodyBytes);
    }
    if (route.reset) {
      // A zero linger time makes the close send a reset.
      linger abrupt{};
      abrupt.l_onoff = 1;
      abrupt.l_linger = 0;
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof(abrupt));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket), openSockets_.end());
      }
      ::close(socket);
      return;
    }
    if (route.stall) {
      std::unique_lock<std::mutex> lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
    }
    Close(socket);
  }

  void Close(int socket) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket), openSockets_.end());
    }
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> openSockets_;
  std::vector<std::thread> connections_;
};

}  // namespace orrery::web_test
