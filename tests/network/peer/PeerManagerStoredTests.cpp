// The peer manager's stored form through its own transfer: written and read
// back in the binary kinds, the reverse map rebuilt after loading, a
// repeated asset id kept once with a report, and the checked resolution of
// an entry.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "network/NetworkNames.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::peer_manager_stored_tests {
namespace {

// Saves one peer manager to bytes and loads them into a second, so the checks on the loaded
// manager rest on the stored form alone. Written produces the bytes, ReadInto feeds them to
// another manager's TransferRead, and the tests compare settings, entries and the lookup from
// instance id back to asset id. The object model has to be started before objects or managers are
// made. The last test skips storage and resolves entries directly.
std::vector<uint8_t> Written(NetworkPeerManager& m) {
  ArchiveByteArray bytes(kLabelTempScratch);
  EXPECT_TRUE(WriteObjectToMemory(m, bytes, 0));
  return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
}

// Resizes before copying, because std::copy writes into existing elements and adds none. The page
// source is built over the local array, so the array has to stay alive until the reader is closed.
void ReadInto(NetworkPeerManager& m, const std::vector<uint8_t>& data) {
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(data.size()));
  bytes.Resize(static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), bytes.Data());
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader(0);
  reader.Open(source, 0, bytes.Size());
  m.TransferRead(reader);
  reader.Close();
}

TEST(PeerManagerStored, TheFieldsReadBackAndTheReverseMapIsRebuilt) {
  // The comma operator starts the object model before the recorder is placed, inside one
  // initializer.
  PlacedRecorder ship = (StartNetworkObjectModel(), PlaceRecorder("ship", false));
  NetworkPeerManager* written = MakePeerManager();
  NetworkPeerManager* read = MakePeerManager();
  written->SetLogLevel(2);
  written->SetSendRate(24.5f);
  // One entry names an entity, the other its component. The larger id goes in first, so finding
  // {0, 0, 0, 9} at the front later cannot come from insertion order.
  written->SetAssetEntry({1, 2, 3, 4}, ObjectRef(ship.entity->GetInstanceId()));
  written->SetAssetEntry({0, 0, 0, 9}, ObjectRef(ship.recorder->GetInstanceId()));
  const std::vector<uint8_t> bytes = Written(*written);
  // Parent's fields (none), log level, send rate, count, then per entry four
  // words and the reference.
  ASSERT_GE(bytes.size(), 12u + 2 * 16);
  ReadInto(*read, bytes);
  EXPECT_EQ(read->GetLogLevel(), 2);
  EXPECT_EQ(read->GetSendRate(), 24.5f);
  ASSERT_EQ(read->AssetMap().size(), 2u);
  NetworkPeerManager::AssetId id;
  ASSERT_TRUE(read->FindAssetId(ship.entity->GetInstanceId(), id));
  EXPECT_EQ(id, (NetworkPeerManager::AssetId{1, 2, 3, 4}));
  ASSERT_TRUE(read->FindAssetId(ship.recorder->GetInstanceId(), id));
  EXPECT_EQ(id, (NetworkPeerManager::AssetId{0, 0, 0, 9}));
  // The entries come ordered by their ids, word by word from the first.
  EXPECT_EQ(read->AssetMap().begin()->first, (NetworkPeerManager::AssetId{0, 0, 0, 9}));
  // Remapping visits every entry's reference, and the reverse map follows.
  struct Shift : ReferenceRemapFunctor {
    std::set<InstanceId> seen;
    InstanceId Remap(InstanceId id, uint32_t) override {
      seen.insert(id);
      // Zero stays zero so that an empty reference would not turn into a made-up id.
      return id == 0 ? 0 : id + 100000;
    }
  } shift;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&shift);
  read->TransferRemap(remapper);
  EXPECT_EQ(shift.seen, (std::set<InstanceId>{ship.entity->GetInstanceId(), ship.recorder->GetInstanceId()}));
  ASSERT_TRUE(read->FindAssetId(ship.entity->GetInstanceId() + 100000, id));
  EXPECT_EQ(id, (NetworkPeerManager::AssetId{1, 2, 3, 4}));
  // The old id must stop resolving; if remapping merely added new keys, the lookup above would
  // pass and this one would fail.
  EXPECT_FALSE(read->FindAssetId(ship.entity->GetInstanceId(), id));
  DestroyPeerManager(written);
  DestroyPeerManager(read);
  ship.Destroy();
}

TEST(PeerManagerStored, ARepeatedAssetIdKeepsTheFirstEntryWithOneReport) {
  StartNetworkObjectModel();
  SetLogLineHook(&net::testing::RecordLogLine);
  net::testing::ClearLogLines();
  PlacedRecorder first = PlaceRecorder("first", false);
  PlacedRecorder second = PlaceRecorder("second", false);
  NetworkPeerManager* written = MakePeerManager();
  written->SetAssetEntry({5, 5, 5, 5}, ObjectRef(first.entity->GetInstanceId()));
  written->SetAssetEntry({5, 5, 5, 6}, ObjectRef(second.entity->GetInstanceId()));
  std::vector<uint8_t> bytes = Written(*written);
  // The last word of the second id (the one word that differs) made equal to
  // the first's.
  bool patched = false;
  // Looks for the little-endian word 6 right after a word whose low byte is 5. The bound i + 4 <=
  // size keeps the four reads inside the data, and i >= 12 is tested before bytes[i - 4] is read.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 6 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0 && i >= 12 &&
        bytes[i - 4] == 5) {
      bytes[i] = 5;
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  NetworkPeerManager* read = MakePeerManager();
  ReadInto(*read, bytes);
  ASSERT_EQ(read->AssetMap().size(), 1u);
  // Both stored entries now carry {5, 5, 5, 5}, and the survivor must be the one that refers to
  // the first entity.
  EXPECT_EQ(read->AssetMap().begin()->second.instanceId, first.entity->GetInstanceId());
  EXPECT_EQ(net::testing::LogLinesWith("repeats the asset id 00000005000000050000000500000005"), 1u);
  SetLogLineHook(nullptr);
  DestroyPeerManager(written);
  DestroyPeerManager(read);
  first.Destroy();
  second.Destroy();
}

TEST(PeerManagerStored, AnEntryThatNamesNeitherAnEntityNorAComponentCountsAsMissing) {
  StartNetworkObjectModel();
  SetLogLineHook(&net::testing::RecordLogLine);
  net::testing::ClearLogLines();
  PlacedRecorder prefab = PlaceRecorder("prefab", false);
  NetworkPeerManager* m = MakePeerManager();
  NetworkPeerManager* other = MakePeerManager();
  m->SetAssetEntry({1, 0, 0, 0}, ObjectRef(prefab.entity->GetInstanceId()));
  m->SetAssetEntry({2, 0, 0, 0}, ObjectRef(prefab.recorder->GetInstanceId()));
  // A manager is a live object with an instance id, yet neither an entity nor a component, so this
  // entry leads to something of the wrong kind.
  m->SetAssetEntry({3, 0, 0, 0}, ObjectRef(other->GetInstanceId()));
  EXPECT_EQ(m->ResolveAsset({1, 0, 0, 0}), prefab.entity);
  EXPECT_EQ(m->ResolveAsset({2, 0, 0, 0}), prefab.recorder);
  EXPECT_EQ(m->ResolveAsset({4, 0, 0, 0}), nullptr);
  // Checked before entry 3 is resolved: id 4 has no entry and gives null without this report, so
  // the line counted later belongs to entry 3.
  EXPECT_EQ(net::testing::LogLinesWith("treated as missing"), 0u);
  EXPECT_EQ(m->ResolveAsset({3, 0, 0, 0}), nullptr);
  EXPECT_EQ(net::testing::LogLinesWith("assetMap entry 00000003000000000000000000000000"), 1u);
  SetLogLineHook(nullptr);
  DestroyPeerManager(m);
  DestroyPeerManager(other);
  prefab.Destroy();
}

}  // namespace
}  // namespace orrery::peer_manager_stored_tests
