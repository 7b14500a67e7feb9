/*
 * Implements three outputs as tables of callbacks over a per-instance field block. The silent one
 * mixes a block on each update and discards it; the clocked one offers a memory ring and a play
 * position derived from the millisecond timer; the third writes mixed blocks to a wave file. Init
 * checks the layout and sizes the buffer, and close frees it. The file writer also needs start
 * before its updates store anything, and stop to complete the header and move the partial file to
 * its final name.
 */
#include "audio/engine/output/BuiltinOutputs.h"

#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

constexpr uint32_t kOutputMemoryType = 0x1000;
constexpr const char* kSilentDriverName = "no sound";
constexpr const char* kWavDriverName = "wave file";
constexpr int32_t kMaxOutputChannels = 16;

// The WAVE_FORMAT_EXTENSIBLE sub-format of IEEE float samples.
constexpr uint8_t kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void* OutputAlloc(size_t bytes) { return GetEnginePool().Alloc(bytes, __FILE__, __LINE__, kOutputMemoryType, true); }
// Accepts null, which lets the init callbacks free a previous buffer without asking whether there
// was one.
void OutputFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

// The cast is unchecked: a callback must name the same field type whose size its description gives
// as instanceSize.
template <typename Fields>
Fields* FieldsOf(AudioOutputState* state) {
  return state != nullptr ? static_cast<Fields*>(state->pluginData) : nullptr;
}

AudioSystem* SystemOf(AudioOutputState* state) {
  return state != nullptr && state->output != nullptr ? state->output->system : nullptr;
}

// Each output here reports a single driver, which is why the other callbacks ignore the driver
// index.
AudioResult OneDriver(AudioOutputState*, int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = 1;
  return kAudioOk;
}

// A missing buffer or a length below 1 counts as success with nothing copied. The last byte is set
// to the terminator, so a name that fills the buffer still ends inside it.
AudioResult CopyDriverName(const char* text, char* name, int32_t length) {
  if (name == nullptr || length <= 0) return kAudioOk;
  TextCopyN(name, text, static_cast<uint32_t>(length - 1));
  name[length - 1] = '\0';
  return kAudioOk;
}
AudioResult SilentDriverName(AudioOutputState*, int32_t, char* name, int32_t length) {
  return CopyDriverName(kSilentDriverName, name, length);
}
AudioResult WavDriverName(AudioOutputState*, int32_t, char* name, int32_t length) {
  return CopyDriverName(kWavDriverName, name, length);
}

// The bits are added to what the caller's word already holds, so the caller has to initialise it.
AudioResult AllCaps(AudioOutputState*, int32_t, uint32_t* caps) {
  if (caps == nullptr) return kAudioInvalidArgument;
  *caps |= kOutputCapsAll;
  return kAudioOk;
}

// What every output refuses before it sizes anything.
AudioResult CheckLayout(int32_t channels, int32_t blockLength) {
  if (channels < 1 || channels > kMaxOutputChannels) return kAudioInvalidArgument;
  if (blockLength < 1 || blockLength > kOutputMaxBlockLength) return kAudioInvalidArgument;
  return kAudioOk;
}

// ---------------------------------------------------------------- silent

AudioResult SilentInit(AudioOutputState* state, int32_t, uint32_t, int32_t*, int32_t channels, int32_t* format,
                       int32_t*, int32_t blockLength, int32_t, uintptr_t, uintptr_t, void*) {
  // The buffer holds one block. All checks come before the old buffer is freed, so a refused init
  // leaves an earlier one in place.
  auto* fields = FieldsOf<SilentOutputFields>(state);
  if (fields == nullptr || format == nullptr) return kAudioInvalidArgument;
  AudioResult result = CheckLayout(channels, blockLength);
  if (result != kAudioOk) return result;
  uint64_t bytes = 0;
  result = SizeBytesForSamples(*format, static_cast<uint32_t>(blockLength), static_cast<uint32_t>(channels), &bytes);
  if (result != kAudioOk) return result;
  OutputFree(fields->mixBuffer);
  fields->blockLength = static_cast<uint32_t>(blockLength);
  fields->mixBuffer = OutputAlloc(bytes);
  return fields->mixBuffer != nullptr ? kAudioOk : kAudioOutOfMemory;
}

// The mix runs for its side effects: the graph is processed and the DSP clock advances although
// nobody hears the samples. Its result is ignored, and without a buffer the update does nothing.
AudioResult SilentUpdate(AudioOutputState* state) {
  auto* fields = FieldsOf<SilentOutputFields>(state);
  if (fields == nullptr || fields->mixBuffer == nullptr) return kAudioOk;
  state->mix(state, fields->mixBuffer, fields->blockLength);
  return kAudioOk;
}

AudioResult SilentClose(AudioOutputState* state) {
  auto* fields = FieldsOf<SilentOutputFields>(state);
  if (fields == nullptr) return kAudioOk;
  OutputFree(fields->mixBuffer);
  // Cleared so that a later update does nothing and a second close has nothing to free.
  fields->mixBuffer = nullptr;
  return kAudioOk;
}

// ---------------------------------------------------------------- clocked

AudioResult ClockedInit(AudioOutputState* state, int32_t, uint32_t, int32_t*, int32_t channels, int32_t* format,
                        int32_t*, int32_t blockLength, int32_t blockCount, uintptr_t, uintptr_t, void*) {
  // The ring holds blockLength x blockCount frames: 1024 x 4 frames of 16-bit stereo take 16384
  // bytes.
  auto* fields = FieldsOf<ClockedSilentOutputFields>(state);
  if (fields == nullptr || format == nullptr) return kAudioInvalidArgument;
  AudioResult result = CheckLayout(channels, blockLength);
  if (result != kAudioOk) return result;
  if (blockCount < 1) return kAudioInvalidArgument;
  uint64_t bytes = 0;
  result = SizeBytesForSamples(*format, static_cast<uint64_t>(blockLength) * static_cast<uint64_t>(blockCount),
                               static_cast<uint32_t>(channels), &bytes);
  if (result != kAudioOk) return result;
  // Ring offsets and lengths are 32-bit, so a larger ring could not be addressed.
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return kAudioInvalidArgument;
  OutputFree(fields->ring);
  fields->ring = static_cast<uint8_t*>(OutputAlloc(bytes));
  // The size is nonzero only together with a ring; ClockedLock divides by it.
  fields->ringBytes = fields->ring != nullptr ? static_cast<uint32_t>(bytes) : 0;
  return fields->ring != nullptr ? kAudioOk : kAudioOutOfMemory;
}

// The position is in frames and follows the timer, not the start of the output: at 48000 Hz a
// timer value of 2500 ms gives 120000. It is not reduced to the ring's length. The product is
// formed in 64 bits and the quotient cut to 32.
AudioResult ClockedPosition(AudioOutputState* state, uint32_t* position) {
  AudioSystem* system = SystemOf(state);
  if (system == nullptr || position == nullptr) return kAudioInvalidArgument;
  int32_t rate = 0;
  system->GetSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
  uint32_t now = 0;
  MillisecondTimer(&now);
  *position = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(rate)) * now / 1000u);
  return kAudioOk;
}

// Hands out a region of the ring as one part, or as two when it crosses the end. Offsets and
// lengths are bytes, and the pointers lead straight into the ring, so they are dead after a close
// or another init.
AudioResult ClockedLock(AudioOutputState* state, uint32_t offset, uint32_t length, void** first, void** second,
                        uint32_t* firstBytes, uint32_t* secondBytes) {
  auto* fields = FieldsOf<ClockedSilentOutputFields>(state);
  if (fields == nullptr || first == nullptr || second == nullptr || firstBytes == nullptr || secondBytes == nullptr) {
    return kAudioInvalidArgument;
  }
  if (fields->ring == nullptr || fields->ringBytes == 0) return kAudioNotInitialised;
  // A region longer than the ring would hand out the same bytes twice.
  if (length > fields->ringBytes) return kAudioInvalidArgument;
  offset %= fields->ringBytes;
  *first = fields->ring + offset;
  // With a ring of 16384 bytes, offset 15000 and length 4000 give 1384 bytes at the end and 2616
  // at the start. The sum is widened because it may exceed 32 bits. A region that ends exactly at
  // the ring's end stays in one part.
  if (static_cast<uint64_t>(offset) + length > fields->ringBytes) {
    *second = fields->ring;
    *firstBytes = fields->ringBytes - offset;
    *secondBytes = offset + length - fields->ringBytes;
  } else {
    *second = nullptr;
    *firstBytes = length;
    *secondBytes = 0;
  }
  return kAudioOk;
}

AudioResult ClockedClose(AudioOutputState* state) {
  auto* fields = FieldsOf<ClockedSilentOutputFields>(state);
  if (fields == nullptr) return kAudioOk;
  OutputFree(fields->ring);
  fields->ring = nullptr;
  fields->ringBytes = 0;
  return kAudioOk;
}

// ---------------------------------------------------------------- writer

void PutWord(uint8_t* at, uint32_t value) {
  // RIFF numbers are little-endian. Writing byte by byte gives that order on any host: 0x12345678
  // is stored as 78 56 34 12.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}
// Stores the low 16 bits and drops the rest.
void PutHalf(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Runs twice in a file's life: at start with a data size of 0, which reserves the header's space,
// and at stop with the final size. A short write counts as a failure.
AudioResult WavWriteHeader(WavWriterOutputFields* fields) {
  if (fields->file == nullptr) return kAudioInvalidArgument;
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader(header, fields->format, fields->channels, fields->rate, fields->bits, fields->dataBytes);
  AudioResult result = OsFileWriteSeek(fields->file, 0);
  if (result != kAudioOk) return result;
  uint32_t written = 0;
  result = OsFileWrite(fields->file, header, kWavHeaderBytes, &written);
  if (result == kAudioOk && written != kWavHeaderBytes) result = kAudioFileFailed;
  // Later sample data goes after what was written.
  if (result == kAudioOk) result = OsFileWriteSeek(fields->file, kWavHeaderBytes + fields->dataBytes);
  return result;
}

// Takes over the settings and the file name but opens nothing; WavStart creates the file. The
// checks come before any field changes, so a refused init keeps the earlier state.
AudioResult WavInit(AudioOutputState* state, int32_t, uint32_t, int32_t* rate, int32_t channels, int32_t* format,
                    int32_t*, int32_t blockLength, int32_t, uintptr_t, uintptr_t, void* driverData) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr || rate == nullptr || format == nullptr) return kAudioInvalidArgument;
  AudioResult result = CheckLayout(channels, blockLength);
  if (result != kAudioOk) return result;
  // The writer stores what the mix hands over: PCM or float samples only.
  if (!IsPcmSampleFormat(*format)) return kAudioUnsupported;
  const char* name = driverData != nullptr ? static_cast<const char*>(driverData) : kWavDefaultFileName;
  const uint32_t nameLength = TextLengthBounded(name, kWavFileNameBytes);
  // A longer name is refused rather than cut, which would write elsewhere.
  if (nameLength == 0 || nameLength >= kWavFileNameBytes) return kAudioInvalidArgument;
  uint64_t bytes = 0;
  result = SizeBytesForSamples(*format, static_cast<uint32_t>(blockLength), static_cast<uint32_t>(channels), &bytes);
  if (result != kAudioOk) return result;

  OutputFree(fields->mixBuffer);
  fields->mixBuffer = nullptr;
  std::memcpy(fields->fileName, name, nameLength);
  fields->fileName[nameLength] = '\0';
  // Samples go to this second name, the target's name plus a suffix, so an existing file under the
  // target's name stays untouched until WavStop replaces it.
  std::memcpy(fields->partialName, name, nameLength);
  std::memcpy(fields->partialName + nameLength, kWavPartialSuffix, kWavPartialSuffixBytes);
  fields->rate = *rate;
  fields->format = *format;
  fields->bits = static_cast<int32_t>(SampleFormatBits(*format));
  fields->channels = channels;
  fields->blockLength = static_cast<uint32_t>(blockLength);
  fields->mixBufferBytes = static_cast<uint32_t>(bytes);
  fields->dataBytes = 0;
  fields->mixBuffer = OutputAlloc(bytes);
  return fields->mixBuffer != nullptr ? kAudioOk : kAudioOutOfMemory;
}

// Needs an init first, which is what fills fileName. A start while the file is open succeeds and
// changes nothing. Whatever stops the creation, the caller sees kAudioFileNotFound.
AudioResult WavStart(AudioOutputState* state) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr || fields->fileName[0] == '\0') return kAudioInvalidArgument;
  if (fields->file != nullptr) return kAudioOk;
  AudioResult result = OsFileCreate(fields->partialName, &fields->file);
  if (result != kAudioOk) return kAudioFileNotFound;
  fields->dataBytes = 0;
  return WavWriteHeader(fields);
}

// Mixes one block and appends it. Without a file or buffer it returns before the mix, so the DSP
// clock does not advance either; the same holds once the file has reached its size limit.
AudioResult WavUpdate(AudioOutputState* state) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr || fields->file == nullptr || fields->mixBuffer == nullptr) return kAudioOk;
  // The RIFF size word must still hold the data and the header after it.
  if (static_cast<uint64_t>(fields->dataBytes) + fields->mixBufferBytes + (kWavHeaderBytes - 8) > 0xFFFFFFFFu) {
    return kAudioOk;
  }
  if (state->mix(state, fields->mixBuffer, fields->blockLength) != kAudioOk) return kAudioOk;
  // Wave files hold 8-bit samples unsigned while the mix delivers them signed: flipping the top
  // bit turns a silent 0 into 128.
  if (fields->format == kSampleFormatPcm8) {
    uint8_t* bytes = static_cast<uint8_t*>(fields->mixBuffer);
    for (uint32_t i = 0; i < fields->mixBufferBytes; ++i) bytes[i] ^= 0x80;
  }
  uint32_t written = 0;
  OsFileWrite(fields->file, fields->mixBuffer, fields->mixBufferBytes, &written);
  // Counts the bytes that were written, not those requested, since the final header takes its data
  // size from here.
  fields->dataBytes += written;
  return kAudioOk;
}

// The order matters: the header gets its final sizes while the file is open, the file is closed,
// and only then does it take the target's name. Without an open file this is a success that does
// nothing.
AudioResult WavStop(AudioOutputState* state) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr || fields->file == nullptr) return kAudioOk;
  AudioResult result = WavWriteHeader(fields);
  const AudioResult closed = OsFileWriteClose(fields->file);
  // Cleared even if closing failed, so that neither a second stop nor WavClose uses the handle
  // again.
  fields->file = nullptr;
  if (result == kAudioOk) result = closed;
  if (result != kAudioOk) {
    // A file whose header could not be finished never takes the name.
    OsFileDelete(fields->partialName);
    return result;
  }
  return OsFileReplace(fields->partialName, fields->fileName);
}

// The handle is null until start has created the file and again after stop or close.
AudioResult WavHandle(AudioOutputState* state, void** handle) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr || handle == nullptr) return kAudioInvalidArgument;
  *handle = fields->file;
  return kAudioOk;
}

AudioResult WavClose(AudioOutputState* state) {
  auto* fields = FieldsOf<WavWriterOutputFields>(state);
  if (fields == nullptr) return kAudioOk;
  if (fields->file != nullptr) {
    // Closed without a stop: the partial file is dropped.
    OsFileWriteClose(fields->file);
    fields->file = nullptr;
    OsFileDelete(fields->partialName);
  }
  OutputFree(fields->mixBuffer);
  fields->mixBuffer = nullptr;
  return kAudioOk;
}

// Fills in what the three outputs share; each getter adds its own callbacks. Those it leaves out
// keep the defaults of AudioOutputDescription.
AudioOutputDescription MakeOutput(const char* name, int32_t type, int32_t polling, uint32_t instanceSize) {
  AudioOutputDescription d;
  d.name = name;
  d.typeId = type;
  d.polling = polling;
  d.instanceSize = instanceSize;
  d.getDriverCount = OneDriver;
  d.getDriverCapsOld = AllCaps;
  return d;
}

}  // namespace

// Writes the RIFF, fmt and data headers in one fixed layout, with the last field ending at byte
// 68. The caller's buffer must hold kWavHeaderBytes. Clearing it first leaves unused extension
// fields zero, among them the speaker mask at byte 40.
void BuildWavHeader(uint8_t* header, int32_t format, int32_t channels, int32_t rate, int32_t bits,
                    uint32_t dataBytes) {
  std::memset(header, 0, kWavHeaderBytes);
  const bool isFloat = format == kSampleFormatFloat;
  // Float samples in more than two channels use the extensible tag, float mono and stereo use 3,
  // and integer PCM uses 1 whatever the channel count.
  const uint32_t tag = isFloat && channels > 2 ? 0xFFFEu : (isFloat ? 3u : 1u);
  const uint32_t c = static_cast<uint32_t>(channels);
  const uint32_t b = static_cast<uint32_t>(bits);
  std::memcpy(header + 0, "RIFF", 4);
  // A RIFF size leaves out the eight bytes of the tag and the size word itself.
  PutWord(header + 4, dataBytes + (kWavHeaderBytes - 8));
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  // The chunk is 40 bytes long for every tag, so the data begins at the same offset in each file
  // and WavWriteHeader can rewrite the header in place.
  PutWord(header + 16, 40);
  PutHalf(header + 20, tag);
  PutHalf(header + 22, c);
  PutWord(header + 24, static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: 16-bit stereo at 48000 Hz gives 192000 and 4. The
  // first product is 64 bits wide because it is still in bits before the division.
  PutWord(header + 28, static_cast<uint32_t>(static_cast<uint64_t>(c) * b * static_cast<uint32_t>(rate) / 8));
  PutHalf(header + 32, c * b / 8);
  PutHalf(header + 34, b);
  // The extension has 22 bytes: the valid bits, the speaker mask and the sub-format that marks the
  // samples as float.
  if (tag == 0xFFFEu) {
    PutHalf(header + 36, 22);
    PutHalf(header + 38, b);
    std::memcpy(header + 44, kFloatSubFormat, sizeof kFloatSubFormat);
  }
  std::memcpy(header + 60, "data", 4);
  PutWord(header + 64, dataBytes);
}

// The table is built once, on the first call, and the returned pointer stays valid until the
// program ends.
const AudioOutputDescription* GetSilentOutputDescription() {
  static const AudioOutputDescription d = [] {
    AudioOutputDescription s = MakeOutput("silence", kOutputTypeSilent, 0, sizeof(SilentOutputFields));
    s.getDriverName = SilentDriverName;
    s.init = SilentInit;
    s.closeOld = SilentClose;
    s.update = SilentUpdate;
    return s;
  }();
  return &d;
}

// This output has no update callback and so never calls the mix itself: whoever drives it reads
// the position and fills the ring through the lock.
const AudioOutputDescription* GetClockedSilentOutputDescription() {
  static const AudioOutputDescription d = [] {
    AudioOutputDescription s =
        MakeOutput("clocked silence", kOutputTypeClockedSilent, 1, sizeof(ClockedSilentOutputFields));
    s.getDriverName = SilentDriverName;
    s.init = ClockedInit;
    s.closeOld = ClockedClose;
    s.getPosition = ClockedPosition;
    s.lock = ClockedLock;
    return s;
  }();
  return &d;
}

// Alone of the three it has start and stop, because its file is open only between them, and a
// handle callback to expose that file.
const AudioOutputDescription* GetWavWriterOutputDescription() {
  static const AudioOutputDescription d = [] {
    AudioOutputDescription s = MakeOutput("wave file writer", kOutputTypeWavWriter, 0, sizeof(WavWriterOutputFields));
    s.getDriverName = WavDriverName;
    s.init = WavInit;
    s.closeOld = WavClose;
    s.update = WavUpdate;
    s.getHandle = WavHandle;
    s.start = WavStart;
    s.stop = WavStop;
    return s;
  }();
  return &d;
}

}  // namespace orrery
