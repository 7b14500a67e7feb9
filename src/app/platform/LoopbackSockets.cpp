/*
 * Carries out the audio engine's socket calls with non-blocking system sockets and hands them over
 * as one function table. Listen makes the listener, LocalPort tells its port, Accept makes the
 * client sockets that Send and Receive work on, and Close ends either kind. Accept, Send and
 * Receive answer kAudioWouldBlock when they would have to wait or a signal interrupts them, so the
 * caller can try again later.
 */
#include "app/platform/LoopbackSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orrery {

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Port 0 lets the system pick a free port, which LocalPort then reads back.
AudioResult Listen(uint16_t port, AudioSocket* listener) {
  *listener = kAudioNoSocket;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return kAudioConnectionFailed;
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return kAudioConnectionFailed;
  }
  *listener = s;
  return kAudioOk;
}

AudioResult Accept(AudioSocket listener, AudioSocket* client) {
  *client = kAudioNoSocket;
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is asked
  // for again.
  const int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) return WouldBlock(errno) || errno == EINTR ? kAudioWouldBlock : kAudioConnectionFailed;
  *client = s;
  return kAudioOk;
}

AudioResult Send(AudioSocket socket, const void* data, uint32_t length, uint32_t* sent) {
  *sent = 0;
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. Fewer
  // bytes than length may be taken.
  const ssize_t n = ::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return WouldBlock(errno) || errno == EINTR ? kAudioWouldBlock : kAudioConnectionFailed;
  *sent = static_cast<uint32_t>(n);
  return kAudioOk;
}

AudioResult Receive(AudioSocket socket, void* buffer, uint32_t length, uint32_t* received) {
  *received = 0;
  // Without this, a recv of zero bytes would return 0 and be taken below for the peer's close.
  if (length == 0) return kAudioOk;
  const ssize_t n = ::recv(static_cast<int>(socket), buffer, length, MSG_DONTWAIT);
  if (n < 0) return WouldBlock(errno) || errno == EINTR ? kAudioWouldBlock : kAudioConnectionFailed;
  if (n == 0) return kAudioConnectionFailed;
  *received = static_cast<uint32_t>(n);
  return kAudioOk;
}

AudioResult Close(AudioSocket socket) {
  if (socket < 0) return kAudioInvalidArgument;
  return ::close(static_cast<int>(socket)) == 0 ? kAudioOk : kAudioConnectionFailed;
}

AudioResult LocalPort(AudioSocket socket, uint16_t* port) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return kAudioConnectionFailed;
  *port = ntohs(address.sin_port);
  return kAudioOk;
}

// Filled by position, so the order must match the members.
const AudioSocketFunctions kLoopbackSockets{&Listen, &Accept, &Send, &Receive, &Close, &LocalPort};

}  // namespace

const AudioSocketFunctions* GetLoopbackSocketFunctions() { return &kLoopbackSockets; }

}  // namespace orrery
