// Downloads that feed sound clips: the engine reads a clip's bytes through
// four file callbacks while the download still arrives. The engine copies a
// sound's name as text, so a clip hands it the name of a registered feed
// (never an address); the open callback looks the name up among the live
// feeds, and each open file keeps its download referenced until it closes.
//
// Every access to the received bytes happens under the download's own lock
// (the callbacks run on the engine's file streaming thread). The file size
// is estimated from what arrived and the progress; a download with nothing
// yet, or still at progress 0, is not ready (no division by 0).
#pragma once

#include <cstdint>
#include <string>

#include "audio/engine/AudioResult.h"

namespace orrery {

class WebRequestBase;

// A download as the callbacks read it: the bytes received so far (they grow
// and may move: read them only between Lock and Unlock), its progress 0..1
// and its name (the URL). Shared by reference count.
class SoundDownloadSource {
 public:
  virtual void AddReference() = 0;
  virtual void DropReference() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual const uint8_t* GetData() = 0;
  virtual uint32_t GetByteCount() = 0;
  virtual float GetProgress() = 0;
  virtual std::string GetName() = 0;

 protected:
  ~SoundDownloadSource() = default;
};

// A web request as a download source (one reference, the caller's; the
// request is retained until the last one goes).
SoundDownloadSource* MakeWebRequestSoundSource(WebRequestBase* request);

// The feed name the engine opens for a download (it takes a reference until
// the feed is removed), and its removal.
std::string AddDownloadFeed(SoundDownloadSource* source, bool playWhileDownloading);
void RemoveDownloadFeed(const std::string& name);

// An open file of a download (made by the open callback, freed by close).
struct DownloadFileRecord {
  SoundDownloadSource* source = nullptr;
  uint32_t position = 0;
  uint32_t fileSize = 0;
  bool playWhileDownloading = false;
};

// The file callbacks given to the engine for sounds made from a download.
AudioResult DownloadOpen(const char* name, int32_t wide, uint32_t* fileSize, void** handle, void** userData);
AudioResult DownloadClose(void* handle, void* userData);
AudioResult DownloadRead(void* handle, void* buffer, uint32_t sizeBytes, uint32_t* bytesRead, void* userData);
AudioResult DownloadSeek(void* handle, uint32_t position, void* userData);

}  // namespace orrery
