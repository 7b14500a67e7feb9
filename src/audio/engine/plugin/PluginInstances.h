// The engine's instances of plug-ins: an output and a DSP node (the codec's
// is codec/AudioCodec.h), each carrying its own copy of the description it
// was made from. The output's work lives in output/ (the mix, the engine's
// threads, recording), the node's in mix/ (the files each part names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/mix/DspConnection.h"
#include "audio/engine/plugin/PluginBase.h"
#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

class MixChannelPool;
class AudioLock;
struct AudioRecording;

// The engine's mix entry as outputs see it: frames of the system's software
// format and output channels into destination.
using AudioMixFunction = AudioResult (*)(AudioOutputState* state, void* destination, uint32_t frames);

// What every output callback receives first.
struct AudioOutputState {
  void* pluginData = nullptr;           // the plug-in's own fields
  const void* engineCallbacks = nullptr;  // set before every call
  AudioOutput* output = nullptr;
  AudioMixFunction mix = nullptr;       // AudioOutput::Mix
};

// An instance of an output plug-in. The registry builds it, or one of the
// engine-driven kinds (ThreadedOutput, PollingOutput) that derive from it, and
// destroys it through the virtual destructor.
struct AudioOutput : AudioPluginBase {
  AudioOutput();
  virtual ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The engine's mix entry: frames of the system's mix, read from its head
  // unit in as many reads as it takes, converted into the system's software
  // format at destination. 37 for a null destination, no frames or no head
  // unit; 25 for a software format that is not PCM.
  static AudioResult Mix(AudioOutputState* state, void* destination, uint32_t frames);

  // The engine's own side of the output, started after the plug-in's start
  // and stopped before its stop: nothing for a plain output.
  virtual AudioResult StartEngineSide() { return kAudioOk; }
  virtual AudioResult StopEngineSide() { return kAudioOk; }
  // One mix step asked of the engine's mixer thread (event-driven outputs).
  virtual AudioResult WakeEngineSide() { return kAudioOk; }

  AudioOutputDescription description;
  AudioOutputState state;
  MixChannelPool* channelPool = nullptr;  // null until channels are made
  // Advanced after every read of the graph and passed to every read: a
  // node's tick. Never 0, which no node has read at.
  uint32_t mixCounter = 1;
  int32_t hardwareChannels = 0;  // as last reported by the plug-in
  int32_t cachedDriverCount = -1;  // -1: ask the plug-in again
  int32_t cachedRecordDriverCount = -1;
  bool opened = false;   // init answered and no close since
  bool started = false;  // started (the engine's mixer thread, for a polling output)
  bool hasRecordings = false;
  uint32_t allocationSize = 0;

  // ---- recording into sounds (AudioRecording.cpp) ----
  // The recording of a record driver, matched by its 16-byte id (null when
  // none; 37 for a null out, the driver query's error returned).
  AudioResult FindRecordEntry(int32_t driver, AudioRecording** entry);
  // The 16-byte id of a record driver (four words).
  AudioResult GetRecordDriverId(int32_t driver, int32_t* id);
  // Inside Mix: what each recording's device captured since the last mix
  // goes into its sound.
  AudioResult UpdateRecording();
  AudioResult RecordIntoSound(AudioRecording* entry, uint32_t deviceFrames);
  AudioResult ReadRecordBuffer(AudioRecording* entry, float* destination, uint32_t frames, int32_t channels);
  // Unlinks the entry, tells the plug-in, frees it.
  AudioResult RemoveRecordEntry(AudioRecording* entry);
  AudioResult RemoveRecordEntries(bool onlyFinished);
  AudioListNode recordings;  // AudioRecording::link
  int32_t recordingCount = 0;
  AudioLock* recordLock = nullptr;  // guards the list; made with the first recording
  AudioRecording* currentRecording = nullptr;  // the entry the resampler reads for
};

// Node flag bits.
inline constexpr uint32_t kDspNodeActive = 0x2;
inline constexpr uint32_t kDspNodeBypass = 0x4;

inline constexpr uint32_t kDspNodeSkip = 0x8;
inline constexpr uint32_t kDspNodeIdle = 0x10;
inline constexpr uint32_t kDspNodeChainUnit = 0x20;
inline constexpr uint32_t kDspNodeDisconnectPending = 0x100;

class DspGraph;

inline constexpr float kDspDefaultFrequency = 48000.0f;
inline constexpr float kDspPanLowest = -1.0f;
inline constexpr int32_t kDspParameterTextBytes = 16;
// Peak meter scale: code = (61 + 20 log10(peak)) / 2, so each code step is
// 2 dB and the floor (-60 dB) is the quietest level shown.
inline constexpr float kDspPeakFloor = 0.001f;
inline constexpr float kDspPeakOffset = 61.0f;
inline constexpr float kDspPeakDecibels = 20.0f;

// A unit of the DSP graph. Its input list holds the connections it reads
// (their output-side links), its output list the connections that read it
// (their input-side links), both in the order they were made.
struct DspNode {
  DspNode() {
    // Set once: callbacks run on the caller's and the mixer's threads, and
    // a word rewritten before each call would be written by both.
    state = this;
    inputs.MakeEmpty();
    outputs.MakeEmpty();
  }
  DspNode(const DspNode&) = delete;
  DspNode& operator=(const DspNode&) = delete;

  // ---- graph structure (mix/DspNodeLinks.cpp, depths in DspNodeDepth.cpp) ----
  // The lock flag takes the mixer lock, then the request lock.
  AudioResult Connect(DspNode* input, bool loopCheck, DspConnection* connection, DspConnection** out,
                      bool lock);
  AudioResult Disconnect(DspNode* input, DspConnection* connection, bool lock);
  AudioResult DisconnectAll(bool inputsToo, bool outputsToo, bool lock);
  AudioResult InsertInput(DspNode* unit, int32_t slot, bool keepChain, DspConnection* connection, bool lock);
  AudioResult InsertAfter(DspNode* unit, int32_t outputSlot, bool lock);
  AudioResult RemoveFromChain(bool lock);
  // RemoveFromChain with the locks, after the edits still queued: an insert
  // queued before the removal acts first, so the removal undoes it rather
  // than acting on the unit's old place and letting the insert land after.
  AudioResult Remove();
  // 0 when target is this node or feeds it through any path, else 37.
  AudioResult IsUpstream(DspNode* target, bool lock);
  AudioResult GetInput(int32_t index, DspNode** node, DspConnection** connection, bool lock);
  AudioResult GetOutput(int32_t index, DspNode** node, DspConnection** connection, bool lock);
  // The index-th input (inputSide) or output link; what GetInput and
  // GetOutput share.
  AudioResult GetLinked(bool inputSide, int32_t index, DspNode** node, DspConnection** connection, bool lock);
  AudioResult GetNumInputs(int32_t* count, bool lock);
  AudioResult GetNumOutputs(int32_t* count, bool lock);
  AudioResult SetDepth(int32_t newDepth);
  AudioResult SetTickStamp(uint32_t tick);

  // ---- deferred edits (any thread; mix/DspNodeEdits.cpp) ----
  AudioResult QueueAddInput(DspNode* node, bool loopCheck, const DspConnection* levels, DspConnection** out);
  AudioResult AddInput(DspNode* node, DspConnection** out);
  AudioResult QueueDisconnectFrom(DspNode* node, DspConnection* connection);
  AudioResult QueueDisconnectAll(bool inputsToo, bool outputsToo);
  AudioResult QueueInsert(DspNode* unit, int32_t slot, bool keepChain, DspConnection** out);
  AudioResult QueueInsertAfter(DspNode* unit, int32_t outputSlot);

  // ---- the pull (mix/DspNodePull.cpp; the history ring in DspUnitSupport.cpp) ----
  // This node's result for the tick: its inputs are read and mixed through
  // their connections, then its own unit runs. A node read again in the
  // same tick hands back its cached block. The frame count is cut to the
  // graph's block length; channel counts beyond the graph's buffers give 37.
  AudioResult ReadAndMixInputs(float** block, int32_t* channels, uint32_t* frames, int32_t speakerMode,
                               int32_t outputChannels, uint32_t tick);
  // A ring of the last 16384 frames this node produced (43 when the pool fails).
  AudioResult SetHistory(bool on);
  // The ring under the mixer lock: taken for the larger of the graph's two
  // channel counts from the graph's history pool (or the engine pool), and
  // given back. Enabling a node that keeps one already does nothing.
  AudioResult EnableHistory();
  AudioResult DisableHistory();
  // Any out-pointer may be null; the length is 16384 frames.
  AudioResult GetHistory(float** buffer, uint32_t* writePosition, uint32_t* length) const;

  // ---- unit-facing operations (mix/DspNodeUnit.cpp; a missing callback gives 80) ----
  AudioResult Reset();
  // Index outside 0..count-1 gives 37; the value is clamped to the entry's range.
  AudioResult SetParameter(int32_t index, float value);
  // At most 16 characters of the unit's text are copied.
  AudioResult GetParameter(int32_t index, float* value, char* text, int32_t textLength);
  AudioResult GetNumParameters(int32_t* count) const;
  AudioResult GetParameterInfo(int32_t index, char* name, char* label, char* descriptionText,
                               int32_t descriptionLength, float* minimum, float* maximum) const;
  // With recurse, every node upstream is told first, each once.
  AudioResult SetPosition(uint32_t position, bool recurse);
  AudioResult SetDefaults(float frequency, float volume, float pan, int32_t priority);
  AudioResult GetDefaults(float* frequency, float* volume, float* pan, int32_t* priority) const;
  AudioResult SetUserData(void* data) {
    description.userData = data;
    return kAudioOk;
  }
  AudioResult GetUserData(void** data) const;
  AudioResult GetType(int32_t* type) const;
  AudioResult SetAuxValue(uint32_t value) {
    auxValue = value;
    return kAudioOk;
  }
  AudioResult GetAuxValue(uint32_t* value) const;

  // Per-channel peak codes of an interleaved block into the target's (this
  // node's when null) meter: 5 bits a channel, 0 at or below the floor, 31
  // at full scale. More than 16 channels, or a negative count, give 37.
  AudioResult MeasurePeaks(const float* block, uint32_t frames, int32_t channels, DspNode* target);

  // ---- the unit framework (mix/DspUnitSupport.cpp) ----
  // Every parameter's default through the clamping setter, in table order;
  // the first failure ends it. Units call it from their create callback.
  AudioResult ApplyParameterDefaults();
  AudioResult SetBypass(bool on);
  // Only active inputs are read by the pull.
  AudioResult SetActive(bool on);
  AudioResult GetBypass(bool* on) const;
  // Bit i set: channel i is processed; a unit hands clear channels through.
  AudioResult SetChannelMask(uint32_t mask);
  AudioResult GetChannelMask(uint32_t* mask) const;
  // For a unit whose parameter change rebuilds what its read uses: queues an
  // edit that runs the description's applyDeferred on the mixer thread at
  // the next flush. A node outside any graph is updated at once.
  AudioResult QueueDeferredUpdate();
  // Name (32 bytes with the terminator), version, channels and the two
  // information words of the description; any out-pointer may be null.
  AudioResult GetInfo(char* name, uint32_t* version, int32_t* channels, int32_t* infoValue1,
                      int32_t* infoValue2) const;
  // Runs the unit's read over a caller's block and throws its output away
  // (into the graph's scratch block, under the mixer lock): 80 without a
  // read, 79 without a graph, 37 for a null input, channels outside 1..the
  // graph's buffers or a length above the block length.
  AudioResult ReadDiscard(const float* in, uint32_t length, int32_t inChannels, int32_t outChannels);
  // The unit's auxiliary callback with a caller's handle (80 without one).
  AudioResult RunAuxiliary(void* handle, bool on);
  // The node's allocation, its private buffer and the unit's own report,
  // under the DSP type; CountMemoryWithHistory adds a ring that does not lie
  // in the history pool's storage.
  AudioResult CountMemory(MemoryUsageTracker* tracker);
  AudioResult CountMemoryWithHistory(MemoryUsageTracker* tracker);
  // Once per pass: a null tracker clears the node's counted mark.
  AudioResult CountMemoryOnce(MemoryUsageTracker* tracker);

  // ---- life (SetDescription in mix/DspNodeUnit.cpp, Release in DspNodeEdits.cpp,
  // Free in DspNodeLinks.cpp) ----
  // Takes a copy of a description after its kind's channel rules: 37 for a
  // null one, negative channels or an unknown kind, 77 for a user unit wider
  // than the graph's inputs.
  AudioResult SetDescription(const DspDescription* from);
  // Deferred: queued and done by the next flush. Immediate: what is queued
  // about this node runs first, then Free without freeing the record.
  AudioResult Release(bool deferred);
  AudioResult Free(bool freeRecord, bool lock);

  DspDescription description;
  int32_t nodeClass = kDspNodeEffect;
  uint32_t flags = 0;
  void* state = nullptr;  // the unit's state word: the node itself from construction on
  AudioSystem* system = nullptr;
  uint32_t allocationSize = 0;
  uint32_t liveTag = 0;  // set while the node is alive

  DspGraph* graph = nullptr;  // buffers, connections, locks and requests
  DspConnectionLink inputs;
  DspConnectionLink outputs;
  int32_t inputCount = 0;
  int32_t outputCount = 0;
  void* privateBuffer = nullptr;  // owned while the node has two or more readers
  int16_t depth = -1;             // -1 until placed in a graph
  float* currentBuffer = nullptr;  // 16-byte aligned
  uint32_t lastTick = 0;
  uint32_t walkMark = 0;  // the last graph walk that visited this node
  int32_t walkCount = 0;   // readers inside the current walk not yet done
  int16_t walkStartDepth = -1;  // depth when the current walk began
  int32_t cachedChannels = 0;  // channel count of the last result
  // The block the last pull handed back (this node's buffer or one it
  // passed through), valid until the next pull at its depth; null for
  // silence. A channel that plays the node reads it from here.
  const float* cachedBlock = nullptr;
  float* history = nullptr;    // 16384 frames, interleaved, while kept
  uint32_t historyWrite = 0;   // next frame of the ring
  // What a channel takes when it plays this node directly.
  float defaultFrequency = kDspDefaultFrequency;
  float defaultVolume = 1.0f;
  float defaultPan = 0.0f;
  int32_t defaultPriority = 128;
  uint32_t auxValue = 0;  // kept for the caller, read by nothing else
  // The number profiling reports name the node by (0 until one is given):
  // never its address, which would show a peer the process's layout.
  uint64_t reportId = 0;
  // Meter: channel i's code at bits 5i..5i+4 of an 80-bit big-endian number.
  uint8_t peakCodes[10] = {};
  uint16_t peakChannels = 0;
  uint32_t channelMask = 0xFFFF;  // all 16 channels processed
  MemoryReportOnce counted;
  // In the owning system's list of units while it holds it.
  AudioListNode systemLink;
};

// The node whose system link this is.
inline DspNode* DspUnitOfLink(AudioListNode* link) {
  return reinterpret_cast<DspNode*>(reinterpret_cast<char*>(link) - offsetof(DspNode, systemLink));
}

// Smallest allocation of each node class (the node base of its class).
uint32_t DspNodeBaseSize(int32_t nodeClass);

}  // namespace orrery
