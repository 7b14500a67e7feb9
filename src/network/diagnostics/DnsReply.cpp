#include "network/diagnostics/DnsReply.h"

#include "network/NetworkConstants.h"

namespace orrery::net {

namespace {

constexpr size_t kHeaderBytes = 12;
// The smallest question (the root name, type, class) and record (root name,
// type, class, ttl, data length).
constexpr size_t kMinQuestionBytes = 1 + 4;
constexpr size_t kMinRecordBytes = 1 + 10;
// A name on the wire holds at most 255 bytes (labels with their lengths).
constexpr size_t kMaxWireNameBytes = 255;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

char Lower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Reads the name at offset; offset moves past it (past the first pointer
// when there is one).
DnsReplyFault ReadName(const uint8_t* data, size_t size, size_t& offset, std::string& name) {
  std::string out;
  size_t at = offset;
  size_t wireBytes = 0;
  bool jumped = false;
  // Every pointer must point before the label that holds it: each jump goes
  // strictly backwards, so the walk ends.
  size_t limit = at;
  while (true) {
    if (at >= size) return DnsReplyFault::kTruncated;
    const uint8_t length = data[at];
    if ((length & 0xC0) == 0xC0) {
      if (at + 1 >= size) return DnsReplyFault::kTruncated;
      const size_t target = static_cast<size_t>((length & 0x3F) << 8 | data[at + 1]);
      if (target >= limit) return DnsReplyFault::kBadName;
      if (!jumped) offset = at + 2;
      jumped = true;
      limit = target;
      at = target;
      continue;
    }
    if ((length & 0xC0) != 0) return DnsReplyFault::kBadName;  // the extended label kinds
    wireBytes += 1 + length;
    if (wireBytes > kMaxWireNameBytes) return DnsReplyFault::kBadName;
    if (length == 0) {
      if (!jumped) offset = at + 1;
      break;
    }
    if (at + 1 + length > size) return DnsReplyFault::kTruncated;
    if (!out.empty()) out += '.';
    for (size_t i = 0; i < length; ++i) {
      const uint8_t c = data[at + 1 + i];
      // A dot inside a label would make two names read alike.
      if (c <= 0x20 || c >= 0x7F || c == '.') return DnsReplyFault::kBadName;
      out += Lower(c);
    }
    at += 1 + length;
    if (!jumped) limit = at;
  }
  name = std::move(out);
  return DnsReplyFault::kNone;
}

}  // namespace

const char* DnsReplyFaultText(DnsReplyFault fault) {
  switch (fault) {
    case DnsReplyFault::kNone: return "no fault";
    case DnsReplyFault::kTruncated: return "the reply ends inside a count, a record or a name";
    case DnsReplyFault::kNotAReply: return "the message is not a reply";
    case DnsReplyFault::kBadName: return "the reply holds a malformed name";
    case DnsReplyFault::kBadRecord: return "the reply holds a malformed record";
  }
  return "malformed reply";
}

DnsReplyFault ReadDnsReply(const uint8_t* data, size_t size, DnsReply& reply) {
  if (data == nullptr || size < kHeaderBytes) return DnsReplyFault::kTruncated;
  DnsReply out;
  out.id = Get16(data);
  const uint16_t flags = Get16(data + 2);
  if ((flags & 0x8000) == 0) return DnsReplyFault::kNotAReply;
  out.truncated = (flags & 0x0200) != 0;
  out.responseCode = static_cast<uint8_t>(flags & 0x000F);
  const size_t questions = Get16(data + 4);
  const size_t answers = Get16(data + 6);
  size_t offset = kHeaderBytes;
  // The counts are checked against the bytes left before anything is read
  // or kept for them.
  if (questions * kMinQuestionBytes + answers * kMinRecordBytes > size - offset) return DnsReplyFault::kTruncated;
  for (size_t q = 0; q < questions; ++q) {
    std::string name;
    const DnsReplyFault fault = ReadName(data, size, offset, name);
    if (fault != DnsReplyFault::kNone) return fault;
    if (offset + 4 > size) return DnsReplyFault::kTruncated;
    offset += 4;
  }
  out.answers.reserve(answers);
  for (size_t a = 0; a < answers; ++a) {
    DnsRecord record;
    DnsReplyFault fault = ReadName(data, size, offset, record.name);
    if (fault != DnsReplyFault::kNone) return fault;
    if (offset + 10 > size) return DnsReplyFault::kTruncated;
    record.type = Get16(data + offset);
    record.recordClass = Get16(data + offset + 2);
    record.ttl = Get32(data + offset + 4);
    const size_t dataLength = Get16(data + offset + 8);
    offset += 10;
    if (offset + dataLength > size) return DnsReplyFault::kTruncated;
    if (record.recordClass == kDnsClassIn && record.type == kDnsTypeA) {
      if (dataLength != 4) return DnsReplyFault::kBadRecord;
      record.ipv4 = Get32(data + offset);
    } else if (record.recordClass == kDnsClassIn && record.type == kDnsTypeCname) {
      size_t at = offset;
      // The target may point anywhere before itself in the reply, but must
      // end inside the record's data.
      fault = ReadName(data, offset + dataLength, at, record.alias);
      if (fault == DnsReplyFault::kTruncated) fault = DnsReplyFault::kBadRecord;
      if (fault != DnsReplyFault::kNone) return fault;
      if (at != offset + dataLength) return DnsReplyFault::kBadRecord;
    }
    offset += dataLength;
    out.answers.push_back(std::move(record));
  }
  // Authority and additional records are not read: nothing here uses them.
  reply = std::move(out);
  return DnsReplyFault::kNone;
}

bool IsLookupName(const std::string& name) {
  std::string text = name;
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text.size() > kMaxDnsNameBytes) return false;
  size_t label = 0;
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (c <= 0x20 || c >= 0x7F) return false;
    if (++label > kMaxDnsLabelBytes) return false;
  }
  return label != 0;
}

}  // namespace orrery::net
