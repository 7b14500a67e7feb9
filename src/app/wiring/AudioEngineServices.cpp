#include "app/wiring/AudioEngineServices.h"

#include "app/platform/AudioDeviceCounts.h"
#include "app/platform/LoopbackSockets.h"
#include "app/platform/PlatformFile.h"
#include "app/platform/PlatformFiles.h"
#include "app/PauseState.h"
#include "app/wiring/AudioDeviceOutputs.h"
#include "audio/NetStreamWebConnector.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioPlatform.h"
#include "core/memory/MemoryManager.h"

namespace orrery {

namespace {

AudioFileHandle OpenPlatformFile(const char* path, AudioFileFailure* failure) {
  PlatformFile* file = ORRERY_NEW(PlatformFile, kLabelDefault);
  if (file == nullptr) {
    *failure = kAudioFileFailureOther;
    return nullptr;
  }
  if (!file->Open(path, kFileModeRead)) {
    ORRERY_DELETE(file, kLabelDefault);
    // The platform's open says only that it failed: a name that names
    // nothing is "not found", anything else (a folder, no permission) not.
    const LabeledString absolute = ToAbsolutePath(path);
    *failure = IsExistingFile(absolute.CStr()) || IsExistingDirectory(absolute.CStr()) ? kAudioFileFailureOther
                                                                                      : kAudioFileFailureNotFound;
    return nullptr;
  }
  *failure = kAudioFileFailureNone;
  return file;
}

bool SizePlatformFile(AudioFileHandle handle, uint64_t* bytes) {
  auto* file = static_cast<PlatformFile*>(handle);
  const LabeledString absolute = ToAbsolutePath(file->GetPath().CStr());
  // 0 stands for an empty file as well as one that cannot be sized: only a
  // file that exists counts.
  if (!IsExistingFile(absolute.CStr())) return false;
  *bytes = GetFileSizeByPath(absolute.CStr());
  return true;
}

int64_t ReadPlatformFile(AudioFileHandle handle, void* buffer, uint32_t length) {
  auto* file = static_cast<PlatformFile*>(handle);
  const uint32_t read = file->Read(buffer, length);
  return file->GetPosition() < 0 ? -1 : static_cast<int64_t>(read);
}

bool SeekPlatformFile(AudioFileHandle handle, uint32_t position) {
  auto* file = static_cast<PlatformFile*>(handle);
  if (position > INT32_MAX) return false;
  // A read of no bytes at the position moves there.
  file->ReadAt(static_cast<int32_t>(position), nullptr, 0);
  return file->GetPosition() == static_cast<int32_t>(position);
}

bool ClosePlatformFile(AudioFileHandle handle) {
  auto* file = static_cast<PlatformFile*>(handle);
  const bool closed = file->Close();
  ORRERY_DELETE(file, kLabelDefault);
  return closed;
}

const AudioFileFunctions kPlatformFileFunctions{&OpenPlatformFile, &SizePlatformFile, &ReadPlatformFile,
                                                &SeekPlatformFile, &ClosePlatformFile};

// The application's pause (losing activation) pauses all sound.
void SetAllSoundsPaused(bool paused) {
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->SetPaused(paused);
}

}  // namespace

void InstallAudioEngineServices() {
  PauseStateHooks pause = GetPauseStateHooks();
  pause.setSoundsPaused = &SetAllSoundsPaused;
  SetPauseStateHooks(pause);
  SetAudioDeviceCountProbe(&CountAudioDevices);
  SetAudioFileFunctions(&kPlatformFileFunctions);
  InstallNetStreamWebConnector();
  SetAudioSocketFunctions(GetLoopbackSocketFunctions());
  SetPlatformOutputDescriptions(GetDevicePullOutputDescription(), GetDeviceQueueOutputDescription());
}

}  // namespace orrery
