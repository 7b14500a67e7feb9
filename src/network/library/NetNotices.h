// The ids of the layer's own notices: packets the layer hands to the
// program about connections and pings. Byte 0 of a received packet is its
// id; a notice carries only its id (the sender's address and unique id are
// the packet's). A program's packet whose id is one of these is dropped on
// arrival, so that no peer can pass one of its packets off as a notice.
#pragma once

#include <cstdint>

namespace orrery::net {

enum NetNoticeId : uint8_t {
  kNoticeUnused1 = 1,  // never produced
  kNoticeNamedCall = 11,  // a named-call packet, handed back to the layer
  kNoticeConnectionAccepted = 14,  // connecting side: the handshake finished
  kNoticeConnectionFailed = 15,  // connecting side: nobody answered
  kNoticeAlreadyConnected = 16,  // connecting side: that address is connected
  kNoticeNewIncomingConnection = 17,  // accepting side: the handshake finished
  kNoticeNoFreeIncomingConnections = 18,  // connecting side: the incoming limit is reached
  kNoticeDisconnected = 19,  // the other side closed the connection
  kNoticeConnectionLost = 20,  // the other side went silent
  kNoticeSecurityMismatch = 21,  // connecting side: the two sides' security differs
  kNoticeBanned = 22,  // never produced (there is no ban list)
  kNoticeInvalidPassword = 23,  // connecting side: the password was wrong
  kNoticeUnused26 = 26,  // never produced
  kNoticeTimestamp = 27,  // not a notice: marks a timestamped packet
  kNoticePong = 28,  // an answer to an unconnected ping
  kNoticeUnused69 = 69,  // NAT traversal's notices (produced by its plug-in)
  kNoticeUnused71 = 71,
  kNoticeUnused73 = 73,
  kNoticeUnused74 = 74,
};

// True for the ids a peer's packet may not start with (after a timestamp
// as well).
bool IsLayerNoticeId(uint8_t id);
// The text form of a notice id, for logs ("unknown notice" for others).
const char* NoticeText(uint8_t id);

}  // namespace orrery::net
