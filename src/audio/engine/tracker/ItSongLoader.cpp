// Reading an IT file into the player: the header and its extension chunks
// (echo plug-ins, channel routing), the song message, instruments with
// their envelopes, sample records and data (plain or compressed), the
// packed patterns, and the output chain the voices mix through; and the
// player's records freed again at close.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/dsp/DspEcho.h"
#include "audio/engine/dsp/DspFilters.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/ItDecompress.h"
#include "audio/engine/tracker/ItPlayerState.h"
#include "audio/engine/tracker/TrackerNames.h"

namespace orrery {

namespace {

// PoolAlloc hands this tag to the engine pool with each block it takes.
constexpr uint32_t kTrackerMemoryType = 0x2;
// The echo plug-in's stored values are shares of its ranges.
constexpr float kItEchoMixFactor = 100.0f;
constexpr float kItEchoDelayFactor = 2000.0f;
constexpr uint32_t kStereoStep = 512;
// The head sits low enough for the deepest chain below it: an inserted
// plug-in, the chain, a plug-in or the voices' mix, a filter, a voice.
constexpr int32_t kItHeadDepth = kDspGraphDepths - 6;
// Each extension chunk advances by at least its 8-byte head, so the walk ends by itself; this
// bound keeps a file full of empty chunks from stretching it.
constexpr int32_t kItMaxExtensionChunks = 128;

// Gives raw bytes, or null when the pool has none, which callers turn into kAudioOutOfMemory. No
// constructor runs, so records with member defaults need a placement new before use.
void* PoolAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kTrackerMemoryType, true); }
// Takes null, so ItClose can run over a state that was built only in part. Destructors are the
// caller's job and must run first.
void PoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// Takes a new node out of the live-object registry and the system's list, so that the player alone
// keeps track of it. The link is initialised again so it no longer points at its old neighbours.
// ItClose destroys the nodes treated this way.
void MakePrivate(DspNode* node) {
  LiveObjectRemove(AudioObjectKind::kDsp, node);
  ListRemove(&node->systemLink);
  ListInit(&node->systemLink);
}

// Reads one envelope record: six bytes of flags, node count and loop positions, then 25 nodes of
// three bytes, a signed y and a 16-bit x. Loop and sustain swap bits on the way: file bit 2
// becomes type bit 4 and file bit 4 becomes type bit 2, so flags 0x03 give type 0x05.
void ReadItEnvelope(const TrackerByteReader& f, uint64_t at, bool pitch, TrackerEnvelope* env) {
  const uint8_t flags = f.U8(at);
  uint8_t type = 0;
  if ((flags & 1) != 0) type |= 1;
  if ((flags & 2) != 0) type |= 4;
  if ((flags & 4) != 0) type |= 2;
  if ((flags & 8) != 0) type |= 8;
  // The top flag is taken for the pitch envelope alone; in a volume or pan envelope it is ignored.
  if (pitch && (flags & 0x80) != 0) type |= 0x10;
  // More than 25 nodes do not fit: cut to 25. Loop and sustain nodes
  // beyond the nodes switch that loop off.
  env->count = std::min<int32_t>(f.U8(at + 1), kItEnvelopeNodes);
  env->loopStart = f.U8(at + 2);
  env->loopEnd = f.U8(at + 3);
  env->sustain = f.U8(at + 4);
  env->sustainEnd = f.U8(at + 5);
  // All 25 nodes are read whatever the count says, because ReadInstruments clamps the whole array
  // afterwards.
  for (int32_t i = 0; i < kItEnvelopeNodes; ++i) {
    env->points[i].y = static_cast<int8_t>(f.U8(at + 6 + static_cast<uint64_t>(i) * 3));
    env->points[i].x = f.U16(at + 7 + static_cast<uint64_t>(i) * 3);
  }
  // A loop whose start lies after its end is switched off too, while one that starts and ends on
  // the same node stays. With 25 nodes the highest accepted position is 24.
  if (env->loopStart >= env->count || env->loopEnd >= env->count || env->loopStart > env->loopEnd) type &= ~4;
  if (env->sustain >= env->count || env->sustainEnd >= env->count || env->sustain > env->sustainEnd) type &= ~2;
  // Fewer than two nodes leave no segment to move along, so the envelope's on bit is cleared.
  if (env->count < 2) type &= static_cast<uint8_t>(~1);
  env->type = type;
}

// Where the header's tables and counts put the file's parts.
struct ItFileLayout {
  // The codec's stated size, used as the sample budget. Bounds checks use the reader's own size
  // instead, which is the number of bytes actually read.
  uint32_t fileSize = 0;
  int32_t orderCount = 0;
  int32_t instrumentCount = 0;
  int32_t sampleCount = 0;
  // The number of entries in the file's pattern table. The order list may name higher patterns,
  // for which ReadPatterns makes empty slots.
  int32_t filePatterns = 0;
  // Compared with 0x215 in ReadSampleData, where it decides whether a sample's second compression
  // form may apply.
  int32_t compatible = 0;
  int32_t messageLength = 0;
  uint32_t messageOffset = 0;
  uint64_t tables = 0;  // the instrument offsets; the sample and pattern offsets follow
  uint64_t sampleTable = 0;
  uint64_t patternTable = 0;
};

// Makes a stereo float unit with no parameters of its own, used as a mixing point in the output
// chain. The unit lands in out, a field of the player's state, before anything else can fail, so
// ItClose finds it.
AudioResult CreateUnit(TrackerPlayer* p, const char* name, DspNode** out) {
  DspDescription d;
  std::strncpy(d.name, name, kDspNameBytes - 1);
  d.channels = 2;
  d.sampleFormat = kSampleFormatFloat;
  d.nodeClass = kDspNodeEffect;
  AudioResult r = p->system->CreateDspFromDescription(&d, out, true);
  if (r != kAudioOk) return r;
  MakePrivate(*out);
  (*out)->flags |= kDspNodeActive;
  (*out)->defaultFrequency = static_cast<float>(p->system->GetRate());
  return kAudioOk;
}

// The counterpart of CreateUnit for the engine's built-in effects, here the echo and the low-pass
// filter. It leaves the default frequency as the engine set it.
AudioResult CreateBuiltin(TrackerPlayer* p, int32_t type, DspNode** out) {
  AudioResult r = p->system->CreateDspByType(type, out);
  if (r != kAudioOk) return r;
  MakePrivate(*out);
  (*out)->flags |= kDspNodeActive;
  return kAudioOk;
}

// The plug-in chunk of slot: the echo plug-in's record and unit.
AudioResult ReadPluginChunk(TrackerPlayer* p, const TrackerByteReader& f, uint64_t body, uint32_t size, int32_t slot) {
  // The id at 64 and the length at 128 are read next, so a body needs at least 132 bytes. Two
  // digits can name slots up to 99 while the table holds 50. A chunk that does not fit is skipped
  // without failing the song.
  if (slot >= kItPluginSlots || size < 132) return kAudioOk;
  // The record must state 24 bytes: four that are not read, then five floats of four bytes each.
  if (std::memcmp(f.data + body + 64, kItEchoPluginId, 4) != 0 || f.U32(body + 128) != 24) return kAudioOk;
  ItPlugin& plugin = p->it->plugins[slot];
  // A second chunk for the same slot keeps the group and the unit already made, and changes only
  // the routing.
  if (!plugin.used) {
    new (&plugin.group) AudioChannelGroup();
    ListInit(&plugin.group.link);
    plugin.used = true;
  }
  plugin.routing = f.U8(body + 8);
  plugin.group.system = p->system;
  plugin.group.volume = 1.0f;
  // A body shorter than 156 bytes leaves the slot used but without a unit, and BuildOutputChain
  // passes over such a slot.
  if (size >= 132 + 24 && plugin.dsp == nullptr) {
    AudioResult r = CreateBuiltin(p, kDspTypeTwoChannelEcho, &plugin.dsp);
    if (r != kAudioOk) return r;
    for (int32_t i = 0; i < 5; ++i) {
      float value = 0.0f;
      // The float is carried over as raw bits, since its place in the file need not be aligned.
      // Infinities and NaN become 0 before they can reach the echo.
      const uint32_t bits = f.U32(body + 136 + static_cast<uint64_t>(i) * 4);
      std::memcpy(&value, &bits, 4);
      if (!std::isfinite(value)) value = 0.0f;
      // The first two values scale by 100 and the next two by 2000, so 0.5 becomes 50 and 0.25
      // becomes 500. The fifth passes through unscaled.
      if (i < 2) value *= kItEchoMixFactor;
      else if (i < 4) value *= kItEchoDelayFactor;
      plugin.dsp->SetParameter(i, value);
    }
  }
  plugin.group.unit = plugin.dsp;
  plugin.group.head = p->headDsp;
  return kAudioOk;
}

// Keeps the slot number worked out from a chunk id within 0 to 99.
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The player's records and the header: counts (checked against the
// records' sizes), flags, volumes, the channel settings and the order list.
AudioResult ReadSongHeader(TrackerPlayer* p, const TrackerByteReader& f, ItFileLayout* layout) {
  void* stateBlock = PoolAlloc(sizeof(ItState));
  if (stateBlock == nullptr) return kAudioOutOfMemory;
  // The state is hung on the player as soon as it exists, so that whatever the later steps add to
  // it can be reached by ItClose if one of them fails.
  p->it = new (stateBlock) ItState();
  ItState* s = p->it;
  ListInit(&s->voiceGroup.link);
  p->playbackSpeed = 1.0f;
  p->initialSpeed = 6;
  p->initialTempo = 125;
  p->initialGlobalVolume = 64;
  // Every IT song gets the full channel count, whichever channels its patterns use.
  p->channelCount = kTrackerMaxChannels;
  p->mixVolume = 128;
  p->restartPosition = 0;
  f.Copy(4, p->songName, 26);
  p->songName[26] = '\0';
  // The counts are read as signed 16-bit values, so 0xFFFF turns into -1 and is refused below. The
  // pattern count stays unsigned and needs only the upper check.
  const int32_t orderCount = static_cast<int16_t>(f.U16(32));
  const int32_t instrumentCount = static_cast<int16_t>(f.U16(34));
  const int32_t sampleCount = static_cast<int16_t>(f.U16(36));
  const int32_t filePatterns = f.U16(38);
  const int32_t compatible = static_cast<int16_t>(f.U16(42));
  // The records hold 256 orders, instruments, samples and patterns.
  if (orderCount < 0 || orderCount > kTrackerMaxOrders || instrumentCount < 0 || instrumentCount > kItMaxInstruments ||
      sampleCount < 0 || sampleCount > kItMaxSamples || filePatterns > kItMaxPatterns) {
    return kAudioUnsupported;
  }
  // The whole word is kept as well, because ReadExtensionChunks tests bit 0x80 of it.
  p->formatFlags = f.U16(44);
  s->instrumentMode = (p->formatFlags & 4) != 0;
  s->linear = (p->formatFlags & 8) != 0;
  s->oldEffects = (p->formatFlags & 0x10) != 0;
  s->separatePortaMemory = (p->formatFlags & 0x20) != 0;
  s->extendedFilterRange = (p->formatFlags & 0x1000) != 0;
  p->initialGlobalVolume = std::min<int32_t>(f.U8(48), 128);
  p->mixVolume = std::min<int32_t>(f.U8(49), 128);
  p->initialSpeed = static_cast<int8_t>(f.U8(50));
  p->initialTempo = f.U8(51);
  const int32_t messageLength = static_cast<int16_t>(f.U16(54));
  const uint32_t messageOffset = f.U32(56);
  f.Copy(64, s->channelPans, 64);
  f.Copy(128, s->channelVolumes, 64);
  f.Copy(192, p->orderList, static_cast<uint32_t>(orderCount));
  // The song ends after the last order that is not 255. Orders 0, 1, 255, 2, 255 give last = 3 and
  // a length of 4, so a 255 in the middle stays in the list. A list with nothing but 255 still
  // gets length 1.
  int32_t last = -1;
  for (int32_t i = 0; i < orderCount; ++i) {
    if (p->orderList[i] != 255) last = i;
  }
  p->songLength = std::max(last + 1, 1);
  // Three tables of 32-bit offsets follow the order list without padding. With 10 orders, 2
  // instruments and 3 samples they start at 202, 210 and 222.
  const uint64_t tables = 192 + static_cast<uint64_t>(orderCount);
  const uint64_t sampleTable = tables + 4 * static_cast<uint64_t>(instrumentCount);
  const uint64_t patternTable = sampleTable + 4 * static_cast<uint64_t>(sampleCount);
  layout->orderCount = orderCount;
  layout->instrumentCount = instrumentCount;
  layout->sampleCount = sampleCount;
  layout->filePatterns = filePatterns;
  layout->compatible = compatible;
  layout->messageLength = messageLength;
  layout->messageOffset = messageOffset;
  layout->tables = tables;
  layout->sampleTable = sampleTable;
  layout->patternTable = patternTable;
  return kAudioOk;
}

// The named chunks and the extension chunks between the header's tables
// and the first data: echo plug-ins and the channels' plug-in routing.
AudioResult ReadExtensionChunks(TrackerPlayer* p, const TrackerByteReader& f, const ItFileLayout& layout) {
  ItState* s = p->it;
  const int32_t filePatterns = layout.filePatterns;
  const int32_t instrumentCount = layout.instrumentCount;
  const int32_t sampleCount = layout.sampleCount;
  const int32_t messageLength = layout.messageLength;
  const uint32_t messageOffset = layout.messageOffset;
  const uint64_t tables = layout.tables;
  const uint64_t sampleTable = layout.sampleTable;
  const uint64_t patternTable = layout.patternTable;
  AudioResult r = kAudioOk;
  // Steps over the pattern table, then over a 16-bit count and that many 8-byte entries, to where
  // the chunks may begin.
  uint64_t at = patternTable + 4 * static_cast<uint64_t>(filePatterns);
  at += 2 + 8 * static_cast<uint64_t>(f.U16(at));
  // Finds where the chunk area must end: the lowest of the message and the first instrument,
  // sample and pattern offsets. A pattern offset of 0 stands for an empty pattern and would pull
  // the limit to the start of the file, so it is left out.
  uint64_t firstData = f.size;
  if (messageLength > 0 && messageOffset != 0) firstData = std::min<uint64_t>(firstData, messageOffset);
  if (instrumentCount > 0) firstData = std::min<uint64_t>(firstData, f.U32(tables));
  if (sampleCount > 0) firstData = std::min<uint64_t>(firstData, f.U32(sampleTable));
  if (filePatterns > 0 && f.U32(patternTable) != 0) firstData = std::min<uint64_t>(firstData, f.U32(patternTable));
  // When the tables reach right up to the first data there is no room for chunks, and reading on
  // would take song data for chunk heads.
  if (at < firstData) {
    // With this flag set, a block of 4896 bytes comes before the chunks and is skipped unread. The
    // position may now lie beyond the file, which the loop conditions below catch.
    if ((p->formatFlags & 0x80) != 0) at += 4896;
    // Up to two named chunks.
    for (int32_t named = 0; named < 2 && at + 8 <= f.size; ++named) {
      if (std::memcmp(f.data + at, kItPatternNamesId, 4) != 0 && std::memcmp(f.data + at, kItChannelNamesId, 4) != 0) break;
      // The stated size is not checked here. The position is 64 bits wide and cannot wrap, so an
      // oversized chunk just makes both loops stop at their at + 8 test.
      at += 8 + static_cast<uint64_t>(f.U32(at + 4));
    }
    // Extension chunks, at most a bounded number of them.
    for (int32_t chunk = 0; chunk < kItMaxExtensionChunks && at + 8 <= f.size; ++chunk) {
      const uint8_t* id = f.data + at;
      const uint32_t size = f.U32(at + 4);
      const uint64_t body = at + 8;
      // A body running past the end of the file ends the walk, so the chunk readers may rely on
      // size bytes being there.
      if (body + size > f.size) break;
      if (id[0] == 'F' && id[1] == 'X' && IsDigit(id[2]) && IsDigit(id[3])) {
        // The two digits are the slot, so FX07 fills slot 7.
        r = ReadPluginChunk(p, f, body, size, (id[2] - '0') * 10 + (id[3] - '0'));
        if (r != kAudioOk) return r;
      } else if (std::memcmp(id, kItChannelPluginsId, 4) == 0) {
        // One 32-bit entry per channel, until the chunk or the channels run out. Channels beyond a
        // short chunk keep 0.
        for (uint32_t i = 0; i < kTrackerMaxChannels && 4 * i < size; ++i) s->channelPlugin[i] = f.U32(body + 4 * i);
      } else if (std::memcmp(id, kItEqualiserId, 4) != 0) {
        break;
      }
      at = body + size;
    }
  }
  return kAudioOk;
}

// Adds the message as a tag, cut to the bytes the file really holds. A song with no message, or
// with an offset beyond the file, simply gets no tag.
AudioResult AddSongMessage(AudioCodec* c, const TrackerByteReader& f, const ItFileLayout& layout) {
  const int32_t messageLength = layout.messageLength;
  const uint32_t messageOffset = layout.messageOffset;
  AudioResult r = kAudioOk;
  // The song message, its carriage returns as line feeds.
  if (messageLength > 0 && messageOffset < f.size) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(messageLength), f.size - messageOffset));
    char* text = static_cast<char*>(PoolAlloc(length + 1));
    if (text == nullptr) return kAudioOutOfMemory;
    for (uint32_t i = 0; i < length; ++i) {
      const char ch = static_cast<char>(f.data[messageOffset + i]);
      text[i] = ch == '\r' ? '\n' : ch;
    }
    text[length] = '\0';
    r = c->AddTag(9, kItSongMessageTag, text, length, 3, 0);
    // Freed before the result is looked at, so the buffer goes back to the pool on failure too.
    PoolFree(text);
    if (r != kAudioOk) return r;
  }
  return kAudioOk;
}

// Makes a record for each possible channel. If the pool runs out, those already made stay in the
// player's array.
AudioResult CreateChannels(AudioCodec* c, TrackerPlayer* p) {
  for (int32_t i = 0; i < kTrackerMaxChannels; ++i) {
    void* block = PoolAlloc(sizeof(TrackerChannel));
    if (block == nullptr) return kAudioOutOfMemory;
    p->channels[i] = new (block) TrackerChannel();
  }
  return c->AddTag(9, kTrackerChannelCountTag, &p->channelCount, 4, 1, 0);
}

// Builds the instrument array and fills it from the offset table. A wrong signature or an offset
// outside the file refuses the whole song. With no instruments the array pointer is left
// untouched.
AudioResult ReadInstruments(TrackerPlayer* p, const TrackerByteReader& f, const ItFileLayout& layout) {
  ItState* s = p->it;
  const int32_t instrumentCount = layout.instrumentCount;
  const uint64_t tables = layout.tables;
  if (instrumentCount > 0) {
    p->instruments = static_cast<TrackerInstrument*>(PoolAlloc(sizeof(TrackerInstrument) * static_cast<size_t>(instrumentCount)));
    if (p->instruments == nullptr) return kAudioOutOfMemory;
    // All records are constructed before the first is read, so an early return leaves no raw
    // memory behind the published count.
    for (int32_t i = 0; i < instrumentCount; ++i) new (&p->instruments[i]) TrackerInstrument();
    p->instrumentCount = instrumentCount;
  }
  for (int32_t i = 0; i < instrumentCount; ++i) {
    TrackerInstrument& inst = p->instruments[i];
    const uint64_t o = f.U32(tables + 4 * static_cast<uint64_t>(i));
    if (o + 4 > f.size || std::memcmp(f.data + o, kItInstrumentSignature, 4) != 0) return kAudioUnsupported;
    inst.newNoteAction = std::min<uint8_t>(f.U8(o + 17), 3);
    inst.duplicateType = std::min<uint8_t>(f.U8(o + 18), 3);
    inst.duplicateAction = std::min<uint8_t>(f.U8(o + 19), 2);
    inst.fadeout = f.U16(o + 20);
    inst.pitchPanSeparation = static_cast<int8_t>(f.U8(o + 22));
    inst.pitchPanCentre = f.U8(o + 23);
    inst.globalVolume = std::min<uint8_t>(f.U8(o + 24), 128);
    inst.defaultPan = f.U8(o + 25);
    f.Copy(o + 32, inst.name, 22);
    inst.filterCutoff = f.U8(o + 58);
    inst.filterResonance = f.U8(o + 59);
    inst.pluginByte = f.U8(o + 60);
    for (int32_t k = 0; k < 120; ++k) {
      // The keyboard has 120 entries, so the mapped note is held to 119. The second byte is stored
      // as it stands and may name a sample the song does not have.
      inst.keyboard[k][0] = std::min<uint8_t>(f.U8(o + 64 + 2 * static_cast<uint64_t>(k)), 119);
      inst.keyboard[k][1] = f.U8(o + 65 + 2 * static_cast<uint64_t>(k));
    }
    ReadItEnvelope(f, o + 304, false, &inst.volumeEnvelope);
    ReadItEnvelope(f, o + 386, false, &inst.panEnvelope);
    ReadItEnvelope(f, o + 468, true, &inst.pitchEnvelope);
    // Volume nodes run from 0 to 64, pan and pitch nodes from -32 to 32. Nodes past the count are
    // clamped as well.
    for (int32_t k = 0; k < kItEnvelopeNodes; ++k) {
      inst.volumeEnvelope.points[k].y = std::clamp(inst.volumeEnvelope.points[k].y, 0, 64);
      inst.panEnvelope.points[k].y = std::clamp(inst.panEnvelope.points[k].y, -32, 32);
      inst.pitchEnvelope.points[k].y = std::clamp(inst.pitchEnvelope.points[k].y, -32, 32);
    }
    // One instrument with the top cutoff bit set is enough for BuildOutputChain to give every
    // mixing channel a filter.
    if ((inst.filterCutoff & 0x80) != 0) s->usesFilters = true;
  }
  return kAudioOk;
}

// Samples: the records and their sounds; the data after the patterns.
AudioResult ReadSampleRecords(AudioCodec* c, TrackerPlayer* p, const TrackerByteReader& f, const ItFileLayout& layout,
                              uint32_t* dataOffsets, uint8_t* convert) {
  ItState* s = p->it;
  const int32_t sampleCount = layout.sampleCount;
  const uint64_t sampleTable = layout.sampleTable;
  AudioResult r = kAudioOk;
  p->sampleCount = sampleCount;
  // A pool of bytes shared by all samples. Several records may point at the same data, so checking
  // each against the file alone would let a small file ask for a great deal of memory.
  uint64_t budget = layout.fileSize;
  for (int32_t i = 0; i < sampleCount; ++i) {
    TrackerSample& t = s->samples[i];
    const uint64_t o = f.U32(sampleTable + 4 * static_cast<uint64_t>(i));
    if (o + 4 > f.size || std::memcmp(f.data + o, kItSampleSignature, 4) != 0) return kAudioUnsupported;
    t.globalVolume = std::min<uint8_t>(f.U8(o + 17), 64);
    t.flags = f.U8(o + 18);
    t.defaultVolume = std::min<uint8_t>(f.U8(o + 19), 64);
    char name[28] = {};
    f.Copy(o + 20, name, 26);
    char tagName[32];
    std::snprintf(tagName, sizeof(tagName), kTrackerSampleNameTagFormat, i);
    r = c->AddTag(9, tagName, name, 28, 3, 0);
    if (r != kAudioOk) return r;
    // Kept for ReadSampleData: bit 1 marks signed values, bit 4 the second compression form.
    convert[i] = f.U8(o + 46);
    t.defaultPan = f.U8(o + 47);
    uint32_t length = f.U32(o + 48);
    const uint32_t loopBegin = f.U32(o + 52);
    const uint32_t loopEnd = f.U32(o + 56);
    const uint32_t c5 = f.U32(o + 60);
    // A rate of 0 or above 9999999 falls back to 8363 Hz, which also keeps the value within a
    // signed 32-bit integer.
    t.c2Speed = c5 == 0 || c5 > 9999999 ? 8363 : static_cast<int32_t>(c5);
    t.storedC2Speed = t.c2Speed;
    dataOffsets[i] = f.U32(o + 72);
    t.vibratoSpeed = f.U8(o + 76);
    t.vibratoDepth = f.U8(o + 77);
    t.vibratoRate = f.U8(o + 78);
    t.vibratoWave = f.U8(o + 79);
    const bool wide = (t.flags & 2) != 0;
    const bool stereo = (t.flags & 4) != 0;
    const uint32_t frameBytes = (wide ? 2u : 1u) * (stereo ? 2u : 1u);
    // Plain data is cut to what the file holds and to the budget; a
    // compressed sample may not decode to more than 64 samples per byte of
    // the file either.
    const uint64_t available = dataOffsets[i] < f.size ? f.size - dataOffsets[i] : 0;
    // Lengths count frames, not bytes. With a budget of 10000 bytes and 16-bit stereo (4 bytes a
    // frame), plain data may have 2500 frames and compressed data 10000, as its budget counts
    // fourfold.
    if ((t.flags & 8) != 0) {
      length = static_cast<uint32_t>(std::min<uint64_t>({length, available * 64, budget * 4 / frameBytes}));
    } else {
      length = static_cast<uint32_t>(std::min<uint64_t>({length, available / frameBytes, budget / frameBytes}));
    }
    // A compressed sample is charged a quarter of its decoded size, matching the fourfold
    // allowance above: 10000 frames of 4 bytes cost 10000. The minimum keeps the unsigned budget
    // from wrapping below zero.
    budget -= std::min<uint64_t>(budget, static_cast<uint64_t>(length) * frameBytes / ((t.flags & 8) != 0 ? 4 : 1));
    t.length = static_cast<int32_t>(length);
    // The loop must start inside the length after cutting, not the length the file states.
    bool loops = (t.flags & 0x10) != 0 && loopEnd > loopBegin && loopBegin < length;
    if (loops) {
      t.loopStart = static_cast<int32_t>(loopBegin);
      // A loop end beyond the cut sample is pulled back: begin 100, end 900 and length 500 give a
      // loop of 400 frames.
      t.loopLength = static_cast<int32_t>(std::min(loopEnd, length) - loopBegin);
      loops = t.loopLength > 0;
    }
    // Without a usable loop the loop fields span the whole sample, so they still describe a valid
    // range.
    if (!loops) {
      t.loopStart = 0;
      t.loopLength = static_cast<int32_t>(length);
    }
    // An empty sample, or one whose flag bit 1 is clear, gets no sound. ReadSampleData recognises
    // it by the null pointer and leaves it out.
    if (length != 0 && (t.flags & 1) != 0) {
      r = TrackerCreateSampleSound(p, &t, length * frameBytes, stereo ? 2 : 1, wide ? kSampleFormatPcm16 : kSampleFormatPcm8,
                                   loops, (t.flags & 0x40) != 0);
      if (r != kAudioOk) return r;
    }
  }
  return kAudioOk;
}

// Patterns, kept packed.
AudioResult ReadPatterns(TrackerPlayer* p, const TrackerByteReader& f, const ItFileLayout& layout) {
  ItState* s = p->it;
  const int32_t filePatterns = layout.filePatterns;
  const uint64_t patternTable = layout.patternTable;
  // Orders 254 and 255 are markers rather than patterns and do not count towards the highest.
  int32_t highest = 0;
  for (int32_t i = 0; i < p->songLength; ++i) {
    if (p->orderList[i] < 254) highest = std::max<int32_t>(highest, p->orderList[i]);
  }
  p->patternCount = highest + 1;
  // Enough slots for both the orders and the file's table. If the orders reach pattern 5 and the
  // file holds 3, there are 6 slots and the last 3 are empty patterns with the default row count.
  p->patternSlotCount = std::max(p->patternCount, filePatterns);
  p->patterns = static_cast<TrackerPattern*>(PoolAlloc(sizeof(TrackerPattern) * static_cast<size_t>(p->patternSlotCount)));
  if (p->patterns == nullptr) return kAudioOutOfMemory;
  for (int32_t i = 0; i < p->patternSlotCount; ++i) {
    TrackerPattern* pattern = new (&p->patterns[i]) TrackerPattern();
    pattern->rows = kTrackerRowsPerPattern;
    if (i >= filePatterns) continue;
    const uint64_t o = f.U32(patternTable + 4 * static_cast<uint64_t>(i));
    // An offset of 0, or one with no room for the 8-byte head, leaves an empty pattern instead of
    // failing the song.
    if (o == 0 || o + 8 > f.size) continue;
    const uint32_t packedLength = f.U16(o);
    const int32_t rows = f.U16(o + 2);
    if (rows > kItMaxRows) return kAudioUnsupported;
    pattern->rows = rows > 0 ? rows : kTrackerRowsPerPattern;
    // The stored size is the cut one, so a reader of the packed rows is bounded by what was
    // copied. The copy itself is needed because ItOpenBody frees the file buffer when it returns.
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(packedLength, f.size - (o + 8)));
    if (size == 0) continue;
    s->packed[i] = static_cast<uint8_t*>(PoolAlloc(size));
    if (s->packed[i] == nullptr) return kAudioOutOfMemory;
    std::memcpy(s->packed[i], f.data + o + 8, size);
    s->packedSize[i] = size;
  }
  return kAudioOk;
}

// Sample data, into the sounds the records made.
AudioResult ReadSampleData(TrackerPlayer* p, const TrackerByteReader& f, const ItFileLayout& layout,
                           const uint32_t* dataOffsets, const uint8_t* convert) {
  ItState* s = p->it;
  const int32_t sampleCount = layout.sampleCount;
  const int32_t compatible = layout.compatible;
  AudioResult r = kAudioOk;
  ItPlayer decoder;
  for (int32_t i = 0; i < sampleCount; ++i) {
    TrackerSample& t = s->samples[i];
    if (t.sound == nullptr) continue;
    void* data = nullptr;
    uint32_t held = 0;
    // Asks for the whole sound. The size it reports is handed back unchanged to Unlock.
    r = t.sound->Lock(0, 0xFFFFFFFFu, &data, nullptr, &held, nullptr);
    if (r != kAudioOk) return r;
    const bool wide = (t.flags & 2) != 0;
    const uint32_t channels = (t.flags & 4) != 0 ? 2 : 1;
    const uint32_t frames = static_cast<uint32_t>(t.length);
    auto* out = static_cast<uint8_t*>(data);
    const uint64_t from = dataOffsets[i];
    // The next sample's data bounds this one's compressed bytes.
    uint64_t end = f.size;
    // Takes the nearest offset strictly above this one: with offsets 1000, 5000 and 3000 the first
    // sample ends at 3000. Samples sharing an offset therefore do not cut each other to nothing.
    for (int32_t k = 0; k < sampleCount; ++k) {
      if (dataOffsets[k] > from && dataOffsets[k] < end) end = dataOffsets[k];
    }
    if ((t.flags & 8) != 0) {
      // The second form needs both the newer version number and the sample's own bit; either one
      // alone means the first form.
      const int32_t second = compatible >= 0x215 && (convert[i] & 4) != 0 ? 1 : 0;
      // A start beyond the file is pulled back to its end, which gives the decoder an empty range
      // instead of a pointer outside the buffer.
      const uint8_t* source = f.data + std::min<uint64_t>(from, f.size);
      const uint8_t* sourceEnd = f.data + end;
      // The sides are stored one after the other. The source pointer is passed by address so the
      // second side can go on where the first stopped, and each side writes every channels-th
      // value from its own start.
      for (uint32_t side = 0; side < channels && r == kAudioOk; ++side) {
        if (wide) {
          r = decoder.Decompress16(&source, sourceEnd, reinterpret_cast<int16_t*>(out) + side, frames, second, channels);
        } else {
          r = decoder.Decompress8(&source, sourceEnd, reinterpret_cast<int8_t*>(out) + side, frames, second, channels);
        }
      }
      if (!wide) TrackerWidenSamples(out, frames * channels);
    } else {
      const uint32_t valueBytes = wide ? 2 : 1;
      const uint32_t values = frames * channels;
      for (uint32_t side = 0; side < channels; ++side) {
        for (uint32_t k = 0; k < frames; ++k) {
          // Plain stereo also holds one whole side before the other, and is interleaved here. For
          // 100 frames of 16-bit stereo, frame 3 of the second side is read from byte 206 and
          // written to byte 14.
          const uint64_t src = from + (static_cast<uint64_t>(side) * frames + k) * valueBytes;
          uint8_t* dst = out + (static_cast<size_t>(k) * channels + side) * valueBytes;
          if (wide) {
            uint16_t v = f.U16(src);
            // Without the signed bit, values are centred on the middle of the unsigned range.
            // Subtracting it makes 0x8000 silence and turns 0 into -32768; the 8-bit branch does
            // the same around 128.
            if ((convert[i] & 1) == 0) v = static_cast<uint16_t>(v - 0x8000);
            dst[0] = static_cast<uint8_t>(v & 0xFF);
            dst[1] = static_cast<uint8_t>(v >> 8);
          } else {
            uint8_t v = f.U8(src);
            if ((convert[i] & 1) == 0) v = static_cast<uint8_t>(v - 128);
            dst[0] = v;
          }
        }
      }
      (void)kStereoStep;
      if (!wide) TrackerWidenSamples(out, values);
    }
    // Unlocked before r is examined, so a failed decode does not leave the sound locked. The
    // decoder's error takes precedence over one from Unlock.
    const AudioResult unlocked = t.sound->Unlock(data, nullptr, held, 0);
    if (r != kAudioOk) return r;
    if (unlocked != kAudioOk) return unlocked;
  }
  return kAudioOk;
}

// The output chain: voices -> voiceMix -> chain -> head, plug-ins as
// inputs of the chain or between it and the head.
AudioResult BuildOutputChain(TrackerPlayer* p) {
  ItState* s = p->it;
  AudioResult r = CreateUnit(p, kItChainUnitName, &s->chain);
  if (r != kAudioOk) return r;
  r = CreateUnit(p, kItVoiceMixUnitName, &s->voiceMix);
  if (r != kAudioOk) return r;
  // Plug-ins that process the whole mix are strung between chain and head in slot order. With such
  // plug-ins in slots 0 and 2 the signal runs chain, slot 0, slot 2, head.
  DspNode* feedsHead = s->chain;
  for (ItPlugin& plugin : s->plugins) {
    if (!plugin.used || plugin.dsp == nullptr || (plugin.routing & 1) == 0) continue;
    r = plugin.dsp->Connect(feedsHead, false, nullptr, nullptr, true);
    if (r != kAudioOk) return r;
    feedsHead = plugin.dsp;
  }
  r = p->headDsp->Connect(feedsHead, false, nullptr, nullptr, true);
  if (r != kAudioOk) return r;
  r = s->chain->Connect(s->voiceMix, false, nullptr, nullptr, true);
  if (r != kAudioOk) return r;
  for (ItPlugin& plugin : s->plugins) {
    if (!plugin.used || plugin.dsp == nullptr) continue;
    // The other plug-ins become further inputs of the chain beside voiceMix, so they receive only
    // the voices routed into their group.
    if ((plugin.routing & 1) == 0) {
      r = s->chain->Connect(plugin.dsp, false, nullptr, nullptr, true);
      if (r != kAudioOk) return r;
    }
    // A bypassed plug-in stays connected, which keeps the path through an inserted one whole.
    if ((plugin.routing & 2) != 0) plugin.dsp->SetBypass(true);
  }
  s->voiceGroup.system = p->system;
  s->voiceGroup.unit = s->voiceMix;
  s->voiceGroup.head = p->headDsp;
  // Both arrays are sized by the mixing channel count, so it must be settled before this point and
  // stay the same until ItClose.
  if (s->usesFilters && p->mixChannelCount > 0) {
    s->filters = static_cast<DspNode**>(PoolAlloc(sizeof(DspNode*) * static_cast<size_t>(p->mixChannelCount)));
    s->filterGroups = static_cast<AudioChannelGroup*>(PoolAlloc(sizeof(AudioChannelGroup) * static_cast<size_t>(p->mixChannelCount)));
    if (s->filters == nullptr || s->filterGroups == nullptr) return kAudioOutOfMemory;
    for (int32_t i = 0; i < p->mixChannelCount; ++i) {
      s->filters[i] = nullptr;
      new (&s->filterGroups[i]) AudioChannelGroup();
      ListInit(&s->filterGroups[i].link);
      // Counted once the pointer is null and the group constructed, but before the filter is made.
      // If that fails, ItClose still destroys this group and skips the null filter.
      ++s->filterCount;
      r = CreateBuiltin(p, kDspTypeTwoPoleLowPass, &s->filters[i]);
      if (r != kAudioOk) return r;
      s->filterGroups[i].system = p->system;
      s->filterGroups[i].unit = s->filters[i];
      s->filterGroups[i].head = p->headDsp;
    }
  }
  return p->headDsp->SetDepth(kItHeadDepth);
}

// Reads the whole file into memory and runs the steps in a fixed order: the header fills the
// layout the others rely on, and sample records must make the sounds before ReadSampleData fills
// them. The first failure is returned as it is, with the parts already built left on the player.
AudioResult ItOpenBody(AudioCodec* c, TrackerPlayer* p, uint32_t mode, const AudioCreateSoundInfo* info) {
  if (c->file == nullptr || !c->file->IsSeekable()) return kAudioUnsupported;
  c->soundType = kSoundTypeIt;
  c->subSoundCount = 0;
  c->waveFormats = nullptr;
  const uint32_t fileSize = c->fileSize;
  uint8_t head[4];
  AudioResult r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  uint32_t got = 0;
  r = c->FileRead(head, sizeof(head), &got);
  // Reaching the end of the file is no error here, because the byte count is checked next.
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  // The fixed header takes 192 bytes and the order list starts right after it, so anything shorter
  // cannot be a song.
  if (got < 4 || std::memcmp(head, kItSignature, 4) != 0 || fileSize < 192) return kAudioUnsupported;
  // Frees the file's bytes on every way out, so nothing the player keeps may point into them.
  struct FileBuffer {
    uint8_t* data = nullptr;
    ~FileBuffer() { PoolFree(data); }
  } whole;
  whole.data = static_cast<uint8_t*>(PoolAlloc(fileSize));
  if (whole.data == nullptr) return kAudioOutOfMemory;
  r = c->FileSeek(0);
  if (r != kAudioOk) return r;
  r = c->FileRead(whole.data, fileSize, &got);
  if (r != kAudioOk && r != kAudioEndOfFile) return r;
  // Bounded by the bytes that arrived, not by the stated size, so a short read narrows every later
  // check.
  const TrackerByteReader f{whole.data, got};

  ItFileLayout layout;
  layout.fileSize = fileSize;
  r = ReadSongHeader(p, f, &layout);
  if (r != kAudioOk) return r;
  r = ReadExtensionChunks(p, f, layout);
  if (r != kAudioOk) return r;
  r = AddSongMessage(c, f, layout);
  if (r != kAudioOk) return r;
  r = CreateChannels(c, p);
  if (r != kAudioOk) return r;
  r = ReadInstruments(p, f, layout);
  if (r != kAudioOk) return r;
  // Both arrays carry facts from the sample records over to the data step, and are of no use once
  // the song is open.
  uint32_t dataOffsets[kItMaxSamples + 1] = {};
  uint8_t convert[kItMaxSamples] = {};
  r = ReadSampleRecords(c, p, f, layout, dataOffsets, convert);
  if (r != kAudioOk) return r;
  r = ReadPatterns(p, f, layout);
  if (r != kAudioOk) return r;
  r = ReadSampleData(p, f, layout, dataOffsets, convert);
  if (r != kAudioOk) return r;
  r = TrackerOpenTail(p, mode, info);
  if (r != kAudioOk) return r;
  return BuildOutputChain(p);
}

// The codec's open entry: makes the player for this format and passes on extra, which must be an
// AudioCreateSoundInfo or null as the caller supplied it.
AudioResult ItOpen(AudioCodec* c, uint32_t mode, void* extra) {
  TrackerPlayer* p = TrackerPlayerCreate(c, TrackerFormat::kIt);
  return ItOpenBody(c, p, mode, static_cast<const AudioCreateSoundInfo*>(extra));
}

}  // namespace

// Frees what hangs off the IT state, and copes with a state that was only partly built. Clearing
// the pointer at the end makes a second call return at once.
void TrackerPlayer::ItClose() {
  ItState* s = it;
  if (s == nullptr) return;
  for (TrackerSample& sample : s->samples) {
    if (sample.sound != nullptr) sample.sound->Release(true);
    sample.sound = nullptr;
  }
  for (uint8_t*& data : s->packed) {
    PoolFree(data);
    data = nullptr;
  }
  // If either filter array could not be had, the count is still 0 and neither loop touches a null
  // array.
  for (int32_t i = 0; i < s->filterCount; ++i) {
    if (s->filters[i] != nullptr) DestroyDspInstance(s->filters[i]);
  }
  PoolFree(s->filters);
  if (s->filterGroups != nullptr) {
    // The groups were built by placement new in pool memory, so their destructors are called by
    // hand before the block is freed.
    for (int32_t i = 0; i < s->filterCount; ++i) s->filterGroups[i].~AudioChannelGroup();
    PoolFree(s->filterGroups);
  }
  // The units were taken off the system's list by MakePrivate, so each one has to be destroyed
  // here by name.
  for (ItPlugin& plugin : s->plugins) {
    if (plugin.dsp != nullptr) DestroyDspInstance(plugin.dsp);
    plugin.dsp = nullptr;
  }
  if (s->voiceMix != nullptr) DestroyDspInstance(s->voiceMix);
  if (s->chain != nullptr) DestroyDspInstance(s->chain);
  // The destructor runs the members' own cleanup, including the groups held in the plug-in slots,
  // and must come before the block returns to the pool.
  s->~ItState();
  PoolFree(s);
  it = nullptr;
}

const AudioCodecDescription* GetItCodecDescription() {
  // Built on the first call and kept for the life of the program, so every caller gets the same
  // pointer and none may free it.
  static const AudioCodecDescription description = [] {
    AudioCodecDescription d = MakeTrackerCodecDescription(kItCodecName, ItOpen, kSoundTypeIt);
    return d;
  }();
  return &description;
}

}  // namespace orrery
