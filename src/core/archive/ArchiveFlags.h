// The archive flag word that every archive kind carries, the meta flags that
// fields declare in their layouts, and the allocation labels of archive data.
#pragma once

#include <cstdint>

#include "core/memory/AllocationLabel.h"

namespace orrery {

// Archive flag word.
inline constexpr uint32_t kArchiveFileReferences = 0x1;       // references are (file index, local id)
inline constexpr uint32_t kArchiveSkipUnnumbered = 0x20;      // layout builder: no index for meta 0x1000
inline constexpr uint32_t kArchiveObjectStoreFile = 0x100;    // archives of object-store files
inline constexpr uint32_t kArchiveSwapped = 0x200;            // values are byte-swapped
inline constexpr uint32_t kArchiveCompareLayout = 0x2000;     // layout built to compare with a stored one
inline constexpr uint32_t kArchiveSkipHierarchy = 0x4000;     // in-memory copies: hierarchy links skipped
inline constexpr uint32_t kArchiveLoaderThread = 0x800000;    // read on the background loader thread
inline constexpr uint32_t kArchiveBuiltinResources = 0x1000000;

// Meta flags of fields (FieldLayoutNode::metaFlags, ReferenceRemapper flags).
inline constexpr uint32_t kMetaPlain = 0x1;                   // array nodes, reference words
inline constexpr uint32_t kMetaDependency = 0x40;             // followed by CollectReferencedObjects
inline constexpr uint32_t kMetaUnnumbered = 0x1000;           // no field index under kArchiveSkipUnnumbered
inline constexpr uint32_t kMetaAlignAfter = 0x4000;           // the stream aligns to 4 after this field
inline constexpr uint32_t kMetaContainsAlign = 0x8000;        // this node or a descendant aligns
inline constexpr uint32_t kMetaHierarchyLink = 0x10000;
inline constexpr uint32_t kMetaOwnerEntityLink = 0x10041;     // component owner, transform children
inline constexpr uint32_t kMetaParentLink = 0x10001;          // transform parent
inline constexpr uint32_t kMetaVectorRecord = 0x200000;       // 3-float vectors and quaternions

// Allocation labels of archive data.
inline constexpr AllocationLabel kLabelFieldLayout = 50;        // layout nodes and their child lists
inline constexpr AllocationLabel kLabelStoredObjectData = 19;   // metadata blocks, companion data files
inline constexpr AllocationLabel kLabelArchiveBlocks = 33;      // cached file blocks
inline constexpr AllocationLabel kLabelRemapFlags = 97;         // remapper flag stacks (temporary)

}  // namespace orrery
