// Feeds a server's whole response (status line, headers, chunked framing,
// radio metadata blocks) to the network stream file through an in-memory
// connection, then reads the body in pieces and seeks forwards. The first
// byte chooses the address's ending (which decides the metadata mode), the
// file's block size, the read piece and the size of the pieces the
// connection hands out; the rest is the response.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/NetStreamFile.h"
#include "audio/engine/io/NetStreamTransport.h"

using namespace orrery;

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
uint32_t gPiece = 1;

class MemoryConnection final : public NetStreamConnection {
 public:
  AudioResult NextHeaderLine(char* line, uint32_t capacity, uint32_t* length) override {
    *length = 0;
    if (headersDone_) return kAudioEndOfFile;
    if (at_ >= gSize) {
      headersDone_ = true;
      return kAudioEndOfFile;
    }
    const uint8_t* start = gData + at_;
    const void* end = std::memchr(start, '\n', gSize - at_);
    size_t n = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - start) : gSize - at_;
    at_ += n + (end != nullptr ? 1 : 0);
    if (n > 0 && start[n - 1] == '\r') --n;
    if (n >= capacity) return kAudioInvalidArgument;
    std::memcpy(line, start, n);
    line[n] = '\0';
    *length = static_cast<uint32_t>(n);
    // The empty line ends a response's headers; another status line may
    // follow only in a new response, which this connection does not make.
    if (n == 0) headersDone_ = true;
    return kAudioOk;
  }
  AudioResult Receive(void* buffer, uint32_t size, uint32_t* received) override {
    *received = 0;
    if (at_ >= gSize) return kAudioEndOfFile;
    const size_t n = std::min<size_t>({size, gPiece, gSize - at_});
    std::memcpy(buffer, gData + at_, n);
    at_ += n;
    *received = static_cast<uint32_t>(n);
    return kAudioOk;
  }
  void Close() override { delete this; }

 private:
  size_t at_ = 0;
  bool headersDone_ = false;
};

AudioResult ConnectToMemory(const NetStreamRequest&, NetStreamConnection** connection) {
  *connection = new (std::nothrow) MemoryConnection();
  return *connection != nullptr ? kAudioOk : kAudioOutOfMemory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  gData = data + 1;
  gSize = size - 1;
  const uint32_t pieces[4] = {1, 7, 512, 4096};
  gPiece = pieces[(choice >> 4) & 3];
  SetNetStreamConnector(&ConnectToMemory);
  const char* urls[4] = {"http://fuzz.invalid/live", "http://fuzz.invalid/tune.mp3", "http://fuzz.invalid/tune.ogg",
                         "https://user:pw@fuzz.invalid:8000/"};
  const uint32_t blocks[4] = {0, 16, 2048, 16384};
  const int32_t reads[4] = {1, 13, 1000, 20000};
  NetStreamFile file;
  file.Init(nullptr, -1, blocks[(choice >> 2) & 3]);
  if (file.Open(urls[choice & 3], -1, false, nullptr, 0) == kAudioOk) {
    std::vector<uint8_t> buffer(static_cast<size_t>(reads[(choice >> 6) & 3]));
    for (int round = 0; round < 100000; ++round) {
      int32_t got = 0;
      const AudioResult result = file.Read(buffer.data(), 1, static_cast<int32_t>(buffer.size()), &got);
      if (result != kAudioOk) break;
      if (round == 2) {
        uint32_t position = 0;
        file.Tell(&position);
        file.Seek(static_cast<int32_t>(position + 3000), kAudioSeekFromStart);
        file.Seek(0, kAudioSeekFromStart);
      }
    }
    TagList* tags = nullptr;
    file.GetTags(&tags);
    file.Close();
  }
  SetNetStreamConnector(nullptr);
  return 0;
}
