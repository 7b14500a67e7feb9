/*
 * Carries datagrams between a client and the server on a thread of its own, started by the
 * constructor once the socket is bound. Each datagram is recorded, then may be dropped, held back,
 * tampered with or doubled, in that order. The test's thread reaches the running relay through
 * atomics and through mutex_, which guards the record and the tamper function.
 */
#include "network/standins/UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>

namespace orrery::net::testing {

namespace {

// The most datagrams the relay keeps for a test to look at.
constexpr size_t kMaxKeptDatagrams = 200000;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UdpRelay::UdpRelay(uint16_t serverPort, Faults faults) : serverPort_(serverPort), faults_(faults) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) return;
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    // Makes Ok() false and keeps the destructor from closing the descriptor again.
    socket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

UdpRelay::~UdpRelay() {
  stop_.store(true);
  // Joined before the close, so that the thread does not poll a closed descriptor.
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

std::vector<std::vector<uint8_t>> UdpRelay::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void UdpRelay::SetTamper(Tamper tamper) {
  // Run calls the tamper function under this same lock, so that function must not call Seen or
  // SetTamper: it would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  tamper_ = std::move(tamper);
}

void UdpRelay::Run() {
  std::mt19937 random(faults_.seed);
  const sockaddr_in server = Loopback(serverPort_);
  std::optional<sockaddr_in> client;
  // One held-back datagram per direction (0: to the server, 1: to the client).
  std::optional<std::vector<uint8_t>> held[2];
  auto sendTo = [&](const std::vector<uint8_t>& bytes, int direction) {
    const sockaddr_in& to = direction == 0 ? server : *client;
    ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  std::vector<uint8_t> buffer(65536);
  while (!stop_.load()) {
    pollfd descriptor{socket_, POLLIN, 0};
    // The 10 ms limit also bounds how long a stop request goes unnoticed.
    if (::poll(&descriptor, 1, 10) <= 0) {
      // Idle: let held datagrams go, so nothing waits forever.
      for (int d = 0; d < 2; ++d) {
        if (held[d] && (d == 0 || client)) sendTo(*held[d], d);
        held[d].reset();
      }
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t size =
        ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (size < 0) continue;
    std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (seen_.size() < kMaxKeptDatagrams) seen_.push_back(bytes);
    }
    const bool fromServer = from.sin_port == server.sin_port && from.sin_addr.s_addr == server.sin_addr.s_addr;
    // Whoever sent last, other than the server, is the client that replies go to.
    if (!fromServer) client = from;
    const int direction = fromServer ? 1 : 0;
    if (direction == 1 && !client) continue;
    if (!forwarding_.load() || random() % 100 < faults_.dropPercent) {
      dropped_.fetch_add(1);
      continue;
    }
    // With A held back, the next datagram B goes out first and A follows it. If one is already
    // held, the new one is sent normally.
    if (random() % 100 < faults_.reorderPercent && !held[direction]) {
      held[direction] = std::move(bytes);
      continue;
    }
    std::vector<std::vector<uint8_t>> alsoSend;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tamper_) tamper_(bytes, direction, alsoSend);
    }
    sendTo(bytes, direction);
    for (const auto& extra : alsoSend) sendTo(extra, direction);
    if (random() % 100 < faults_.duplicatePercent) sendTo(bytes, direction);
    if (held[direction]) {
      sendTo(*held[direction], direction);
      held[direction].reset();
    }
  }
}

}  // namespace orrery::net::testing
