/*
 * Keeps copies of codec, DSP and output descriptions in three circular lists, gives each an
 * integer handle and builds instances from them. Registration copies the caller's description into
 * an engine pool block, numbers it and links it; lookups walk a list by index or by handle and
 * step from the link back to the record. The instance makers take such a record, size a block for
 * it and place their own copy of the description inside, so an instance doesn't depend on the
 * record staying registered. The system pointer is copied into DSP and output instances as they
 * are made, so it has to be set before that.
 */
#include "audio/engine/plugin/PluginRegistry.h"

#include "audio/engine/mix/DspGraph.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/output/ThreadedOutput.h"

namespace orrery {
namespace {

constexpr uint32_t kRegistryMemoryType = 0x1000;  // engine records

template <typename Record>
Record* RecordFromLink(AudioListNode* link) {
  // The link is embedded in the record, so taking its offset off the address gives the start of
  // the record. A list head is a bare node inside the registry and has no record around it, which
  // is why callers compare with the head first.
  return reinterpret_cast<Record*>(reinterpret_cast<char*>(link) - offsetof(Record, registryLink));
}

template <typename Record>
AudioResult HandleAt(AudioListNode* head, int32_t index, int32_t* handle) {
  if (handle == nullptr) return kAudioInvalidArgument;
  AudioListNode* node = ListNodeAt(head, index);
  // Both null and the head itself count as no such entry, so the head is never turned into a
  // record.
  if (node == nullptr || node == head) return kAudioInvalidArgument;
  *handle = RecordFromLink<Record>(node)->handle;
  return kAudioOk;
}

template <typename Record>
Record* FindIn(AudioListNode* head, int32_t handle) {
  // The list is a ring: the walk ends when it is back at the head, which for an empty list is at
  // once.
  for (AudioListNode* n = head->next; n != head; n = n->next) {
    Record* record = RecordFromLink<Record>(n);
    if (record->handle == handle) return record;
  }
  return nullptr;
}

template <typename Record>
Record* AllocateRecord(const Record& from) {
  void* block = GetEnginePool().Alloc(sizeof(Record), __FILE__, __LINE__, kRegistryMemoryType, false);
  if (block == nullptr) return nullptr;
  // The plug-in's record is copied whole; the registry's words are set after.
  Record* record = new (block) Record(from);
  // The copy brought along whatever the source had in its link, so the link is reset before the
  // record joins a list of its own.
  record->registryLink = AudioListNode{};
  return record;
}

template <typename Record>
void FreeRecord(Record* record) {
  // The record was built with placement new, so its destructor is called by hand before the block
  // goes back. The caller must have taken it off its list, or the neighbours would point into
  // freed memory.
  record->~Record();
  GetEnginePool().Free(record, __FILE__, __LINE__);
}

}  // namespace

// Fills only the fields that the public description has. Others in the target, such as nodeClass
// and instanceSize, keep what they held, so the target must be initialised beforehand. The
// parameter table is shared by pointer, not copied, and has to outlive the description.
void DspDescriptionFromPublic(const AudioDspPublicDescription& from, DspDescription* to) {
  std::memcpy(to->name, from.name, kDspNameBytes);
  // A name that fills the whole array has no terminator, so its last character is given up for
  // one.
  to->name[kDspNameBytes - 1] = '\0';
  to->version = from.version;
  to->channels = from.channels;
  to->create = from.create;
  to->release = from.release;
  to->reset = from.reset;
  to->read = from.read;
  to->setPosition = from.setPosition;
  to->parameterCount = from.parameterCount;
  to->parameters = from.parameters;
  to->setParameter = from.setParameter;
  to->getParameter = from.getParameter;
  to->auxiliaryCallback = from.auxiliaryCallback;
  to->infoValue1 = from.infoValue1;
  to->infoValue2 = from.infoValue2;
  to->userData = from.userData;
}

AudioResult DefaultOutputType(int32_t* type) {
  if (type == nullptr) return kAudioInvalidArgument;
  *type = kDefaultOutputType;
  return kAudioOk;
}

PluginRegistry::PluginRegistry() = default;
PluginRegistry::~PluginRegistry() = default;

// The result pointer is cleared before the allocation, so it is null and not stale when memory
// runs out.
AudioResult PluginRegistry::Create(PluginRegistry** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = GetEnginePool().Alloc(sizeof(PluginRegistry), __FILE__, __LINE__, kRegistryMemoryType, true);
  if (block == nullptr) return kAudioOutOfMemory;
  *out = new (block) PluginRegistry();
  return kAudioOk;
}

AudioResult PluginRegistry::SetPluginPath(const char* path) {
  if (path == nullptr) return kAudioInvalidArgument;
  // The length has to leave a byte for the terminator: with kPluginPathBytes at 256, 255
  // characters are accepted and 256 are refused. A refused path leaves the old one in place.
  if (TextLengthBounded(path, kPluginPathBytes) >= kPluginPathBytes) return kAudioInvalidArgument;
  // Clearing the whole array supplies the terminator, as the copy below leaves it out.
  std::memset(path_, 0, sizeof path_);
  std::memcpy(path_, path, TextLength(path));
  return kAudioOk;
}

// Scans past every codec with a lower or equal priority value and inserts there. With 100, 200,
// 200 in the list, a new 150 goes before the first 200 and a new 200 goes last. The handle pointer
// may be null.
AudioResult PluginRegistry::RegisterCodec(const AudioCodecDescription* description, int32_t* handle,
                                          uint32_t priority) {
  if (description == nullptr) return kAudioInvalidArgument;
  // The list head stands for the highest priority: a codec of that priority
  // could never be reached by index, so it is refused rather than kept unlisted.
  if (priority == kCodecPriorityNeverListed) return kAudioInvalidArgument;
  if (nextHandle_ == INT32_MAX) return kAudioExhausted;  // handles are never reused
  AudioCodecDescription* record = AllocateRecord(*description);
  if (record == nullptr) return kAudioOutOfMemory;
  // These fields belong to the registry and are set after the copy, so a handle or priority
  // already present in the plug-in's description has no effect.
  record->registryCleared = 0;
  record->priority = priority;
  // The counter moves only once the record exists, so a failed allocation uses up no handle. It
  // can't overflow here, since INT32_MAX was turned away above.
  record->handle = nextHandle_++;
  // Equal priorities go after the ones already there.
  AudioListNode* at = codecs_.next;
  while (at != &codecs_ && priority >= RecordFromLink<AudioCodecDescription>(at)->priority) at = at->next;
  // When the scan went all the way round, or the list is empty, this inserts before the head,
  // which in a ring means at the tail.
  ListInsertBefore(&record->registryLink, at);
  if (handle != nullptr) *handle = record->handle;
  return kAudioOk;
}

AudioResult PluginRegistry::RegisterDsp(const DspDescription* description, int32_t* handle) {
  if (description == nullptr) return kAudioInvalidArgument;
  if (nextHandle_ == INT32_MAX) return kAudioExhausted;
  DspDescription* record = AllocateRecord(*description);
  if (record == nullptr) return kAudioOutOfMemory;
  // The description need not have come through DspDescriptionFromPublic, so the name is terminated
  // here too.
  record->name[kDspNameBytes - 1] = '\0';
  record->registryCount = 0;
  record->handle = nextHandle_++;
  // Inserting before the head appends, which keeps index order equal to registration order.
  ListInsertBefore(&record->registryLink, &dsps_);
  if (handle != nullptr) *handle = record->handle;
  return kAudioOk;
}

AudioResult PluginRegistry::RegisterOutput(const AudioOutputDescription* description, int32_t* handle) {
  if (description == nullptr) return kAudioInvalidArgument;
  if (nextHandle_ == INT32_MAX) return kAudioExhausted;
  AudioOutputDescription* record = AllocateRecord(*description);
  if (record == nullptr) return kAudioOutOfMemory;
  record->registryCount = 0;
  record->handle = nextHandle_++;
  ListInsertBefore(&record->registryLink, &outputs_);
  if (handle != nullptr) *handle = record->handle;
  return kAudioOk;
}

AudioResult PluginRegistry::RegisterExtraOutputs() {
  AudioResult result = RegisterOutput(GetDeviceOutputDescription(), nullptr);
  if (result != kAudioOk) return result;
  // When this second registration fails, the first output stays registered.
  return RegisterOutput(GetSecondDeviceOutputDescription(), nullptr);
}

// The count is taken from the list on each call, so there is no separate number to keep in step
// when records come and go.
AudioResult PluginRegistry::GetNumCodecs(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = ListCount(codecs_);
  return kAudioOk;
}
AudioResult PluginRegistry::GetNumDsps(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = ListCount(dsps_);
  return kAudioOk;
}
AudioResult PluginRegistry::GetNumOutputs(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = ListCount(outputs_);
  return kAudioOk;
}

// The index is a position in priority order and shifts when codecs are added or removed; the
// handle it yields stays the same.
AudioResult PluginRegistry::GetCodecHandle(int32_t index, int32_t* handle) {
  return HandleAt<AudioCodecDescription>(&codecs_, index, handle);
}
AudioResult PluginRegistry::GetDspHandle(int32_t index, int32_t* handle) {
  return HandleAt<DspDescription>(&dsps_, index, handle);
}
AudioResult PluginRegistry::GetOutputHandle(int32_t index, int32_t* handle) {
  return HandleAt<AudioOutputDescription>(&outputs_, index, handle);
}

// Yields the registry's own record, not a copy: it is valid until that handle is unregistered. On
// a miss the result is set to null.
AudioResult PluginRegistry::FindCodec(int32_t handle, AudioCodecDescription** record) {
  if (record == nullptr) return kAudioInvalidArgument;
  *record = FindIn<AudioCodecDescription>(&codecs_, handle);
  return *record != nullptr ? kAudioOk : kAudioNotFound;
}
AudioResult PluginRegistry::FindDsp(int32_t handle, DspDescription** record) {
  if (record == nullptr) return kAudioInvalidArgument;
  *record = FindIn<DspDescription>(&dsps_, handle);
  return *record != nullptr ? kAudioOk : kAudioNotFound;
}
AudioResult PluginRegistry::FindOutput(int32_t handle, AudioOutputDescription** record) {
  if (record == nullptr) return kAudioInvalidArgument;
  *record = FindIn<AudioOutputDescription>(&outputs_, handle);
  return *record != nullptr ? kAudioOk : kAudioNotFound;
}

// A handle doesn't tell its kind, so outputs, codecs and DSP units are searched in turn. All kinds
// draw on one counter, so at most one list can hold it. An unknown handle ends with the not-found
// result of the last search.
AudioResult PluginRegistry::Unregister(int32_t handle) {
  AudioOutputDescription* output = nullptr;
  AudioResult result = FindOutput(handle, &output);
  if (result == kAudioOk) {
    ListRemove(&output->registryLink);
    FreeRecord(output);
    return kAudioOk;
  }
  if (result != kAudioNotFound) return result;
  AudioCodecDescription* codec = nullptr;
  result = FindCodec(handle, &codec);
  if (result == kAudioOk) {
    ListRemove(&codec->registryLink);
    FreeRecord(codec);
    return kAudioOk;
  }
  if (result != kAudioNotFound) return result;
  DspDescription* dsp = nullptr;
  result = FindDsp(handle, &dsp);
  if (result != kAudioOk) return result;
  ListRemove(&dsp->registryLink);
  FreeRecord(dsp);
  return kAudioOk;
}

AudioResult DefaultGetWaveFormat(AudioCodec* state, int32_t subSound, AudioWaveFormat* out) {
  if (state == nullptr || out == nullptr) return kAudioInvalidArgument;
  if (state->waveFormats == nullptr) return kAudioExhausted;
  // A codec without sub-sounds still has one format, at index 0. With a count of 0 only index 0 is
  // valid; with 3, indices 0 to 2 are, and waveFormats must hold that many entries.
  int32_t count = state->subSoundCount == 0 ? 1 : state->subSoundCount;
  if (subSound < 0 || subSound >= count) return kAudioInvalidArgument;
  *out = state->waveFormats[subSound];
  return kAudioOk;
}

AudioResult PluginRegistry::CreateCodecInstance(const AudioCodecDescription* record, AudioCodec** instance) {
  if (record == nullptr || instance == nullptr) return kAudioInvalidArgument;
  // instanceSize covers the whole instance, AudioCodec included, so it can only enlarge the block:
  // 0 gives sizeof(AudioCodec).
  uint32_t size = record->instanceSize > sizeof(AudioCodec) ? record->instanceSize : sizeof(AudioCodec);
  void* block = GetEnginePool().Alloc(size, __FILE__, __LINE__, kRegistryMemoryType, true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioCodec* codec = new (block) AudioCodec();
  codec->description = *record;
  // The copied description carries the registry's link; the instance is in no list, so its link is
  // made to stand alone.
  ListInit(&codec->description.registryLink);
  // With the default filled in, the callback of an instance made here is never null after
  // creation.
  if (codec->description.getWaveFormat == nullptr) codec->description.getWaveFormat = DefaultGetWaveFormat;
  codec->allocationSize = size;
  *instance = codec;
  return kAudioOk;
}

void DestroyCodecInstance(AudioCodec* codec) {
  if (codec == nullptr) return;
  codec->~AudioCodec();
  GetEnginePool().Free(codec, __FILE__, __LINE__);
}

// Gives the smallest block for a node class, or 0 for a class it doesn't know, which
// CreateDspInstance turns into an invalid argument.
uint32_t DspNodeBaseSize(int32_t nodeClass) {
  // The node base of each class; every one at least holds our DspNode.
  uint32_t base = 0;
  switch (nodeClass) {
    case kDspNodeEffect:
    case kDspNodeHead: base = 296; break;
    case kDspNodeCodecHostA:
    case kDspNodeCodecHostB:
    case kDspNodeCodecHostC: base = 1248; break;
    case kDspNodeInternal: base = 352; break;
    case kDspNodeGenerator: base = 448; break;
    default: return 0;
  }
  // The larger figure wins: if sizeof(DspNode) were 400, an effect's 296 would become 400 while a
  // generator's 448 would stand.
  return base > sizeof(DspNode) ? base : static_cast<uint32_t>(sizeof(DspNode));
}

AudioResult PluginRegistry::CreateDspInstance(const DspDescription* record, DspNode** instance) {
  if (record == nullptr || instance == nullptr) return kAudioInvalidArgument;
  int32_t nodeClass = record->nodeClass;
  if (nodeClass == kDspNodeUnsupportedA || nodeClass == kDspNodeUnsupportedB) return kAudioUnsupported;
  uint32_t base = DspNodeBaseSize(nodeClass);
  if (base == 0) return kAudioInvalidArgument;
  // A node passed in is used without running a constructor, so it must already hold a DspNode. The
  // owned flag records which case applies, so that a failure frees only a block allocated here.
  DspNode* node = *instance;
  bool owned = false;
  if (node == nullptr) {
    uint32_t size = record->instanceSize > base ? record->instanceSize : base;
    void* block = GetEnginePool().Alloc(size, __FILE__, __LINE__, kRegistryMemoryType, true);
    if (block == nullptr) return kAudioOutOfMemory;
    node = new (block) DspNode();
    node->allocationSize = size;
    owned = true;
  }
  node->nodeClass = nodeClass;
  node->system = system_;
  node->description = *record;
  node->description.registryLink = AudioListNode{};
  node->liveTag = 1;
  // The node is registered as live before its create callback runs; each failure from here on has
  // to undo that.
  if (!LiveObjectAdd(AudioObjectKind::kDsp, node)) {
    node->liveTag = 0;
    if (owned) {
      node->~DspNode();
      GetEnginePool().Free(node, __FILE__, __LINE__);
    }
    return kAudioOutOfMemory;
  }
  if (node->description.create != nullptr) {
    AudioResult result = node->description.create(node);
    if (result != kAudioOk) {
      // A failed create takes the node out of the live objects again and leaves the caller's
      // instance pointer as it was.
      LiveObjectRemove(AudioObjectKind::kDsp, node);
      node->liveTag = 0;
      if (owned) {
        node->~DspNode();
        GetEnginePool().Free(node, __FILE__, __LINE__);
      }
      return result;
    }
  }
  *instance = node;
  return kAudioOk;
}

// The node is freed even when its release reports an error; the error is only passed on. After a
// call with a non-null node the pointer is dead whatever the result, and its memory must be a
// block of the engine pool.
AudioResult DestroyDspInstance(DspNode* node) {
  if (node == nullptr) return kAudioInvalidArgument;
  AudioResult result = kAudioOk;
  LiveObjectRemove(AudioObjectKind::kDsp, node);
  ListRemove(&node->systemLink);
  if (node->graph != nullptr) {
    // Out of the graph first: edits that name it run, its links and
    // buffers go, then its unit is released.
    node->graph->Flush(true, node);
    result = node->Free(false, true);
  } else if (node->description.release != nullptr) {
    result = node->description.release(node);
  }
  node->liveTag = 0;
  node->~DspNode();
  GetEnginePool().Free(node, __FILE__, __LINE__);
  return result;
}

namespace {

// The plug-in's own fields follow the engine's instance, aligned for any type.
constexpr size_t kPluginDataAlignment = 16;

// Constructs one concrete output type in a given block. Its address serves as a function pointer,
// so the type can be chosen before the block exists.
template <typename Kind>
AudioOutput* BuildOutput(void* block) {
  return new (block) Kind();
}

}  // namespace

AudioResult PluginRegistry::CreateOutputInstance(const AudioOutputDescription* record, AudioOutput** instance) {
  if (record == nullptr || instance == nullptr) return kAudioInvalidArgument;
  size_t base = sizeof(AudioOutput);
  AudioOutput* (*build)(void*) = &BuildOutput<AudioOutput>;
  // Size and builder must change together, since the block is allocated from the size and then
  // filled by the builder. Polling wins when both flags are set.
  if (record->polling != 0) {
    base = sizeof(PollingOutput);
    build = &BuildOutput<PollingOutput>;
  } else if (record->engineMixerThread != 0) {
    base = sizeof(ThreadedOutput);
    build = &BuildOutput<ThreadedOutput>;
  }
  // Rounds up to the next multiple of 16 so that the plug-in's data starts aligned: 200 becomes
  // 208, and 208 stays 208.
  base = (base + kPluginDataAlignment - 1) / kPluginDataAlignment * kPluginDataAlignment;
  const size_t size = base + record->instanceSize;
  // allocationSize holds 32 bits, so a larger total is refused before it could be cut off.
  if (size > 0xFFFFFFFFu) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(size, __FILE__, __LINE__, kRegistryMemoryType, true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioOutput* output = build(block);
  output->description = *record;
  ListInit(&output->description.registryLink);
  output->state.output = output;
  output->state.mix = &AudioOutput::Mix;
  // Here instanceSize counts only the plug-in's own data, which lies behind the engine's object in
  // the same block. With none, the pointer is null and not one past the end.
  output->state.pluginData = record->instanceSize != 0 ? static_cast<char*>(block) + base : nullptr;
  output->system = system_;
  output->allocationSize = static_cast<uint32_t>(size);
  *instance = output;
  return kAudioOk;
}

// The plug-in's data shares the block and goes with it.
void DestroyOutputInstance(AudioOutput* output) {
  if (output == nullptr) return;
  output->~AudioOutput();
  GetEnginePool().Free(output, __FILE__, __LINE__);
}

AudioResult PluginRegistry::Release() {
  int32_t handle = 0;
  // Each round removes the entry at index 0 until the head points to itself. A failure returns
  // with the registry and the remaining records intact.
  while (codecs_.next != &codecs_) {
    AudioResult result = GetCodecHandle(0, &handle);
    if (result == kAudioOk) result = Unregister(handle);
    if (result != kAudioOk) return result;
  }
  while (dsps_.next != &dsps_) {
    AudioResult result = GetDspHandle(0, &handle);
    if (result == kAudioOk) result = Unregister(handle);
    if (result != kAudioOk) return result;
  }
  while (outputs_.next != &outputs_) {
    AudioResult result = GetOutputHandle(0, &handle);
    if (result == kAudioOk) result = Unregister(handle);
    if (result != kAudioOk) return result;
  }
  // The registry frees its own block, so no member may be touched after this, and it must have
  // come from Create.
  this->~PluginRegistry();
  GetEnginePool().Free(this, __FILE__, __LINE__);
  return kAudioOk;
}

}  // namespace orrery
