// The texts of the networking layer that are ours: notice texts, text forms
// of ids, report texts and the names of the layer's wire protocol.
#pragma once

namespace orrery::net {

// NetworkId::ToText: a scene id (number, then prefix) and an allocated id.
inline constexpr const char* kSceneIdTextFormat = "scene id %u (prefix %u)";
// Takes one unsigned argument, the number; the prefix is left out because an allocated id's wire
// form does not carry it either.
inline constexpr const char* kAllocatedIdTextFormat = "allocated id %u";

// Reports of the id writer and the allocator.
inline constexpr const char* kUnwritableIdReport =
    "A network id lies outside the range its wire form can carry; the message is not sent";
// Logged by TakeId, which then returns the empty id; its caller has to test for that, since the
// log line is the only other sign.
inline constexpr const char* kOutOfViewIdsReport = "Out of network view ids";
// Shared by NewBlock, AddOwnBlock and AddLocalBlock. Only NewBlock also tells its caller, by
// returning -1; the other two leave the free ranges as they were.
inline constexpr const char* kViewIdBlockOutOfRangeReport =
    "A view id block would leave the range of allocated ids; no block is handed out";
// Logged by Reset, which goes on with the size 1 instead of failing.
inline constexpr const char* kBadBlockSizeReport = "A view id block size below 1 was given; 1 is used";

// Host diagnostics: the address left out of the local address table, and
// what GetOutgoingLocalAddress answers when it has nothing better.
inline constexpr const char* kExcludedLocalAddressText = "127.0.0.1";
// This is IPv4's unspecified address, so a caller must read it as "no address known" and not as a
// host that others can reach.
inline constexpr const char* kDefaultOutgoingAddressText = "0.0.0.0";

// The session (peer manager). Script-visible message names.
inline constexpr const char* kMsgNameServerInitialized = "SessionServerStarted";
// Scripts see these names, so changing a text breaks the scripts that handle the message under its
// old name.
inline constexpr const char* kMsgNamePlayerConnected = "SessionPlayerJoined";
inline constexpr const char* kMsgNameConnectedToServer = "SessionJoinedServer";
inline constexpr const char* kMsgNamePlayerDisconnected = "SessionPlayerLeft";
inline constexpr const char* kMsgNameDisconnectedFromServer = "SessionLeftServer";
inline constexpr const char* kMsgNameFailedToConnect = "SessionConnectFailed";

// The four named calls of the session (instantiate, destroy, view-id
// request, view-id reply).
inline constexpr const char* kCallInstantiate = "SessionInstantiate";
// Both ends of a connection must use the same text for a named call, so renaming one parts this
// build from peers that still use the old name. A name must also stay within kMaxCallNameBytes;
// the longest of these four has 20 characters.
inline constexpr const char* kCallDestroy = "SessionDestroy";
inline constexpr const char* kCallViewIdRequest = "SessionViewIdRequest";
inline constexpr const char* kCallViewIdReply = "SessionViewIdReply";

// The host directory client: script-visible message names, the table's
// name, the registration row's column names (the first is fixed by the
// directory) and the reports.
inline constexpr const char* kMsgNameDirectoryConnectFailed = "DirectoryConnectFailed";
inline constexpr const char* kMsgNameDirectoryDisconnected = "DirectoryDisconnected";
inline constexpr const char* kMsgNameDirectoryEvent = "DirectoryEvent";
// Code that indexes this table depends on the order: "NAT" is column 0 and "port" column 6. The
// size is written out, so a ninth name does not compile, while removing one without lowering the 8
// leaves a null pointer at the end.
inline constexpr const char* kDirectoryColumnNames[8] = {"NAT",          "game name", "players", "player limit",
                                                         "has password", "addresses", "port",    "comment"};
inline constexpr const char* kDirectoryUnresolvedReport = "Network: the host directory's host is not set or does not resolve";
inline constexpr const char* kDirectoryOwnPeerReport = "Network: the host directory client's own peer could not start";
inline constexpr const char* kDirectoryConnectReport = "Network: the host directory could not be connected to";
inline constexpr const char* kDirectoryTooManyConnectionsReport =
    "Network: the host directory could not be connected to: the peer has no free connection";
inline constexpr const char* kDirectoryServerConnectReport =
    "Network: the game server's peer could not connect to the host directory";
inline constexpr const char* kDirectoryNoGameTypeReport = "Network: a host registration needs a game type";
// The game type and the game name have separate texts, so the log tells which of the two a
// registration lacked.
inline constexpr const char* kDirectoryNoGameNameReport = "Network: a host registration needs a game name";
inline constexpr const char* kDirectoryNotServerReport = "Network: only a running server can register with the host directory";
inline constexpr const char* kDirectoryNoAddressesReport = "Network: no local address could be found for the host registration";
inline constexpr const char* kDirectoryQueryNoGameTypeReport = "Network: a host list request needs a game type";
inline constexpr const char* kDirectoryFailedReport = "Network: the host directory refused the connection";
inline constexpr const char* kDirectoryBannedReport = "Network: this system is banned by the host directory";
inline constexpr const char* kDirectoryLostReport = "Network: the connection to the host directory was lost";
inline constexpr const char* kDirectoryNoTableReport = "Network: the host directory has no such table";
inline constexpr const char* kDirectoryUpdateRefusedReport = "Network: the host directory refused the registration";
// A row without one of these four is dropped as a whole, whereas bad addresses, reported by the
// next text, cost the host only its addresses.
inline constexpr const char* kDirectoryBadRowReport = "Network: a host list row lacks a game name, an address, a port or an id; it is skipped";
// A slot has the size of kLocalAddressSlotBytes: 48 bytes make three whole slots, while 40 leave
// half a slot over and are reported.
inline constexpr const char* kDirectoryBadAddressesReport =
    "Network: a host list row's addresses are not whole 16-byte slots; the host is kept without addresses";
// The limit on kept hosts is kMaxDirectoryHosts, 256.
inline constexpr const char* kDirectoryLongListReport = "Network: the host list is longer than is kept; the rest is dropped";
// The address in a redirect comes from outside, so one that cannot name a single host, such as a
// multicast address or one without a port, is not followed.
inline constexpr const char* kDirectoryBadRedirectReport =
    "Network: a host directory redirect names an address that is not a unicast IPv4 address with a port; ignored";

// The unique-id text of a player id that is not in the table.
inline constexpr const char* kUnknownPlayerUniqueIdText = "?";

// Reports of the session.
inline constexpr const char* kServerStartFailedReport = "Network: the server could not be started on its port";
// Kept apart from the server's text above, so that a log shows which role failed to get its port.
inline constexpr const char* kPeerStartFailedReport = "Network: the local peer could not be started on its port";
inline constexpr const char* kConnectRefusedReport = "Network: the connection attempt was refused";
inline constexpr const char* kEmptyHostListReport = "Network: the host list names no host";
// The limit is kMaxHostListEntries: of 70 entries the first 64 are pinged and 6 are ignored.
inline constexpr const char* kLongHostListReport = "Network: the host list is too long; only its first entries are pinged";
inline constexpr const char* kFacilitatorUnresolvedReport = "Network: the NAT facilitator's host could not be resolved";
inline constexpr const char* kFacilitatorConnectReport = "Network: the NAT facilitator could not be reached";
inline constexpr const char* kProxyUnresolvedReport = "Network: the relay proxy's host could not be resolved";
inline constexpr const char* kProxyConnectReport = "Network: the relay proxy could not be reached";
inline constexpr const char* kSecurityWhileActiveReport =
    "Network: security cannot be switched while a session is active";
inline constexpr const char* kUnknownPlayerReport = "Network: no player has that id";
// The layer's peer limit is kMaxPeerSlots, 256.
inline constexpr const char* kBadConnectionCountReport =
    "Network: the number of connections is negative or beyond the layer's peer limit";
// Ports are held in 16 bits, so a wider value has to be refused before it is narrowed: 65536 would
// turn into 0.
inline constexpr const char* kBadPortReport = "Network: a port outside 0..65535 was given";
// A password beyond kMaxSessionPasswordBytes is dropped and not shortened; a cut one would be a
// different password that the other side does not expect.
inline constexpr const char* kLongPasswordReport = "Network: the password is too long; it is not used";
// The range is spelled out here and again in kSyncGroupOutOfRangeReport, so both texts must follow
// a change of the group limits.
inline constexpr const char* kBadGroupReport = "Network: a group outside 0..31 was given";
inline constexpr const char* kSendFailedReport = "Network: a message could not be sent";
inline constexpr const char* kConnectFailedReport = "Network: the connection attempt failed";
inline constexpr const char* kNoFreeConnectionsReport = "Network: the server has no free connections";
inline constexpr const char* kSecurityMismatchReport = "Network: the two sides' security settings differ";
inline constexpr const char* kBannedReport = "Network: the server refuses this address";
inline constexpr const char* kWrongPasswordReport = "Network: the server's password was not given";
// The relay proxy has a password of its own, so the text must say which of the two was missing.
inline constexpr const char* kWrongProxyPasswordReport = "Network: the relay proxy's password was not given";
// Meant for a notice value outside the expected set, so that it leaves a trace in the log.
inline constexpr const char* kUnusedNoticeReport = "Network: the layer gave a notice it never gives";
// This text and the next two keep three outcomes of NAT traversal apart: the server is unknown to
// the facilitator, the server is silent, or the traversal itself failed.
inline constexpr const char* kNatUnknownTargetReport = "Network: the facilitator does not know the server";
inline constexpr const char* kNatTargetSilentReport = "Network: the server did not answer the facilitator";
inline constexpr const char* kNatFailedReport = "Network: NAT traversal failed";
// The detail line of the layer's byte counters: sent, then received.
inline constexpr const char* kByteCountLogFormat = "Network: the session has sent %llu and received %llu bytes\n";
// A ping of the list waits kHostListPingTimeoutSeconds, 5 seconds, for its answer.
inline constexpr const char* kPingTimeoutReport = "Network: no host of the list answered its ping";
inline constexpr const char* kProxyDisabledReport = "Network: the relay proxy accepted but the proxy is not enabled";
inline constexpr const char* kBadAcceptanceReport = "Network: the server's acceptance is malformed; the attempt ends";
inline constexpr const char* kFacilitatorReconnectReport = "Network: the NAT facilitator could not be reached again";
inline constexpr const char* kRelayedPasswordReport =
    "Network: a relayed player cannot give the server's password; it is refused";

}  // namespace orrery::net

namespace orrery::net {

// The peer manager's stored fields.
inline constexpr const char* kStoredLogLevelField = "logLevel";
// These texts name fields in stored data, so a renamed one no longer matches data saved under the
// old name.
inline constexpr const char* kStoredSendRateField = "sendRate";
inline constexpr const char* kStoredAssetMapField = "assetMap";
inline constexpr const char* kStoredAssetEntryTypeName = "NetworkAssetEntry";
inline constexpr const char* kStoredAssetIdField = "assetId";
inline constexpr const char* kStoredAssetObjectField = "object";
// Takes five unsigned arguments: the entry's index, then the asset id as four 32-bit words. Each
// word is padded to eight hex digits, so 0x1a prints as 0000001a and an id has 32 digits whatever
// its value.
inline constexpr const char* kRepeatedAssetIdReportFormat =
    "Network: the asset map's entry %u repeats the asset id %08x%08x%08x%08x; the first entry is kept";
// The upper limit is kMaxMinimumFreeViewIds, 1024 * 50 = 51200. The lower one matters because a
// minimum of 0 would make BlocksNeeded answer 0 even with no free id.
inline constexpr const char* kBadMinimumViewIdsReport =
    "Network: the minimum of free view ids must lie between 1 and the session's limit";

}  // namespace orrery::net

namespace orrery::net {

// The connection tester's reports.
inline constexpr const char* kTesterStartFailedReport = "Network: the connection tester's peer could not be started";
inline constexpr const char* kTesterUnresolvedReport = "Network: the connection-test server's host could not be resolved";
inline constexpr const char* kTesterConnectReport = "Network: the connection-test server could not be reached";
// The limit is kTesterTimeoutSeconds, 60 seconds; a poll starts a new test only once 61 have
// passed since the start.
inline constexpr const char* kTesterTimeoutReport = "Network: the connection test ran out of time";
inline constexpr const char* kTesterBadResultReport = "Network: the connection-test server gave a result byte it has no meaning for";

}  // namespace orrery::net

namespace orrery::net {

// The unique id is taken as decimal text, so hex digits are refused, and so is a number too large
// for 64 bits.
inline constexpr const char* kBadUniqueIdReport = "Network: the unique id is not a decimal id of 64 bits";

}  // namespace orrery::net

namespace orrery::net {

// The limit is kMaxQueuedEchoRequests, 16. With each waiting up to about a second for its reply, a
// full queue can take some 16 seconds to drain.
inline constexpr const char* kEchoQueueFullReport = "Network: too many echo requests wait; this one is refused";

}  // namespace orrery::net

namespace orrery::net {

// Remote calls and view ids.
inline constexpr const char* kNotInSessionCallReport = "Network: a remote call outside a session is not sent";
// Unlike the text above, this one concerns a call made inside a session whose sending failed.
inline constexpr const char* kCallSendFailedReport = "Network: a remote call could not be sent";
inline constexpr const char* kViewIdRequestFailedReport = "Network: a view-id request could not be sent";
inline constexpr const char* kBufferedCallSendFailedReport = "Network: a buffered call could not be sent to the new player";
// Covers both limits, kMaxBufferedCallsPerOwner (512) and kMaxBufferedCalls (4096). It is a phrase
// without the "Network:" opening, unlike the reports around it.
inline constexpr const char* kBufferFullLog = "a buffered call beyond the buffer's limit";

}  // namespace orrery::net

namespace orrery::net {

// The network sync component: its stored fields and reports.
inline constexpr const char* kStoredSyncModeField = "syncMode";
inline constexpr const char* kStoredObservedField = "observed";
// A view id is stored as two fields, its number and whether it is a scene id; there is no field
// name here for the prefix.
inline constexpr const char* kStoredViewIdNumberField = "viewIdNumber";
inline constexpr const char* kStoredViewIdSceneField = "viewIdIsScene";
inline constexpr const char* kSyncGroupOutOfRangeReport = "Network: a synchronised object's group must lie in 0..31";
inline constexpr const char* kSyncNothingObservedReport = "Network: a synchronised object observes nothing";
inline constexpr const char* kSyncUnsupportedObservedReport =
    "Network: a state arrived for an observed component that cannot be replicated";
inline constexpr const char* kSyncScriptStateUnavailableReport =
    "Network: the state of a script behaviour cannot be replicated without the script layer";
// Here the object gets a new id and stays usable; kRepeatedStoredSceneIdFormat reports a case
// where the object is left out of the session instead.
inline constexpr const char* kRepeatedSceneIdReport =
    "Network: a synchronised object's scene id repeats another's or is empty; it gets a new one";

}  // namespace orrery::net

namespace orrery::net {

inline constexpr const char* kInstantiateNotConnectedLog = "Network: an instantiation outside a session makes nothing";
inline constexpr const char* kDestroyUnknownIdReport = "Network: no synchronised object has the id to destroy";
inline constexpr const char* kNoPlayerObjectsReport = "Network: the player owns no synchronised objects";

}  // namespace orrery::net

namespace orrery::net {

// The limit is written into the text, so it must be changed here too when the cut moves.
inline constexpr const char* kLongCallTextReport =
    "Network: a remote call's text is longer than 4095 characters; it is cut at the limit";

}  // namespace orrery::net

namespace orrery::net {

// Calls into script methods.
inline constexpr const char* kRemoteCallNoBehaviourReport = "Network: a remote call names no script behaviour";
inline constexpr const char* kRemoteCallNoInstanceFormat =
    "Network: the remote call %s reaches a script behaviour without a script instance";
// The method comes first and its owner second. Both arguments are strings, so swapping them would
// compile and merely log a misleading line.
inline constexpr const char* kRemoteCallNotMarkedFormat =
    "Network: the method %s of %s is not marked as remotely callable";
// Takes three strings: the method, its owner, and the reason in brackets.
inline constexpr const char* kRemoteCallUndecodableFormat =
    "Network: the call of %s of %s cannot be decoded (%s)";
// Ends in a colon and a space so that the exception's own text can follow on the same line.
inline constexpr const char* kRemoteCallExceptionFormat = "Network: the remote call %s threw: ";
// The order differs from the formats above: the object comes first and the call's name last.
inline constexpr const char* kRemoteCallNoReceiverFormat = "Network: no script behaviour of %s has the call %s";

}  // namespace orrery::net

namespace orrery::net {

// The first string says which stored id is at fault and the second names the object.
inline constexpr const char* kRepeatedStoredSceneIdFormat =
    "Network: the %s of the synchronised object of %s is empty or repeats another's; it takes no part in the session";

}  // namespace orrery::net
