// The texts of the networking layer that are ours: notice texts, text forms
// of ids, report texts and the names of the layer's wire protocol.
#pragma once

namespace orrery::net {

// NetworkId::ToText: a scene id (number, then prefix) and an allocated id.
inline constexpr const char* kSceneIdTextFormat = "scene id %u (prefix %u)";
inline constexpr const char* kAllocatedIdTextFormat = "allocated id %u";

// Reports of the id writer and the allocator.
inline constexpr const char* kUnwritableIdReport =
    "A network id lies outside the range its wire form can carry; the message is not sent";
inline constexpr const char* kOutOfViewIdsReport = "Out of network view ids";
inline constexpr const char* kViewIdBlockOutOfRangeReport =
    "A view id block would leave the range of allocated ids; no block is handed out";
inline constexpr const char* kBadBlockSizeReport = "A view id block size below 1 was given; 1 is used";

// Host diagnostics: the address left out of the local address table, and
// what GetOutgoingLocalAddress answers when it has nothing better.
inline constexpr const char* kExcludedLocalAddressText = "127.0.0.1";
inline constexpr const char* kDefaultOutgoingAddressText = "0.0.0.0";

}  // namespace orrery::net
