// The file kind that reads a sound from an HTTP or internet-radio server:
// the address is checked and parsed (http and https only; credentials in it
// are sent base64-encoded in an authorisation header and never to another
// host after a redirect), the request goes out through the installed
// connector (NetStreamTransport.h), the response headers are interpreted
// and the body reaches the codecs with its chunked framing and in-band
// metadata blocks taken out. The stream cannot seek backwards; forward seeks
// read and discard. Header values and in-band titles become the file's tags,
// which the sound hands out with the codec's.
#pragma once

#include <cstdint>

#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/io/NetStreamParser.h"

namespace orrery {

class NetStreamConnection;
class TagList;

// Whether a name is a network address the stream file takes (or refuses
// with 80): the accepted schemes and the media-server ones, any case.
bool IsNetStreamName(const char* name);

// The proxy every later open goes through: host and port, and credentials
// ("user:password", sent to the proxy alone); a null or empty host turns the
// proxy off. 37 for a host or credentials with control bytes, blanks or an
// '@', or longer than their limits.
AudioResult SetNetStreamProxy(const char* host, uint16_t port, const char* credentials);

// Seconds a connection may take and seconds without a byte before a
// stream's transfer gives up with 30, for every later open (0 restores the
// defaults, kNetStreamConnectSeconds and kNetStreamStallSeconds). Tests
// shorten them.
void SetNetStreamTimeouts(int32_t connectSeconds, int32_t stallSeconds);

class NetStreamFile : public AudioFile {
 public:
  NetStreamFile();
  ~NetStreamFile() override;

  // The file's tag list (37 for a null out). Read it only on the thread
  // that reads the file; other threads take the tags with MoveTagsInto.
  AudioResult GetTags(TagList** tags);
  // Moves the tags that arrived so far into another list (unique tags
  // replace theirs there); safe while the streaming thread reads.
  AudioResult MoveTagsInto(TagList* into);
  // The HTTP status of the open's last response.
  int32_t HttpStatus() const { return httpStatus_; }
  int32_t StreamKind() const { return parser_.StreamKind(); }
  int32_t MetaInterval() const { return parser_.MetaInterval(); }
  // Body bytes delivered as audio so far.
  uint32_t BytesRead() const { return bytesRead_; }

 protected:
  AudioResult RawOpen(const char* name, uint32_t* size) override;
  AudioResult RawClose() override;
  AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) override;
  AudioResult RawSeek(uint32_t position) override;
  uint32_t OwnSize() const override { return sizeof(NetStreamFile); }
  bool SkipsForward() const override { return true; }

 private:
  AudioResult Connect(const char* url, const char* authorisation, int32_t attempt);

  NetStreamConnection* connection_ = nullptr;
  NetStreamParser parser_;
  // Guards the parser's tag list between the reader and MoveTagsInto.
  AudioLock tagLock_;
  int32_t httpStatus_ = 0;
  uint32_t bytesRead_ = 0;
  bool ended_ = false;
  uint8_t* pending_ = nullptr;  // raw body bytes received, not yet parsed
  uint32_t pendingStart_ = 0;
  uint32_t pendingCount_ = 0;
};

}  // namespace orrery
