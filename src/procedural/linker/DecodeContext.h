// The state shared while one package node is re-encoded: where its package
// data lies, the pending seed and prefix program a node's seed parameter
// leaves for the next program, and the writer it writes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orrery::linker {

class LinkWriterServices;
class OutputBlock;
class PackageIndex;
struct LinkedNode;

struct DecodeContext {
  LinkedNode* node = nullptr;
  // The package's data area: every 32-bit offset in node data is from here.
  const uint8_t* dataBase = nullptr;
  size_t dataSize = 0;
  uint32_t pendingSeed = 0;              // 0 = none
  OutputBlock* pendingPrefix = nullptr;  // null = none
  bool prefixMarker = false;
  // The output header bytes of the node being written.
  uint8_t opcode = 0;
  uint8_t sizeByte = 0;
  uint8_t f1 = 0;
  uint8_t f2 = 0;
  LinkWriterServices* writer = nullptr;
  uint32_t baseIndex = 0;
  uint32_t localIndex = 0;
  // Nodes of the graph being imported: input references must name one of
  // them that comes before this node.
  uint32_t graphNodeCount = 0;
  // Whose input renames map the package's input uids.
  const PackageIndex* index = nullptr;
  // Why the last value program was refused.
  std::string failure;
  // A check of the package at push: value graphs are read for their bounds
  // only (their programs are compiled at link time) and every program is
  // this scratch block; the pending seed, prefix and marker change as a
  // compilation would change them, so every later read is the same.
  bool checkOnly = false;
  OutputBlock* checkBlock = nullptr;
};

}  // namespace orrery::linker
