// Writes the seed corpus of net_state_and_calls with the program's own
// writers: the state messages of each synchronised object (whole and
// changed), an instantiation of the prefab, a destruction, a view-id reply
// and remote calls in the layer's framing, and call arguments of every kind
// with their parameter lists.
//
// Usage: net_state_and_calls_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"
#include "NetworkFuzzWorld.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNamedCall.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/RemoteCallArguments.h"

using namespace orrery;

namespace {

std::vector<uint8_t> Bytes(const net::NetBitStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

// The length goes into the frame in bits, not bytes, so arguments that stop inside a byte, such as
// those after a 3-bit mode, keep their exact end. Each frame also carries the fixed timestamp
// 1234.
std::vector<uint8_t> Named(const char* name, const net::NetBitStream& arguments) {
  std::vector<uint8_t> bytes;
  net::WriteNamedCall(bytes, name, arguments.Data(), arguments.BitCount(), true, 1234);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  fuzz::FuzzWorld world = fuzz::MakeFuzzWorld();
  // One running number is shared by all packets, so names repeated in the loops still give
  // separate files: whole_delta_0, plain_1, change_2, then whole_delta_3 for the next object.
  int index = 0;
  auto packet = [&](const char* name, const std::vector<uint8_t>& bytes) {
    fuzz::WriteSeedFile(folder, (std::string(name) + "_" + std::to_string(index++)).c_str(), 0, bytes.data(),
                        bytes.size());
  };
  for (NetworkSyncComponent* sync : world.synced) {
    net::NetBitStream stream;
    std::vector<uint8_t> state;
    // This write has to come first: the state vector it is given becomes the earlier state that
    // the third write compares with.
    sync->WriteState(stream, &state, nullptr, 0, net::kMsgStateUpdateDelta);
    packet("whole_delta", Bytes(stream));
    net::NetBitStream plain;
    sync->WriteState(plain, nullptr, nullptr, 0, net::kMsgStateUpdate);
    packet("plain", Bytes(plain));
    std::vector<uint8_t> next;
    net::NetBitStream change;
    // Nothing here alters the object after the first write, so this is a change message against an
    // unchanged state.
    sync->WriteState(change, &next, state.data(), state.size(), net::kMsgStateUpdate);
    packet("change", Bytes(change));
  }
  // An instantiation of the prefab with the server's ids (block 0), as the
  // server writes it.
  {
    net::NetBitStream arguments;
    StateSyncStream values(arguments, false);
    int32_t group = 0;
    values.SerializeI32(group);
    for (uint32_t word : fuzz::kFuzzPrefab) {
      int32_t v = static_cast<int32_t>(word);
      values.SerializeI32(v);
    }
    uint8_t index255 = 255;
    values.SerializeU8(index255);
    Vector3 p(1, 2, 3);
    Quaternion q = Quaternion::Identity();
    values.SerializeVector(p, 0);
    values.SerializeQuaternion(q, 0);
    // The count has to equal the number of ids that follow it, here a and b.
    int32_t n = 2;
    values.SerializeI32(n);
    NetworkId a = MakeAllocatedId(1), b = MakeAllocatedId(2);
    values.SerializeNetworkId(a);
    values.SerializeNetworkId(b);
    packet("instantiate", Named(net::kCallInstantiate, arguments));
  }
  {
    net::NetBitStream arguments;
    MakeSceneId(2).Write(arguments);
    packet("destroy", Named(net::kCallDestroy, arguments));
    net::NetBitStream reply;
    WriteBigEndian32(reply, 7);
    packet("view_id_reply", Named(net::kCallViewIdReply, reply));
  }
  for (uint32_t mode : {0u, 1u, 2u, 3u, 5u}) {
    net::NetBitStream call;
    MakeSceneId(1).Write(call);
    // The mode takes three bits, so 5 goes in as 101 and whatever follows is no longer
    // byte-aligned. Mode 3 alone is followed by one more bit, a zero.
    call.WriteBits(mode, 3);
    if (mode == 3) call.Write0();
    // The fuzz target's dispatch hook decodes each call as an integer and the message details;
    // only the integer is put in the stream here.
    CallArgument value;
    value.kind = CallParamKind::kInt32;
    value.integer = 9;
    WriteCallArgument(call, value);
    packet("call", Named(fuzz::kFuzzCallName, call));
  }
  // Arguments of every kind, one list of all.
  std::vector<uint8_t> input;
  std::vector<CallArgument> all;
  // Every value field is filled whatever the kind, so the writer finds a usable one for each.
  for (int k = 0; k <= static_cast<int>(CallParamKind::kByteArray); ++k) {
    CallArgument a;
    a.kind = static_cast<CallParamKind>(k);
    a.integer = 5;
    a.real = 1.5f;
    a.text = "seed";
    a.id = MakeSceneId(3);
    a.bytes = {1, 2, 3};
    all.push_back(a);
  }
  net::NetBitStream arguments;
  for (const CallArgument& a : all) WriteCallArgument(arguments, a);
  // The target takes this byte modulo 17, so a list of more than 16 kinds would be read with the
  // wrong count. The kind bytes must keep the order of the values, as nothing else tells the
  // reader where one ends.
  input.push_back(static_cast<uint8_t>(all.size()));
  for (const CallArgument& a : all) input.push_back(static_cast<uint8_t>(a.kind));
  input.insert(input.end(), arguments.Data(), arguments.Data() + arguments.ByteCount());
  fuzz::WriteSeedFile(folder, "arguments_all_kinds", 1, input.data(), input.size());
  return 0;
}
