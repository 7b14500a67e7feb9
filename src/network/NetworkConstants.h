// The constants of the networking layer that its users leave to us, each in
// one place with what it bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::net {

// Texts written through the bit stream carry at most this many bytes; a
// longer text is cut (at a character boundary) and a reader refuses more.
inline constexpr size_t kMaxStreamTextBytes = 4096;

// ENet's limits, set on every host the layer creates.
// The largest message the layer hands to ENet or accepts from it.
inline constexpr size_t kMaxPacketBytes = 4 * 1024 * 1024;
// Packets handed back by the program that a peer keeps for reuse, and the
// largest buffer such a packet may keep (bigger ones are freed).
inline constexpr size_t kSparePackets = 1024;
inline constexpr size_t kSparePacketBytes = 2048;
// The most data waiting to be assembled per connection (fragments of
// messages not yet whole).
inline constexpr size_t kMaxWaitingDataBytes = 8 * 1024 * 1024;
// The most connections one peer can have (ENet's peer count).
inline constexpr int32_t kMaxPeerSlots = 256;
// ENet channels of a connection: one for the handshake, one for the
// program's channel 0.
inline constexpr size_t kChannelCount = 2;
inline constexpr uint8_t kHandshakeChannel = 0;
inline constexpr uint8_t kProgramChannel = 1;

// A connection attempt makes this many tries this far apart before it is
// given up (notice 15).
inline constexpr uint32_t kConnectAttempts = 12;
inline constexpr uint32_t kConnectAttemptIntervalMs = 500;
// A connection whose handshake has not finished after this long is dropped,
// so that half-open connections cannot hold the slots.
inline constexpr uint32_t kHandshakeTimeoutMs = 5000;
// A connected peer that has been silent this long is lost (notice 20).
inline constexpr uint32_t kDefaultSilenceTimeoutMs = 10000;
// The service thread sleeps at most this long between passes when start-up
// asks for no interval (0), so that shutdown never waits on it for long.
inline constexpr uint32_t kMaxServiceIntervalMs = 100;
// A connected side measures the other's clock again this often (the
// offset that timestamps are converted with).
inline constexpr uint32_t kClockRefreshIntervalMs = 2000;
// Length of the accepting side's handshake challenge.
inline constexpr size_t kChallengeBytes = 16;
// Length of the proof of the password (HMAC-SHA-256).
inline constexpr size_t kPasswordProofBytes = 32;
// The incoming password is at most this long.
inline constexpr size_t kMaxPasswordBytes = 256;
// Shutdown waits at most this long for the other sides' acknowledgement of
// the closing notice.
inline constexpr uint32_t kMaxShutdownBlockMs = 1000;
// Distinct (kind, sender) pairs of refused handshake messages remembered for
// the one-line-per-kind log; beyond it refusals are counted, not logged.
inline constexpr size_t kMaxRefusalLogEntries = 64;
// A sealed packet's counter may lie this far behind the highest taken in its
// delivery class and still be taken once (unsequenced packets arrive in any
// order); anything older is refused as a replay.
inline constexpr size_t kReplayWindowPackets = 1024;

}  // namespace orrery::net

namespace orrery::net {

// Unconnected pings and their answers: one fixed size each way, so an
// answer is never larger than the ping (no amplification toward a forged
// sender).
inline constexpr size_t kUnconnectedDatagramBytes = 16;
// Pings waiting for their answer; the oldest is forgotten beyond it.
inline constexpr size_t kMaxPendingPings = 32;
// A ping's answer is taken only this long after the ping.
inline constexpr uint32_t kPendingPingLifetimeMs = 5000;

}  // namespace orrery::net

namespace orrery::net {

// A named call's name is at most this many bytes (longer names are refused
// when registered or sent, and a received one is refused before anything is
// allocated for it).
inline constexpr size_t kMaxCallNameBytes = 255;

}  // namespace orrery::net

namespace orrery::net {

// Host diagnostics.
// The local address table: this many slots of this many bytes (a
// zero-terminated dotted text each).
inline constexpr size_t kLocalAddressSlots = 10;
inline constexpr size_t kLocalAddressSlotBytes = 16;
// The longest host name a DNS query can carry (text form, without the final
// dot) and the longest label in it.
inline constexpr size_t kMaxDnsNameBytes = 253;
inline constexpr size_t kMaxDnsLabelBytes = 63;
// Aliases followed at most for one resolution; a longer chain is refused
// like a loop.
inline constexpr size_t kMaxAliasChain = 16;
// A DNS reply is read into a buffer of this size (the largest UDP or TCP
// reply there is).
inline constexpr size_t kMaxDnsReplyBytes = 65535;
// One echo: its payload (bytes of one value), the wait for the reply.
inline constexpr size_t kEchoPayloadBytes = 56;
inline constexpr uint8_t kEchoPayloadByte = 0x58;
inline constexpr uint32_t kEchoTimeoutMs = 1000;

}  // namespace orrery::net

namespace orrery::net {

// The session (peer manager) and its messages.
// An acceptance carries at most this many view-id blocks: the server hands
// out (minimum free - 1) / block size + 1 of them, and the minimum a script
// sets is bounded below, so no honest acceptance comes near it.
inline constexpr uint32_t kMaxAcceptanceBlocks = 1024;
// The most a script's minimum of free view ids may ask for.
inline constexpr int32_t kMaxMinimumFreeViewIds = 1024 * 50;
// The game's and the proxy's passwords are at most this long (the layer's
// own limit on the incoming password).
inline constexpr size_t kMaxSessionPasswordBytes = kMaxPasswordBytes;
// A host list is taken up to this many entries (the rest is ignored with a
// report); each entry is pinged.
inline constexpr size_t kMaxHostListEntries = 64;
// Sends of synchronised state per second until a script sets another rate.
inline constexpr float kDefaultSendRate = 15.0f;
// The time of the last state send after a reset: far enough in the past
// that the first update sends.
inline constexpr float kResetLastSendTime = -1000.0f;
// At the detail log level an active session logs the layer's byte counters
// this often (seconds of real time), so that a log shows whether state is
// still being sent.
inline constexpr double kByteCountLogIntervalSeconds = 1.0;
// A ping of ConnectToHostList waits this long for its answer.
inline constexpr double kHostListPingTimeoutSeconds = 5.0;
// Shutdown block times of the session: before a new session, on the quit.
inline constexpr uint32_t kRestartBlockMs = 200;
inline constexpr uint32_t kQuitBlockMs = 100;
// The session's view-id block size.
inline constexpr int32_t kViewIdBlockSize = 50;
inline constexpr int32_t kDefaultMinimumFreeViewIds = 100;
// Default ports of the servers the session uses.
inline constexpr uint16_t kDefaultFacilitatorPort = 50005;
inline constexpr uint16_t kDefaultTesterPort = 10737;
inline constexpr uint16_t kDefaultProxyPort = 10746;
inline constexpr uint16_t kDefaultDirectoryPort = 23466;
// The host directory client: the refresh interval's default (seconds), the
// least time between two registrations, how long the own peer stays up
// without a registration or a recent host-list request, the most hosts a
// list keeps, and the most bytes of a directory's text message that are
// logged.
inline constexpr int32_t kDefaultDirectoryRefreshSeconds = 10;
inline constexpr int64_t kDirectoryRegistrationSpacingSeconds = 2;
inline constexpr int64_t kDirectoryIdleSeconds = 20;
inline constexpr size_t kMaxDirectoryHosts = 256;
inline constexpr size_t kMaxDirectoryTextBytes = 512;
// Library slots a server holds beyond its incoming limit: its own outgoing
// connections (facilitator, proxy, host directory) need one each, and the
// incoming limit alone decides how many players join.
inline constexpr int32_t kServerSpareSlots = 2;
inline constexpr int32_t kOutgoingServiceConnections = 3;
// Slots of a client's peer (the server or the proxy, and the facilitator).
inline constexpr int32_t kClientSlots = 2;
// Distinct (kind, sender) pairs of refused messages remembered for the
// one-line-per-kind log.
inline constexpr size_t kMaxSessionRefusalEntries = 64;
// A connection test that has run this long has failed; a failed one is
// retried by a poll only this long after it started.
inline constexpr double kTesterTimeoutSeconds = 60.0;
inline constexpr double kTesterRetrySeconds = 61.0;
// Echo requests of the diagnostics that may wait for the worker; a script
// that asks for more is refused with a report (each waits about a second).
inline constexpr size_t kMaxQueuedEchoRequests = 16;

}  // namespace orrery::net

namespace orrery::net {

// Remote calls. The call modes: bits 0-1 the receivers, bit 2 buffered.
inline constexpr int32_t kCallToServer = 0;
inline constexpr int32_t kCallToOthers = 1;
inline constexpr int32_t kCallToAll = 2;
inline constexpr int32_t kCallToPlayer = 3;
inline constexpr int32_t kCallReceiversMask = 3;
inline constexpr int32_t kCallBuffered = 4;
// Buffered calls the server keeps for later players: at most this many per
// owner and in all; a call beyond either is not buffered (with a log line).
inline constexpr size_t kMaxBufferedCallsPerOwner = 512;
inline constexpr size_t kMaxBufferedCalls = 4096;
// A player may hold this many view-id blocks beyond what the minimum of
// free ids asks for at acceptance; a request beyond is refused.
inline constexpr int32_t kMaxViewIdBlocksBeyondMinimum = 64;

}  // namespace orrery::net

namespace orrery::net {

// Network destruction: the delay before a destroyed object goes (seconds).
inline constexpr float kNetworkDestroyDelay = 0.001f;
// The component index of an instantiation that names the whole entity.
inline constexpr uint8_t kInstantiateWholeEntity = 255;
// Ids of an instantiation's sync components: below this many bytes the
// array lives on the stack.
inline constexpr size_t kInstantiateStackIdBytes = 2000;

}  // namespace orrery::net
