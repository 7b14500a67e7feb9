#include "app/platform/NetworkPlatform.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "network/NetworkConstants.h"

namespace orrery {

namespace {

using net::EchoOutcome;

std::string ErrnoText(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

bool ListIPv4Addresses(std::vector<uint32_t>& addresses, std::string& error) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    error = ErrnoText("getifaddrs", errno);
    return false;
  }
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr. Results are appended, so entries
    // already in the vector stay; loopback addresses are listed too.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    addresses.push_back(ntohl(address->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return true;
}

bool QueryDns(const std::string& name, uint16_t type, uint32_t serverIp, uint16_t serverPort,
              std::vector<uint8_t>& reply, std::string& error) {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) {
    error = "the resolver could not be set up";
    return false;
  }
  // With port 0 the system's configured servers are asked and serverIp is ignored.
  if (serverPort != 0) {
    // One name server of the caller's, instead of the system's.
    state.nscount = 1;
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_addr.s_addr = htonl(serverIp);
    state.nsaddr_list[0].sin_port = htons(serverPort);
    // The wait in seconds and the number of tries, which keep the wait for a silent server short.
    state.retrans = 1;
    state.retry = 2;
  }
  reply.resize(net::kMaxDnsReplyBytes);
  // res_nquery asks for the name as it is (no search list) and answers the
  // reply's length, or -1 for a failure or a reply without answers (then
  // h_errno says why).
  const int length = res_nquery(&state, name.c_str(), ns_c_in, type, reply.data(), static_cast<int>(reply.size()));
  // Read before res_nclose, so that the clean-up cannot change the reason reported below.
  const int why = h_errno;
  res_nclose(&state);
  if (length < 0) {
    reply.clear();
    error = hstrerror(why);
    return false;
  }
  // The length can be that of the full reply even when the buffer held less of it, so it is capped
  // at the buffer's size.
  reply.resize(static_cast<size_t>(std::min<int>(length, static_cast<int>(net::kMaxDnsReplyBytes))));
  return true;
}

// The Internet checksum: big-endian 16-bit words are summed, an odd last byte counting as a high
// byte, then carries are folded back in and the result is inverted. For example 0xFFFF + 0x0002 =
// 0x10001 folds to 0x0002 and returns 0xFFFD.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if ((size & 1) != 0) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Echoes running at once in this process share its id, so the sequence number tells them apart. It
// wraps from 65535 to 0.
std::atomic<uint16_t> gEchoSequence{1};

EchoOutcome Echo(uint32_t target, const uint8_t* payload, size_t size, uint32_t timeoutMs, uint32_t& roundTripMs,
                 std::string& error) {
  // An unprivileged ICMP socket (the kernel sets the request's id and keeps
  // other processes' replies away), else a raw one (which needs the
  // privilege and sees every ICMP packet, so replies are matched here).
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd < 0) {
    // Kept because the second socket call overwrites errno, and the text gives both reasons.
    const int first = errno;
    fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
      error = ErrnoText("ICMP socket", first) + "; " + ErrnoText("raw ICMP socket", errno);
      return EchoOutcome::kNoSocket;
    }
    raw = true;
  }
  const uint16_t id = static_cast<uint16_t>(getpid());
  const uint16_t sequence = gEchoSequence.fetch_add(1);
  std::vector<uint8_t> request(8 + size);
  request[0] = ICMP_ECHO;
  request[4] = static_cast<uint8_t>(id >> 8);
  request[5] = static_cast<uint8_t>(id);
  request[6] = static_cast<uint8_t>(sequence >> 8);
  request[7] = static_cast<uint8_t>(sequence);
  if (size != 0) std::memcpy(request.data() + 8, payload, size);
  // Summed while bytes 2 and 3 are still zero, since the checksum must not count itself.
  const uint16_t sum = Checksum(request.data(), request.size());
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(target);
  const auto start = std::chrono::steady_clock::now();
  // A failed send also ends as kNoReply, but unlike a timeout it leaves a text in error.
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    error = ErrnoText("echo request", errno);
    close(fd);
    return EchoOutcome::kNoReply;
  }
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> buffer(1500);
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    // With a timeout of 0 the request is still sent, but the loop ends here at once.
    if (now >= deadline) break;
    pollfd descriptor{fd, POLLIN, 0};
    // Rounded up: with 0.4 ms left the cast gives 0, and poll would return at once, over and over,
    // until the deadline.
    const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    if (poll(&descriptor, 1, wait) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    // Replies from other hosts, and replies to other requests, are not ours.
    if (ntohl(from.sin_addr.s_addr) != target) continue;
    size_t offset = 0;
    if (raw) {
      if (static_cast<size_t>(got) < 20) continue;
      // A raw socket delivers the IP header too. The low four bits of its first byte count 32-bit
      // words, so 0x45 gives 5 * 4 = 20 bytes to skip.
      offset = static_cast<size_t>(buffer[0] & 0x0F) * 4;
    }
    // The length is tested before the ICMP header is read. A raw socket also sees other ICMP
    // types, such as our own request when the target is this machine.
    if (static_cast<size_t>(got) < offset + 8 || buffer[offset] != ICMP_ECHOREPLY) continue;
    const uint16_t replySequence = static_cast<uint16_t>(buffer[offset + 6] << 8 | buffer[offset + 7]);
    const uint16_t replyId = static_cast<uint16_t>(buffer[offset + 4] << 8 | buffer[offset + 5]);
    // On the unprivileged socket the kernel has replaced our id, so comparing it there would
    // reject the right reply.
    if (replySequence != sequence || (raw && replyId != id)) continue;
    roundTripMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    close(fd);
    return EchoOutcome::kReply;
  }
  close(fd);
  return EchoOutcome::kNoReply;
}

// Finds the local address that traffic to target would leave from; local is written only on
// success.
bool OutgoingLocalAddress(uint32_t target, uint16_t port, uint32_t& local, std::string& error) {
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    error = ErrnoText("UDP socket", errno);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(target);
  to.sin_port = htons(port);
  // Connecting a UDP socket only picks the route; nothing is sent.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    error = ErrnoText("connect", errno);
    close(fd);
    return false;
  }
  // The connect also gave the socket its source address, which is read back here.
  sockaddr_in self{};
  socklen_t length = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
    error = ErrnoText("getsockname", errno);
    close(fd);
    return false;
  }
  close(fd);
  local = ntohl(self.sin_addr.s_addr);
  return true;
}

// Filled by position, so the order must match the members.
const net::NetPlatformFunctions kFunctions{&ListIPv4Addresses, &QueryDns, &Echo, &OutgoingLocalAddress};

}  // namespace

const net::NetPlatformFunctions* GetNetworkPlatformFunctions() { return &kFunctions; }

}  // namespace orrery
