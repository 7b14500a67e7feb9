/*
 * Turns the collected layouts, objects and external files into one finished byte image. Write
 * first refuses settings the format cannot carry, then sorts the objects by local id and packs
 * their bytes into a data block. The metadata follows, because its object table holds the starts
 * which that packing gives. Last, header, metadata and data are joined in one of two arrangements,
 * chosen by the format, and the header is filled in once the sizes are known. Each refusal comes
 * before the image is begun, so a failed call leaves the output empty.
 */
#include "ObjectStoreFileWriter.h"

#include <algorithm>

#include "core/text/FormatString.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/TransferTraits.h"

namespace orrery {

namespace {

constexpr uint32_t kObjectAlignment = 8;
constexpr uint32_t kDataOffsetAlignment = 16;

// Rounds up to the next multiple: 13 with alignment 8 gives (13 + 7) / 8 * 8 = 16, while 16 stays
// 16 and 0 stays 0.
uint32_t AlignTo(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Appends to a vector it does not own, so WriteFieldLayoutRecord can add to the same vector
// between two calls and the fields still land in order.
class MetadataWriter {
 public:
  MetadataWriter(std::vector<uint8_t>& out, bool swapped) : out_(out), swapped_(swapped) {}

  template <class T>
  void Number(T value) {
    // The value is this method's own copy, so swapping it in place leaves the caller's variable
    // alone.
    if (swapped_) ByteSwapInPlace(value);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
    out_.insert(out_.end(), bytes, bytes + sizeof(T));
  }
  void Text(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    out_.push_back(0);
  }

 private:
  std::vector<uint8_t>& out_;
  bool swapped_;
};

// Overwrites four bytes that must already exist, highest byte first, whatever byte order the
// metadata uses.
void PutBigEndian(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 24);
  out[at + 1] = static_cast<uint8_t>(value >> 16);
  out[at + 2] = static_cast<uint8_t>(value >> 8);
  out[at + 3] = static_cast<uint8_t>(value);
}

}  // namespace

bool ObjectStoreFileWriter::Write(const ObjectStoreWriteSettings& settings, std::vector<uint8_t>& out,
                                  LabeledString& error, ObjectStoreWriteReport* report) const {
  out.clear();
  const int32_t format = settings.format;
  if (format < kFormatWithExternalGuids || format > kObjectStoreCurrentFormat) {
    error = FormatString("format %d cannot be written (formats %d to %d can)", format, kFormatWithExternalGuids,
                         kObjectStoreCurrentFormat);
    return false;
  }
  // Formats below this one get no platform field, so their setting is not checked.
  if (format >= kFormatWithTargetPlatform && !IsAcceptedTargetPlatform(settings.targetPlatform)) {
    error = FormatString("target platform %d is not one that files may name", settings.targetPlatform);
    return false;
  }
  if (settings.wideLocalIds && format < kFormatWithVersionText) {
    error = FormatString("format %d has no wide local ids", format);
    return false;
  }
  // Text ends a string with a zero byte; one inside the string would end it early and shift each
  // field after it.
  if (settings.versionText.Find('\0') != LabeledString::npos) {
    error = "the version text holds a zero byte";
    return false;
  }

  // Pointers are sorted so that the objects' bytes are not copied and objects_ keeps its order, as
  // a const method must.
  std::vector<const ObjectStoreWriteEntry*> sorted;
  sorted.reserve(objects_.size());
  for (const ObjectStoreWriteEntry& entry : objects_) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ObjectStoreWriteEntry* a, const ObjectStoreWriteEntry* b) { return a->localId < b->localId; });
  // Sorting has put equal ids side by side, so comparing neighbours finds any duplicate.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->localId == sorted[i - 1]->localId) {
      error = FormatString("two objects have local id %d", sorted[i]->localId);
      return false;
    }
  }

  // Object data, each object on a multiple of 8 from the data's start.
  std::vector<uint8_t> data;
  std::vector<uint32_t> starts(sorted.size(), 0);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i]->skip) continue;
    // Padding goes in front of an object, not after it: objects of 5 and 3 bytes start at 0 and 8,
    // and the data ends at 11.
    data.resize(AlignTo(data.size(), kObjectAlignment), 0);
    starts[i] = static_cast<uint32_t>(data.size());
    data.insert(data.end(), sorted[i]->bytes.begin(), sorted[i]->bytes.end());
  }
  if (data.size() > INT32_MAX / 2) {
    error = "the objects take more bytes than a file can hold";
    return false;
  }

  // Old formats have no data offset: their object data starts the file, so
  // the objects are placed after the header (which then lies in the data
  // region, unread) and their starts count from the file's start.
  const uint32_t oldFormatShift =
      format >= kFormatWithDataOffset ? 0 : AlignTo(kObjectStoreHeaderSize, kObjectAlignment);
  // The shift is itself a multiple of 8, so the starts stay aligned.
  for (uint32_t& start : starts) start += oldFormatShift;

  const bool swapped = settings.bigEndian;  // this program runs on little-endian machines
  std::vector<uint8_t> metadata;
  MetadataWriter writer(metadata, swapped);
  if (format >= kFormatWithVersionText) writer.Text(settings.versionText.View());
  if (format >= kFormatWithTargetPlatform) writer.Number(settings.targetPlatform);
  if (settings.writeLayouts) {
    writer.Number(static_cast<int32_t>(layouts_.size()));
    for (const auto& [typeId, layout] : layouts_) {
      writer.Number(typeId);
      WriteFieldLayoutRecord(layout, swapped, metadata);
    }
  } else {
    writer.Number(int32_t{0});
  }
  if (format >= kFormatWithVersionText) writer.Number(uint32_t{settings.wideLocalIds ? 1u : 0u});
  writer.Number(static_cast<int32_t>(sorted.size()));
  for (size_t i = 0; i < sorted.size(); ++i) {
    const ObjectStoreWriteEntry& entry = *sorted[i];
    if (settings.wideLocalIds) {
      writer.Number(static_cast<int64_t>(entry.localId));
    } else {
      writer.Number(entry.localId);
    }
    // A skipped entry keeps its ids in the table but has start 0, size 0 and a final flag of 1.
    writer.Number(entry.skip ? 0u : starts[i]);
    writer.Number(entry.skip ? 0u : static_cast<uint32_t>(entry.bytes.size()));
    writer.Number(entry.typeId);
    writer.Number(entry.classId);
    writer.Number(static_cast<uint16_t>(entry.skip ? 1 : 0));
  }
  writer.Number(static_cast<uint32_t>(externalFiles_.size()));
  for (const ExternalFileEntry& entry : externalFiles_) {
    if (entry.path.Find('\0') != LabeledString::npos) {
      error = "an external-file path holds a zero byte";
      return false;
    }
    if (format >= kFormatWithExternalText) writer.Text("");
    if (format >= kFormatWithExternalGuids) {
      for (uint32_t word : entry.guid) writer.Number(word);
      writer.Number(entry.type);
    }
    writer.Text(entry.path.View());
  }
  if (format >= kFormatWithExternalGuids) writer.Text("");

  uint32_t metadataSize = 0;
  uint32_t dataOffset = 0;
  out.assign(kObjectStoreHeaderSize, 0);
  if (format >= kFormatWithDataOffset) {
    metadataSize = static_cast<uint32_t>(metadata.size());
    out.insert(out.end(), metadata.begin(), metadata.end());
    // The data offset is a multiple of 16, so starts that are multiples of 8 within the data are
    // also multiples of 8 in the file.
    dataOffset = AlignTo(out.size(), kDataOffsetAlignment);
    out.resize(dataOffset, 0);
    out.insert(out.end(), data.begin(), data.end());
    out[16] = settings.bigEndian ? kEndianBig : kEndianLittle;
  } else {
    // The extra 1 counts the byte-order byte, which in this arrangement stands directly before the
    // metadata instead of in the header.
    metadataSize = static_cast<uint32_t>(metadata.size()) + 1;
    dataOffset = 0;
    // Pads the header up to the shift added to the starts above; the two must agree, or the table
    // would point beside the objects.
    out.resize(oldFormatShift, 0);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(settings.bigEndian ? kEndianBig : kEndianLittle);
    out.insert(out.end(), metadata.begin(), metadata.end());
  }
  // The header could only be reserved as zeros earlier, since the total size is known only now.
  PutBigEndian(out, 0, metadataSize);
  PutBigEndian(out, 4, static_cast<uint32_t>(out.size()));
  PutBigEndian(out, 8, static_cast<uint32_t>(format));
  PutBigEndian(out, 12, dataOffset);
  if (report != nullptr) {
    report->metadataSize = metadataSize;
    report->dataOffset = dataOffset;
    report->objectStarts.clear();
    for (size_t i = 0; i < sorted.size(); ++i) report->objectStarts[sorted[i]->localId] = starts[i];
  }
  return true;
}

}  // namespace orrery
