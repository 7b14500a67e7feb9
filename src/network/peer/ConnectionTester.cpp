/*
 * Runs one connection test at a time over a peer of its own and reports it as a number: -1 while
 * undecided, -2 for a failure, 2 and up for a verdict. StartOrPoll opens the connection and picks
 * the mode: 1 runs the NAT detection, 2 sends the server the game's own port, 0 means no test is
 * running. Step must then be called repeatedly: it takes in the packets, lets OnAccepted send what
 * the mode needs, and turns the answer into status_.
 */
#include "network/peer/ConnectionTester.h"

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/library/NatTypeDetectionClient.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"

namespace orrery {

using net::NetAddress;

// Verdicts 3 and 4 are not in this table: Step sets 3 for the unreachable message and StartTest
// sets 4 itself. A byte above 4 gives -2, which counts as a failure.
int32_t TesterStatusForResultByte(uint8_t byte) {
  switch (byte) {
    case 0: return 2;
    case 1: return 7;
    case 2: return 8;
    case 3: return 5;
    case 4: return 6;
    default: return -2;
  }
}

ConnectionTester::ConnectionTester(const NetAddress& server, const Game& game)
    : peer_(std::make_unique<net::NetPeer>()),
      detector_(std::make_unique<net::NatTypeDetectionClient>()),
      server_(server),
      game_(game) {
  peer_->AttachPlugin(detector_.get());
}

ConnectionTester::~ConnectionTester() {
  // Detached while both objects still exist, so the peer holds no pointer to a destroyed detector,
  // whatever the order of the members.
  peer_->DetachPlugin(detector_.get());
  peer_->Shutdown(0);
}

void ConnectionTester::SetServerAddress(const NetAddress& server) {
  server_ = server;
  status_ = -1;
  mode_ = 0;
  peer_->Shutdown(net::kRestartBlockMs);
}

void ConnectionTester::Stop(int32_t status) {
  status_ = status;
  mode_ = 0;
  peer_->Shutdown(net::kRestartBlockMs);
}

int32_t ConnectionTester::StartOrPoll(bool natTest) {
  if (mode_ > 0 && (status_ == -1 || status_ >= 2)) return -1;
  if (status_ == -2) {
    // The wait counts from the start of the failed test, not from its end. startTime_ is set here
    // too because StartTest sets it only after Startup succeeds; a failing Startup would otherwise
    // be retried on every call.
    if (NetworkCalendarSeconds() - startTime_ < net::kTesterRetrySeconds) return -2;
    startTime_ = NetworkCalendarSeconds();
    status_ = -1;
  }
  return StartTest(natTest);
}

int32_t ConnectionTester::StartTest(bool natTest) {
  if (!peer_->IsActive()) {
    net::NetSocketDescriptor socket;
    if (!peer_->Startup(net::kClientSlots, 1, socket)) {
      ORRERY_ERROR(net::kTesterStartFailedReport);
      status_ = -2;
      return -2;
    }
  }
  startTime_ = NetworkCalendarSeconds();
  if (!server_.IsAssigned() || server_.ip == NetAddress::Unassigned().ip) {
    if (!net::ResolveHostAddress(server_, GetNetworkHostText(NetworkHostKind::kTester),
                                 net::kTesterUnresolvedReport)) {
      status_ = -2;
      return -2;
    }
  }
  const bool publicAddress = net::HasPublicIPv4Address();
  if (!publicAddress || natTest) {
    if (!peer_->IsConnected(server_) && !peer_->Connect(server_.ToText(false), server_.port, nullptr, 0)) {
      ORRERY_ERROR(net::kTesterConnectReport);
      status_ = -2;
      return -2;
    }
    mode_ = 1;
    status_ = -1;
    return -1;
  }
  // A missing callback counts as not being a server. With a public address and no server role no
  // connection is made: the verdict is 4 at once and the peer is shut down again.
  const bool isServer = game_.isServer != nullptr && game_.isServer(game_.context);
  if (!isServer) {
    Stop(4);
    return 4;
  }
  if (!peer_->Connect(server_.ToText(false), server_.port, nullptr, 0)) {
    ORRERY_ERROR(net::kTesterConnectReport);
    status_ = -2;
    return -2;
  }
  mode_ = 2;
  status_ = -1;
  return -1;
}

void ConnectionTester::OnAccepted() {
  if (mode_ == 1) {
    if (!detector_->Start(*peer_, server_)) {
      ORRERY_ERROR(net::kSendFailedReport);
      Stop(-2);
    }
    return;
  }
  if (mode_ != 2) return;
  net::NetBitStream request;
  request.WriteBits(kTesterRequestId, 8);
  const uint16_t port = game_.ownPort != nullptr ? game_.ownPort(game_.context) : 0;
  // The 16-bit port fills a 32-bit field, so the request is 40 bits long with the id.
  request.WriteBits(port, 32);
  if (!peer_->Send(request, 1, net::kReliable, 0, server_, false)) {
    ORRERY_ERROR(net::kSendFailedReport);
    Stop(-2);
  }
}

int32_t ConnectionTester::Step() {
  if (mode_ > 0 && NetworkCalendarSeconds() - startTime_ > net::kTesterTimeoutSeconds) {
    // The status stays -1 and the peer up: the caller sees -2 once, and the
    // next start-or-poll starts a new test.
    LogPrintf("%s\n", net::kTesterTimeoutReport);
    mode_ = 0;
    return -2;
  }
  if (!peer_->IsActive() || mode_ == 0) return status_;
  while (net::NetPacket* packet = peer_->Receive()) {
    const uint8_t id = net::PacketId(packet->data.data(), packet->data.size());
    const bool fromServer = packet->sender == server_;
    bool concluded = false;
    // Packets from other addresses are dropped, except the notice of a new incoming connection,
    // which falls to the default case and is just logged.
    if (!fromServer && id != net::kNoticeNewIncomingConnection) {
      LogPrintf("Network: the connection tester dropped a packet of id %u from %s\n", static_cast<unsigned>(id),
                packet->sender.ToText().c_str());
    } else {
      switch (id) {
        case net::kNoticeConnectionFailed:
          status_ = -2;
          concluded = true;
          break;
        case net::kNoticeAlreadyConnected:
        case net::kNoticeConnectionAccepted: OnAccepted(); break;
        case net::kNoticeNoFreeIncomingConnections:
        case net::kNoticeDisconnected:
        case net::kNoticeConnectionLost:
        case net::kNoticeBanned:
          LogPrintf("Network: the connection test ended: %s\n", net::NoticeText(id));
          status_ = -2;
          concluded = true;
          break;
        case kTesterResultId:
          // Needs the id and a result byte: a byte of 1 gives status 7, a one-byte packet gives
          // -2.
          status_ = packet->data.size() >= 2 ? TesterStatusForResultByte(packet->data[1]) : -2;
          if (status_ == -2) LogPrintf("%s\n", net::kTesterBadResultReport);
          concluded = true;
          break;
        case kTesterUnreachableId:
          status_ = 3;
          concluded = true;
          break;
        default:
          LogPrintf("Network: the connection tester got id %u from %s\n", static_cast<unsigned>(id),
                    packet->sender.ToText().c_str());
          break;
      }
    }
    peer_->ReleasePacket(packet);
    if (concluded) {
      mode_ = 0;
      peer_->Shutdown(net::kRestartBlockMs);
      break;
    }
    // OnAccepted may have called Stop, which shuts the peer down; the loop must not receive from
    // it again.
    if (mode_ == 0) break;
  }
  return status_;
}

}  // namespace orrery
