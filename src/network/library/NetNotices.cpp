/*
 * Classifies the layer's notice ids and gives them a text for logs.
 */
#include "network/library/NetNotices.h"

namespace orrery::net {

// Ids 11 and 27 are left out on purpose: peers' named calls and timestamped packets start with
// them and have to pass.
bool IsLayerNoticeId(uint8_t id) {
  return id == 1 || (id >= 14 && id <= 23) || id == 26 || id == 28 || id == 69 || id == 71 || id == 73 ||
         id == 74;
}

// Some ids that IsLayerNoticeId accepts, such as 1 and 26, have no text of their own and fall to
// the default.
const char* NoticeText(uint8_t id) {
  switch (id) {
    case kNoticeConnectionAccepted: return "connection accepted";
    case kNoticeConnectionFailed: return "connection attempt failed";
    case kNoticeAlreadyConnected: return "already connected";
    case kNoticeNewIncomingConnection: return "new incoming connection";
    case kNoticeNoFreeIncomingConnections: return "no free incoming connections";
    case kNoticeDisconnected: return "disconnected";
    case kNoticeConnectionLost: return "connection lost";
    case kNoticeSecurityMismatch: return "security settings differ";
    case kNoticeBanned: return "refused by a ban list";
    case kNoticeInvalidPassword: return "wrong password";
    case kNoticePong: return "ping answered";
    default: return "unknown notice";
  }
}

}  // namespace orrery::net
