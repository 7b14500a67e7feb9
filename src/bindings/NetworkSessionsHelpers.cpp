/*
 * Carries script calls to the session and directory managers, sync components, state streams and
 * connectivity probes. The manager getters raise an exception and return null when there is no
 * manager. Server addresses are changed by reading a whole record, altering a copy and storing it
 * back, so a failed change leaves the record alone. Remote-call arguments arrive as one block of
 * bytes and are fully decoded before a call is sent. Host records leave as parallel flat lists
 * that the reader must cut up by fixed strides and address counts.
 */
#include "bindings/NetworkSessionsHelpers.h"

#include <cmath>
#include <cstring>

#include "bindings/frame/BindingFrame.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectLookups.h"
#include "network/NetworkConstants.h"
#include "network/StateSyncStream.h"
#include "network/diagnostics/EchoJob.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/RemoteCallArguments.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

constexpr const char* kScriptHostUnresolvedReport = "Network: a script's host text does not parse or resolve";
constexpr const char* kNoPeerManagerText = "%s: the player has no network session manager.";
constexpr const char* kNoDirectoryText = "%s: the player has no host directory manager.";
constexpr const char* kBadCallArgumentsText = "%s: the call's arguments do not decode (%s).";
constexpr const char* kUnresolvedPrefabText = "the template object does not resolve";
constexpr const char* kProbeTargetText =
    "ConnectivityProbe: the target %s is not the dotted text of a unicast IPv4 address.";
constexpr const char* kProbeRefusedText = "ConnectivityProbe: too many probes wait for the echo worker.";

// Reads the script library's encoding of the call's arguments, checking
// every length against the bytes that remain.
class ArgumentReader {
 public:
  // Keeps a pointer into the script's array without copying it, so the array must outlive the
  // reader.
  explicit ArgumentReader(ScriptArrayView<uint8_t> bytes) : data_(bytes.data), size_(bytes.size()) {}
  bool AtEnd() const { return at_ == size_; }
  bool Take(void* out, size_t count) {
    // Compares with what remains instead of adding to the position, so a huge count cannot wrap.
    // The position never passes the size; at 7 of 10 bytes, a request for 4 is refused and the
    // position stays 7.
    if (count > size_ - at_) return false;
    // An empty array may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(out, data_ + at_, count);
    at_ += count;
    return true;
  }
  // The length must fit in the bytes after its own four: with 12 bytes left, a length of 8 passes
  // and 9 fails. Checking here, before the caller resizes, keeps a false length from causing a
  // large allocation.
  bool TakeLength(uint32_t& length) { return Take(&length, 4) && length <= size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Each argument is one kind byte followed by its payload, so an int takes 5 bytes and a bool 2. An
// empty encoding is valid and means no arguments. On false, `out` may already hold the arguments
// before the bad one and must not be used; `why` then points to a literal that outlives the call.
bool DecodeArguments(ScriptArrayView<uint8_t> encoded, std::vector<CallArgument>& out, const char*& why) {
  ArgumentReader reader(encoded);
  while (!reader.AtEnd()) {
    uint8_t kind = 0;
    // The loop condition guarantees this one byte, so the result needs no test.
    reader.Take(&kind, 1);
    CallArgument argument;
    // Any byte value can land here; those without a case below are refused by the default branch.
    argument.kind = static_cast<CallParamKind>(kind);
    bool ok = false;
    switch (argument.kind) {
      case CallParamKind::kBool: {
        uint8_t b = 0;
        ok = reader.Take(&b, 1);
        argument.boolean = b != 0;
        break;
      }
      case CallParamKind::kInt32:
      // A player travels as its number and shares the integer member.
      case CallParamKind::kPlayer:
        ok = reader.Take(&argument.integer, 4);
        break;
      case CallParamKind::kFloat:
        ok = reader.Take(&argument.real, 4);
        break;
      case CallParamKind::kNetworkId:
        ok = reader.Take(&argument.id, sizeof(NetworkId));
        break;
      case CallParamKind::kVector:
        ok = reader.Take(&argument.vector, sizeof(Vector3));
        break;
      case CallParamKind::kQuaternion:
        ok = reader.Take(&argument.rotation, sizeof(Quaternion));
        break;
      case CallParamKind::kString: {
        uint32_t length = 0;
        // Text has a limit of its own besides the bytes that remain; a byte array is bounded by
        // the encoding alone.
        ok = reader.TakeLength(length) && length <= net::kMaxStreamTextBytes;
        if (ok) {
          argument.text.resize(length);
          ok = reader.Take(argument.text.data(), length);
        }
        break;
      }
      case CallParamKind::kByteArray: {
        uint32_t length = 0;
        ok = reader.TakeLength(length);
        if (ok) {
          argument.bytes.resize(length);
          ok = reader.Take(argument.bytes.data(), length);
        }
        break;
      }
      default:
        why = "an argument of a kind that does not travel";
        return false;
    }
    if (!ok) {
      why = "an argument runs past the end of the encoding";
      return false;
    }
    out.push_back(std::move(argument));
  }
  return true;
}

// The cast checks nothing: the address must be that of a live StateSyncStream, because the
// functions below use it at once.
StateSyncStream* Stream(void* native) { return static_cast<StateSyncStream*>(native); }

}  // namespace

NetworkPeerManager* SessionPeerManager(const char* member) {
  NetworkPeerManager* manager = GetNetworkPeerManager();
  // Null is still returned after the raise, so a caller must test the result before using it.
  if (manager == nullptr) RaiseEngineScriptException(kNoPeerManagerText, member);
  return manager;
}

NetworkServiceManager* SessionDirectoryManager(const char* member) {
  NetworkServiceManager* manager = GetNetworkServiceManager();
  if (manager == nullptr) RaiseEngineScriptException(kNoDirectoryText, member);
  return manager;
}

// The range is what an unsigned 16-bit port can hold, zero included.
bool IsScriptPort(int32_t port) { return port >= 0 && port <= 65535; }
bool IsScriptGroup(int32_t group) { return group >= 0 && group <= 31; }
// The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
bool IsScriptText(const LabeledString& text, size_t limit) { return text.View().size() <= limit; }
bool IsScriptHostText(const LabeledString& text) { return IsScriptText(text, kMaxScriptHostTextBytes); }
// NaN and infinity fail the first test; zero is accepted.
bool IsFiniteDelta(float delta) { return std::isfinite(delta) && delta >= 0.0f; }

std::string AddressRecordText(const net::NetAddress& address) {
  // Both forms of "no address" become empty text, so a script has a single case to test.
  if (address.ip == net::NetAddress::Unassigned().ip || address.ip == 0) return std::string();
  return address.ToText(false);
}

// Answers 0 on success and -1 on empty or unresolvable text. Resolving works on a copy and only
// the ip is taken from it, so a failure changes nothing and the caller's port survives either way.
int32_t ParseHostInto(net::NetAddress& address, const LabeledString& host) {
  net::NetAddress parsed = address;
  parsed.ip = net::NetAddress::Unassigned().ip;
  const std::string text(host.View());
  if (text.empty() || !net::ResolveHostAddress(parsed, text, kScriptHostUnresolvedReport)) return -1;
  address.ip = parsed.ip;
  return 0;
}

// Resolves the configured host when it is first needed. A success is stored in the manager, so
// later calls find an assigned ip and skip the lookup; a failure is not stored, so the next call
// tries again.
net::NetAddress ResolvedFacilitator(NetworkPeerManager& manager) {
  net::NetAddress address = manager.GetFacilitatorAddress();
  if (address.ip == net::NetAddress::Unassigned().ip) {
    const std::string host = GetNetworkHostText(NetworkHostKind::kFacilitator);
    if (!host.empty() && net::ResolveHostAddress(address, host, kScriptHostUnresolvedReport))
      manager.SetFacilitatorAddress(address);
  }
  return address;
}

namespace {

// Each server's address record by the manager's getter and setter.
struct ServerAddressRecord {
  net::NetAddress (NetworkPeerManager::*get)() const;
  void (NetworkPeerManager::*set)(const net::NetAddress&);
};

const ServerAddressRecord& RecordOf(SessionServer server) {
  // The enumerator's value picks the row, so the rows must follow the order of SessionServer, and
  // a new server needs a row here.
  static const ServerAddressRecord records[] = {
      {&NetworkPeerManager::GetFacilitatorAddress, &NetworkPeerManager::SetFacilitatorAddress},
      {&NetworkPeerManager::GetTesterAddress, &NetworkPeerManager::SetTesterAddress},
      {&NetworkPeerManager::GetProxyAddress, &NetworkPeerManager::SetProxyAddress},
  };
  return records[static_cast<size_t>(server)];
}

}  // namespace

int32_t SetServerHost(NetworkPeerManager& manager, SessionServer server, const LabeledString& host) {
  const ServerAddressRecord& record = RecordOf(server);
  net::NetAddress address = (manager.*record.get)();
  const int32_t result = ParseHostInto(address, host);
  // The record is stored only after the host resolved; otherwise the old address stays in use.
  if (result == 0) (manager.*record.set)(address);
  return result;
}

void SetServerPort(NetworkPeerManager& manager, SessionServer server, int32_t port) {
  const ServerAddressRecord& record = RecordOf(server);
  net::NetAddress address = (manager.*record.get)();
  // The port must already be in range, as IsScriptPort tests: the cast would turn 65536 into 0.
  address.port = static_cast<uint16_t>(port);
  (manager.*record.set)(address);
}

std::vector<NetworkPlayerValue> SessionPlayers(NetworkPeerManager& manager) {
  std::vector<NetworkPlayerValue> players;
  players.reserve(manager.Players().size());
  for (const NetworkPlayerRecord& record : manager.Players()) players.push_back(NetworkPlayerValue{record.playerId});
  return players;
}

int32_t ConnectToAnyHost(NetworkPeerManager& manager, const LabeledString& hostLines, int32_t port,
                         int32_t localPort, const LabeledString& password) {
  std::vector<LabeledString> hosts;
  // The whole list is checked before connecting, so one overlong host refuses the call instead of
  // being skipped.
  if (!SplitScriptHostLines(hostLines, hosts)) {
    RaiseArgumentScriptException("NetworkPeerManager.ConnectToAny: at most %zu hosts of at most %zu bytes each.",
                                 kMaxScriptConnectHosts, kMaxScriptHostTextBytes);
    return -1;
  }
  std::vector<std::string> texts;
  texts.reserve(hosts.size());
  for (const LabeledString& host : hosts) texts.emplace_back(host.View());
  return manager.ConnectToHostList(texts, port, localPort, std::string(password.View()));
}

ObjectBase* InstantiateFromScript(NetworkPeerManager& manager, ObjectBase* prefab, const Vector3& position,
                                  const Quaternion& rotation, int32_t group) {
  if (prefab == nullptr) {
    RaiseScriptExceptionFormatted("NetworkPeerManager.Instantiate: %s.", kUnresolvedPrefabText);
    return nullptr;
  }
  return manager.NetworkInstantiate(prefab, position, rotation, group);
}

std::string ViewIdText(const NetworkId& id) { return id.ToText(); }

// Gives five numbers per host in one flat list, so host i starts at 5 * i: the port of host 2 is
// at 2 * 5 + 3 = 13. Adding or moving a number changes this stride for the reader.
std::vector<int32_t> HostListNumbers(NetworkServiceManager& manager) {
  std::vector<int32_t> numbers;
  for (const DirectoryHostRecord& host : manager.PollHostList()) {
    numbers.insert(numbers.end(), {host.natEnabled, host.connectedPlayers, host.playerLimit, host.port,
                                   static_cast<int32_t>(host.passwordProtected)});
  }
  return numbers;
}

// Gives four texts per host in the same host order as the numbers; the game name of host 1 is at 4
// + 1 = 5.
std::vector<LabeledString> HostListTexts(NetworkServiceManager& manager) {
  std::vector<LabeledString> texts;
  for (const DirectoryHostRecord& host : manager.PollHostList()) {
    texts.emplace_back(host.gameType);
    texts.emplace_back(host.gameName);
    texts.emplace_back(host.comment);
    texts.emplace_back(host.uniqueIdText);
  }
  return texts;
}

// Tells how to cut the flat list of HostListAddresses: with counts 2, 0 and 1, the last host's
// address is at index 2. Each of these functions polls the host list itself, so their results
// match only while that list stays the same between the calls.
std::vector<int32_t> HostListAddressCounts(NetworkServiceManager& manager) {
  std::vector<int32_t> counts;
  for (const DirectoryHostRecord& host : manager.PollHostList())
    counts.push_back(static_cast<int32_t>(host.addresses.size()));
  return counts;
}

std::vector<LabeledString> HostListAddresses(NetworkServiceManager& manager) {
  std::vector<LabeledString> texts;
  for (const DirectoryHostRecord& host : manager.PollHostList())
    for (const std::string& address : host.addresses) texts.emplace_back(address);
  return texts;
}

void RegisterHostFromScript(NetworkServiceManager& manager, const LabeledString& gameType,
                            const LabeledString& gameName, const LabeledString& comment) {
  manager.RegisterHost(std::string(gameType.View()), std::string(gameName.View()), std::string(comment.View()));
}

bool IsScriptCallName(const LabeledString& name) {
  return !name.View().empty() && name.View().size() <= net::kMaxCallNameBytes;
}

bool SendViewCall(NetworkSyncComponent& view, const LabeledString& name, int32_t mode,
                  ScriptArrayView<uint8_t> encoded) {
  std::vector<CallArgument> arguments;
  const char* why = "";
  // Decoding finishes before anything is sent, so a bad encoding raises an exception with the
  // reason and no partial call goes out.
  if (!DecodeArguments(encoded, arguments, why)) {
    RaiseArgumentScriptException(kBadCallArgumentsText, "NetworkSyncComponent.SendCall", why);
    return false;
  }
  return view.SendCall(std::string(name.View()), mode, arguments);
}

bool SendViewCallToPlayer(NetworkSyncComponent& view, const LabeledString& name, int32_t playerId,
                          ScriptArrayView<uint8_t> encoded) {
  std::vector<CallArgument> arguments;
  const char* why = "";
  if (!DecodeArguments(encoded, arguments, why)) {
    RaiseArgumentScriptException(kBadCallArgumentsText, "NetworkSyncComponent.SendCallToPlayer", why);
    return false;
  }
  // Differs from SendViewCall in naming one receiving player instead of a mode; the encoding and
  // its checks are the same.
  return view.SendCallToPlayer(std::string(name.View()), playerId, arguments);
}

ComponentBase* ViewObserved(NetworkSyncComponent& view) {
  // The view holds a reference and not a pointer, so the object is looked up on each read.
  return ObjectCast<ComponentBase>(view.GetObserved().Resolve());
}

void SetViewObserved(NetworkSyncComponent& view, ComponentBase* observed) {
  // The component is stored by its instance id; null stores an empty reference, which clears the
  // observed object.
  view.SetObserved(observed != nullptr ? ObjectRef(observed->GetInstanceId()) : ObjectRef());
}

void SetViewGroup(NetworkSyncComponent& view, int32_t group) {
  // The view's own check reports a group past the mask and keeps the old
  // one; a negative group is no bit either and goes the same way.
  view.SetGroup(group < 0 ? 32 : group);
}

StateSyncStream* StateStreamOf(void* native) { return Stream(native); }

// The stream takes its values by reference, so one call serves both directions: a writing stream
// sends the value and a reading one replaces it. The script's integer ends as 0 or 1 either way,
// so 5 becomes 1.
void StreamSerializeBool(void* native, int32_t& value) {
  bool b = value != 0;
  Stream(native)->SerializeBool(b);
  value = b ? 1 : 0;
}

void StreamSerializeByte(void* native, uint8_t& value) { Stream(native)->SerializeU8(value); }

void StreamSerializeShort(void* native, int16_t& value) {
  // The sign survives as a bit pattern: -2 travels as 65534 and becomes -2 again after the cast
  // back.
  uint16_t bits = static_cast<uint16_t>(value);
  Stream(native)->SerializeU16(bits);
  value = static_cast<int16_t>(bits);
}

void StreamSerializeInt(void* native, int32_t& value) { Stream(native)->SerializeI32(value); }
void StreamSerializeFloat(void* native, float& value, float maxDelta) {
  Stream(native)->SerializeFloat(value, maxDelta);
}
void StreamSerializeVector(void* native, Vector3& value, float maxDelta) {
  Stream(native)->SerializeVector(value, maxDelta);
}
void StreamSerializeQuaternion(void* native, Quaternion& value, float maxDelta) {
  Stream(native)->SerializeQuaternion(value, maxDelta);
}
void StreamSerializeViewId(void* native, NetworkId& value) { Stream(native)->SerializeNetworkId(value); }

void StreamWriteText(void* native, const LabeledString& value) {
  // The stream needs text it may change, so it gets a copy; the script's own string stays as it
  // was.
  std::string text(value.View());
  Stream(native)->SerializeText(text);
}

// Meant for a reading stream, which StreamIsReading tells: on a writing one, the empty text would
// be sent instead.
std::string StreamReadText(void* native) {
  std::string text;
  Stream(native)->SerializeText(text);
  return text;
}

bool StreamIsReading(void* native) { return Stream(native)->IsReading(); }

net::EchoJob* StartProbe(const LabeledString& target) {
  const std::string text(target.View());
  uint32_t address = 0;
  // The length is tested first, so overlong text is never parsed. The parsed address is not used
  // further, because the job takes the text.
  if (text.size() > kMaxScriptHostTextBytes || !net::IsEchoTarget(text, address)) {
    // The message quotes a refused target of up to 64 bytes; a longer one is replaced, whichever
    // test refused it.
    RaiseArgumentScriptException(kProbeTargetText, text.size() > 64 ? "(too long)" : text.c_str());
    return nullptr;
  }
  NetworkPeerManager* manager = SessionPeerManager("ConnectivityProbe");
  if (manager == nullptr) return nullptr;
  auto* job = new net::EchoJob(text);
  if (!manager->RequestEcho(job)) {
    // A refused job stays with this function, which must release it before raising. An accepted
    // one is returned, and its holder gives it up through ReleaseProbe.
    job->Release();
    RaiseStateScriptException(kProbeRefusedText);
    return nullptr;
  }
  return job;
}

// The finaliser thread's release is handed to the main thread.
void ReleaseProbe(net::EchoJob* probe) { net::ReleaseEchoJobOnMainThread(probe); }

}  // namespace orrery

namespace orrery {

// Splits at line feeds. "a\nb" gives two hosts and "a\n" only one, but the empty line in "a\n\nb"
// becomes an empty host and counts towards the limit. On false, `hosts` keeps the lines accepted
// so far.
bool SplitScriptHostLines(const LabeledString& lines, std::vector<LabeledString>& hosts) {
  hosts.clear();
  std::string_view rest = lines.View();
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view host = rest.substr(0, end);
    // The count is tested before adding, so exactly kMaxScriptConnectHosts hosts pass and one more
    // fails.
    if (hosts.size() >= kMaxScriptConnectHosts || host.size() > kMaxScriptHostTextBytes) return false;
    hosts.emplace_back(host);
    // The last line has no line feed. Without this exit, npos + 1 would wrap to 0, nothing would
    // be removed, and the same host would be added until the limit.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace orrery
