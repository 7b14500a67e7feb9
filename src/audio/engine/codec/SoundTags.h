// Metadata a codec or a stream file attaches to a sound: a kind, a name, a
// data type and a data block. A list keeps the most recently added tag first
// and can hand out only the tags that changed since they were last read.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

enum SoundTagDataType : int32_t {
  kTagDataBinary = 0,
  kTagDataText = 3,        // stored with one terminating zero byte
  kTagDataWideText = 4,    // stored with two terminating zero bytes
  kTagDataWideTextBigEndian = 5,
};

struct SoundTagInfo {
  int32_t kind = 0;
  int32_t dataType = 0;
  const char* name = nullptr;
  const void* data = nullptr;
  uint32_t dataSize = 0;
  bool updated = false;
};

struct Tag {
  AudioListNode link;
  int32_t kind = 0;
  int32_t dataType = 0;
  char* name = nullptr;
  uint8_t* data = nullptr;
  uint32_t dataSize = 0;  // bytes stored, terminator bytes included
  bool updated = true;
  bool unique = false;

  AudioResult Set(int32_t kind, const char* name, const void* data, uint32_t length, int32_t dataType);
  // Replaces the data when its length or bytes differ; marks the tag updated
  // in every case.
  AudioResult Replace(const void* data, uint32_t length);
  void Free();
};

class TagList {
 public:
  TagList() = default;
  ~TagList() { Clear(); }
  TagList(const TagList&) = delete;
  TagList& operator=(const TagList&) = delete;

  // A list in the engine pool (43 when that fails); Free releases it.
  static AudioResult Create(TagList** out);
  void Free();

  AudioResult Add(int32_t kind, const char* name, const void* data, uint32_t length, int32_t dataType, bool unique);
  // Empties other into this list: a unique tag replaces the data of the
  // first tag of its name here (and goes), any other tag is linked in front.
  AudioResult Merge(TagList* other);
  AudioResult Count(int32_t* count, int32_t* updatedCount) const;
  // index < 0: the first updated tag (of that name, when one is given);
  // index >= 0: the index-th tag (of that name, when given). 76 when there
  // is none. The tag's updated mark is cleared after it is read.
  AudioResult Get(const char* name, int32_t index, SoundTagInfo* info);

 private:
  void Clear();
  Tag* Next(AudioListNode* node) const;
  AudioListNode head_;
};

}  // namespace orrery
