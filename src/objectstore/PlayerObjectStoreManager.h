// The player's object store: file naming through the path table (every path
// gets a stable index in the order first seen), plus two small tables of its
// own (a text -> value map and a list of texts) that start empty and go with
// it.
//
// CreatePlayerObjectStore is the object-store part of content start-up: it
// installs the object store's services to the object model (its classes'
// entries, immediate destruction, pending calls, components by class), then
// creates the process-wide store (at most 2 cached blocks per file) and maps
// the built-in resources alias to the player's own built-in file. It runs
// before CoreRuntimeInit registers the classes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/text/LabeledString.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/ObjectStorePathTable.h"

namespace orrery {

class PlayerObjectStoreManager final : public ObjectStoreManager {
 public:
  static constexpr int32_t kMaxCachedBlocksPerFile = 2;

  PlayerObjectStoreManager(int32_t reserved, int32_t maxCachedBlocks);
  ~PlayerObjectStoreManager() override;

  int32_t RegisterExternalFile(const ExternalFileEntry& entry, bool create) override;
  int32_t GetFileIndex(const LabeledString& path, bool create) override;
  LabeledString GetFilePath(int32_t fileIndex) override;
  ExternalFileEntry GetExternalFileEntry(int32_t fileIndex) override;
  int32_t GetKnownFileCount() override;

  std::map<LabeledString, int32_t>& NamedValues() { return namedValues_; }
  std::vector<LabeledString>& Texts() { return texts_; }

 private:
  ObjectStorePathTable paths_;
  std::map<LabeledString, int32_t> namedValues_;
  std::vector<LabeledString> texts_;
};

// Creates the process-wide store and registers the built-in resources alias
// as `builtinFolder` joined with the built-in file name. Null (reported) when
// a store exists already.
PlayerObjectStoreManager* CreatePlayerObjectStore(const LabeledString& builtinFolder);
// Destroys the process-wide store when there is one.
void DestroyObjectStore();

}  // namespace orrery
