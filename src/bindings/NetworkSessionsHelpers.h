// What the networking tables' rows call beyond one manager or component
// operation: the session managers (an engine exception when the player has
// none, so a script never believes a call reached a session), the checks
// of hostile arguments (ports, groups, texts, probe targets), the address
// records' texts, the host list as parallel arrays that the script
// library's own code assembles into host records, the remote calls'
// arguments decoded from the script library's encoding, and the state
// stream's values. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/text/LabeledString.h"
#include "network/NetworkId.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/peer/NetworkPeerManager.h"
#include "script/ScriptObjectBinding.h"

namespace orrery {

class ComponentBase;
class NetworkSyncComponent;
class StateSyncStream;
class ObjectBase;
template <typename E>
struct ScriptArrayView;

namespace net {
class EchoJob;
}

// The limits of script arguments: a host text (a name or a dotted
// address), a password, the directory's row texts (game type, game name,
// comment, whose cells the directory keeps short), a remote call's encoded
// arguments, the hosts of one connect-to-any call and a view id text.
inline constexpr size_t kMaxScriptHostTextBytes = 253;
inline constexpr size_t kMaxScriptPasswordBytes = 256;
inline constexpr size_t kMaxScriptDirectoryTextBytes = 255;
inline constexpr size_t kMaxScriptCallArgumentBytes = 64 * 1024;
inline constexpr size_t kMaxScriptConnectHosts = 64;

// A player of the session as scripts hold it.
struct NetworkPlayerValue {
  int32_t playerId = 0;
};

// The manager of the session, or null with the engine exception raised.
NetworkPeerManager* SessionPeerManager(const char* member);
NetworkServiceManager* SessionDirectoryManager(const char* member);

// Runs the operation on the manager; without one, the exception is raised
// and the neutral result given.
template <typename R, typename F>
R WithPeerManager(const char* member, R neutral, F&& operation) {
  NetworkPeerManager* manager = SessionPeerManager(member);
  if (manager == nullptr) return neutral;
  return operation(*manager);
}
template <typename F>
void WithPeerManager(const char* member, F&& operation) {
  if (NetworkPeerManager* manager = SessionPeerManager(member)) operation(*manager);
}
template <typename R, typename F>
R WithDirectory(const char* member, R neutral, F&& operation) {
  NetworkServiceManager* manager = SessionDirectoryManager(member);
  if (manager == nullptr) return neutral;
  return operation(*manager);
}
template <typename F>
void WithDirectory(const char* member, F&& operation) {
  if (NetworkServiceManager* manager = SessionDirectoryManager(member)) operation(*manager);
}

bool IsScriptPort(int32_t port);
bool IsScriptGroup(int32_t group);
bool IsScriptText(const LabeledString& text, size_t limit);
bool IsScriptHostText(const LabeledString& text);
bool IsFiniteDelta(float delta);

// Address records: the text (empty while unset), and a host text parsed
// (or resolved) into a copy of the record, stored only when it parses.
std::string AddressRecordText(const net::NetAddress& address);
// 0 when the text was taken; -1 when it did not parse (the address stays).
int32_t ParseHostInto(net::NetAddress& address, const LabeledString& host);
// The facilitator's address with the per-user host resolved when unset.
net::NetAddress ResolvedFacilitator(NetworkPeerManager& manager);

// The servers a session may use whose address record scripts set.
enum class SessionServer : uint8_t { kFacilitator, kTester, kProxy };
// A host text parsed (or resolved) into the server's record, the port kept
// (as ParseHostInto); and the record's port changed, its host kept. The
// manager's own setter stores the record (the tester's forgets the cached
// test result).
int32_t SetServerHost(NetworkPeerManager& manager, SessionServer server, const LabeledString& host);
void SetServerPort(NetworkPeerManager& manager, SessionServer server, int32_t port);

std::vector<NetworkPlayerValue> SessionPlayers(NetworkPeerManager& manager);
// The hosts one a line; more than kMaxScriptConnectHosts, or one too long,
// raise the argument exception.
int32_t ConnectToAnyHost(NetworkPeerManager& manager, const LabeledString& hostLines, int32_t port,
                         int32_t localPort, const LabeledString& password);
// The instantiated clone (an entity or a component), or null.
ObjectBase* InstantiateFromScript(NetworkPeerManager& manager, ObjectBase* prefab, const Vector3& position,
                                  const Quaternion& rotation, int32_t group);
// The own view id text's form of the id.
std::string ViewIdText(const NetworkId& id);

// The host list, one record after another: five numbers a host (NAT
// flag, connected players, player limit, port, password flag), four texts
// a host (game type, game name, comment, unique id), the count of each
// host's addresses and all address texts in host order.
std::vector<int32_t> HostListNumbers(NetworkServiceManager& manager);
std::vector<LabeledString> HostListTexts(NetworkServiceManager& manager);
std::vector<int32_t> HostListAddressCounts(NetworkServiceManager& manager);
std::vector<LabeledString> HostListAddresses(NetworkServiceManager& manager);
void RegisterHostFromScript(NetworkServiceManager& manager, const LabeledString& gameType,
                            const LabeledString& gameName, const LabeledString& comment);

// The view's remote calls: the arguments in the script library's encoding
// (per argument a kind byte and its value, little-endian; texts and byte
// arrays a 32-bit length first). False with the argument exception raised
// when the bytes do not decode.
bool SendViewCall(NetworkSyncComponent& view, const LabeledString& name, int32_t mode,
                  ScriptArrayView<uint8_t> encoded);
bool SendViewCallToPlayer(NetworkSyncComponent& view, const LabeledString& name, int32_t playerId,
                          ScriptArrayView<uint8_t> encoded);
bool IsScriptCallName(const LabeledString& name);
ComponentBase* ViewObserved(NetworkSyncComponent& view);
void SetViewObserved(NetworkSyncComponent& view, ComponentBase* observed);
// Group 32 and above are reported and kept out by the view itself; a
// negative group is refused the same way.
void SetViewGroup(NetworkSyncComponent& view, int32_t group);

// The state stream during its network-state call (null outside it: the
// rows refuse).
StateSyncStream* StateStreamOf(void* native);
void StreamSerializeBool(void* native, int32_t& value);
void StreamSerializeByte(void* native, uint8_t& value);
void StreamSerializeShort(void* native, int16_t& value);
void StreamSerializeInt(void* native, int32_t& value);
void StreamSerializeFloat(void* native, float& value, float maxDelta);
void StreamSerializeVector(void* native, Vector3& value, float maxDelta);
void StreamSerializeQuaternion(void* native, Quaternion& value, float maxDelta);
void StreamSerializeViewId(void* native, NetworkId& value);
void StreamWriteText(void* native, const LabeledString& value);
std::string StreamReadText(void* native);
bool StreamIsReading(void* native);

// The connectivity probe: an echo job of the diagnostics started through
// the peer manager (which caps the requests that wait); null with the
// argument exception for a target that is not a dotted unicast IPv4 text.
net::EchoJob* StartProbe(const LabeledString& target);
void ReleaseProbe(net::EchoJob* probe);

}  // namespace orrery

namespace orrery {
// The probe's native object under a plain name of the binding layer.
using NetworkEchoProbe = net::EchoJob;
// The hosts of a connect-to-any call, one a line (the script library joins
// them); false for more than kMaxScriptConnectHosts or a host too long.
bool SplitScriptHostLines(const LabeledString& lines, std::vector<LabeledString>& hosts);
}  // namespace orrery
