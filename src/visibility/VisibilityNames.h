// The texts of the visibility subsystem: report messages. Readers, the
// content tool and the tests take them from here.
#pragma once

namespace orrery {

inline constexpr const char* kDetailGroupRepairedText =
    "Detail-level group '%s': stored values out of range were repaired (%s)";
inline constexpr const char* kRendererInTwoGroupsText =
    "Renderer '%s' is listed by the detail-level groups '%s' and '%s'; it stays with the first";
// The rejected number is an argument, so it has to be captured before the default overwrites the
// field.
inline constexpr const char* kProjectorRepairedFieldText =
    "Texture projector '%s': the stored %s (%g) is not a usable number; the default is used";
inline constexpr const char* kForceLevelRefusedText =
    "Detail-level group '%s': level %d cannot be forced (no such level, or the group is not active)";

}  // namespace orrery

namespace orrery {

// Why baked visibility data was refused: the short reason
// CreateBakedVisibilityData gives, which the level's manager reports once
// with the level's name.
inline constexpr const char* kBakedDataTooShortText = "too short for a container header";
inline constexpr const char* kBakedDataMisalignedText = "not on a 16-byte boundary";
inline constexpr const char* kBakedDataNotVisibilityDataText = "not visibility data (unknown header word)";
inline constexpr const char* kBakedDataTooOldText = "container version too old";
inline constexpr const char* kBakedDataTooNewText = "container version too new";
inline constexpr const char* kBakedDataTruncatedText = "fewer bytes than the container's total size";
// The structural check gives this before it reads any word, since even the top section's offset
// sits inside the header.
inline constexpr const char* kBakedDataBadTotalSizeText = "container total size smaller than its header";
inline constexpr const char* kBakedDataBadTopSectionText = "top section missing, misplaced or too small";
// Also given when a table would run into the next chunk of its section, so a count that is too
// large cannot reach a neighbour's entries.
inline constexpr const char* kBakedDataBadTableText = "a table lies outside its section or is misaligned";
// A table whose count is zero may be absent: offset 0 is refused only where the table is required
// and needs bytes.
inline constexpr const char* kBakedDataMissingTableText = "a table the counts need is absent";
inline constexpr const char* kBakedDataBadCountText = "a count is negative or beyond its field";
// Levels must use up exactly the node count: 5 nodes with 2 inner ones fit as 1 + 2 + 2. Nonzero
// bits after the last code are refused too.
inline constexpr const char* kBakedDataBadTreeText = "a tree's node codes, shape or depth are inconsistent";
inline constexpr const char* kBakedDataBadRankDirectoryText = "a tree's rank directory does not match its codes";
// Covers a top tree whose leaf count differs from the slot count, a remap entry past the tiles,
// and more slots than tiles without a remap table.
inline constexpr const char* kBakedDataBadSlotTableText = "tile slots and tiles do not match";
// Neighbouring entries give a tile's cell count: 0, 3, 7 means 3 and 4 cells. A step above 0xFFFF,
// or one that disagrees with the tile's own record, gets this text too.
inline constexpr const char* kBakedDataBadFirstCellTableText = "a first-cell table is not ascending from 0";
inline constexpr const char* kBakedDataBadTileRecordText = "a tile record is misplaced or overlaps another";
// Equal limits, infinities and NaN are refused as well; the test is written as not (low < high) so
// that NaN fails it.
inline constexpr const char* kBakedDataBadBoundsText = "bounds whose minimum is not below their maximum";
inline constexpr const char* kBakedDataBadFlagsText = "unknown tile or table flags";
// A decoded value of -1 means no cell and passes. Otherwise the low bit marks a split leaf and the
// rest is the cell: 7 is cell 3, split.
inline constexpr const char* kBakedDataBadLeafCellText = "a leaf's cell is past the tile's cells";
inline constexpr const char* kBakedDataBadSplitLeafText = "a split-leaf entry or its triangles are past their tables";
// The furthest range end among the cells sets how long the portal and object tables must be, so
// one bad range fails the whole table.
inline constexpr const char* kBakedDataBadCellText = "a cell's coarse, portal or object range is out of range";
// Explicit split values use the offset field that otherwise locates the portals, so a tile cannot
// hold both.
inline constexpr const char* kBakedDataSplitTileWithPortalsText = "a tile with explicit split values has portals";
// The target cell is not tested for an external portal into an absent tile, because such a portal
// is never followed.
inline constexpr const char* kBakedDataBadPortalText = "a portal's axis, target slot or target cell is out of range";
inline constexpr const char* kBakedDataBadGateText = "a portal's gate index is past the gate count";
inline constexpr const char* kBakedDataBadObjectIndexText = "an object index is past the object count";
inline constexpr const char* kBakedDataBadRowIndexText = "a leaf's row index is past the row count";
// Each later part starts on a whole 32-bit word: 40 object bits and 10 coarse-cell bits need 64 +
// 10 = 74, not 50.
inline constexpr const char* kBakedDataNarrowRowText = "the row width does not hold the parts the tile's flags announce";
inline constexpr const char* kBakedDataBadCompressedRowsText = "compressed rows: group offsets, run unit or trailer out of range";
// The three grid sizes are 8 bits each, so their product could otherwise reach 255 x 255 x 255 =
// 16,581,375.
inline constexpr const char* kBakedDataGridTooLargeText = "a moving-object grid of more than 64,000 regions";
// The packed bit stream.
inline constexpr const char* kPackedDataEndsEarlyText = "packed data ends before its counted fields";
inline constexpr const char* kPackedDataTooLargeText = "packed data would expand beyond the size limit";
inline constexpr const char* kPackedDataClassCountText = "packed data's class table does not have one entry per object";
inline constexpr const char* kPackedDataBadEntryText = "a packed leaf or class entry is past its table";
inline constexpr const char* kPackedDataBadCodeTreeText = "a packed code tree is too large";
inline constexpr const char* kPackedDataBadNodeText = "a packed node refers past the records or to one already reached";
inline constexpr const char* kPackedDataBadWidthText = "a packed field width is too large";

}  // namespace orrery

namespace orrery {

// The level visibility manager's stored field names.
inline constexpr const char* kVisibilityManagerDataField = "bakedData";
inline constexpr const char* kVisibilityManagerFlagsField = "queryFlags";
inline constexpr const char* kVisibilityManagerRenderersField = "renderers";
inline constexpr const char* kVisibilityManagerGatesField = "gates";
// Baked bytes the check refused: the manager and the reason.
inline constexpr const char* kBakedDataRefusedText =
    "The level's baked visibility data (manager '%s') was refused: %s; the level is culled by planes only";
// A baked object or gate whose reference cannot be bound.
inline constexpr const char* kBakedReferenceUnboundText =
    "The level's baked visibility data (manager '%s'): %d of its objects and %d of its gates name nothing the "
    "level holds; they are culled by their placeholders and their gates stay open";

}  // namespace orrery

namespace orrery {

// The visibility volume box's stored field names, and the former name of
// its setting that older files use.
inline constexpr const char* kVolumeSizeField = "size";
inline constexpr const char* kVolumeCenterField = "center";
inline constexpr const char* kVolumeFirstFlagField = "firstFlag";
inline constexpr const char* kVolumeSecondFlagField = "secondFlag";
inline constexpr const char* kVolumeSettingField = "setting";
inline constexpr const char* kFormerVolumeSettingField = "volumeSetting";

}  // namespace orrery
