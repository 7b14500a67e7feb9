/*
 * Serialises described material packages into a little-endian container image.
 * BuildMaterialPackage first lays out one data area (given data, value graphs, then the node
 * records and tables of each index record), builds the index records from the offsets this yields,
 * and finally packs area fragments and records into chunks behind a header whose sizes are filled
 * in late. PackageDataWriter and WritePatternTree append to a byte buffer and hand back offsets
 * into it. Such offsets stay valid when the buffer is used as a description's data, because that
 * data opens the area. Refusals return false with the place named.
 */
#include "content/MaterialPackageBuilder.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"

namespace orrery::content {

namespace {

using linker::kContainerHeaderSize;
using linker::kDataAreaFragmentSize;

// Component count of a value-graph type code (type 1 is a flag word).
uint32_t ValueTypeComponents(uint32_t type) {
  // A code not listed gives 0, and a constant of such a type is then written without value words.
  switch (type) {
    case 1: case 2: case 4: case 8: return 1;
    case 5: case 9: return 2;
    case 6: case 10: return 3;
    case 7: case 11: return 4;
    default: return 0;
  }
}

// Shifts fix the byte order whatever the host's: 0x11223344 becomes 44 33 22 11.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Bits above the low 16 are dropped, so a caller that needs them refused must check first.
void PutHalf(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Overwrites four bytes that must already exist; used for header words known only later.
void SetWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Alignment is relative to the start of the vector: a size of 6 grows to 8, a size of 8 stays.
void AlignTo4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

bool Refuse(std::string& error, const std::string& place, const std::string& what) {
  error = place + ": " + what;
  return false;
}

// liblzma's raw LZMA1 encoder: five properties bytes, then the raw stream
// (with its end marker; the reader decodes to the stated size either way).
bool CompressRaw(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6) != 0) return false;
  // Preset 6 asks for 8 MiB. The smaller dictionary limits the memory a decoder has to set aside,
  // and the properties bytes below state the reduced size.
  if (options.dict_size > (1u << 20)) options.dict_size = 1u << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t properties[5];
  if (lzma_properties_encode(&filters[0], properties) != LZMA_OK) return false;
  // The raw encoder doesn't emit its own properties, and a decoder can't start without them.
  out.insert(out.end(), properties, properties + 5);
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return false;
  // A first guess with room to spare, such as 5596 bytes for 1000 of input; the loop below
  // enlarges it if needed.
  std::vector<uint8_t> buffer(size + size / 2 + 4096);
  stream.next_in = bytes;
  stream.avail_in = size;
  stream.next_out = buffer.data();
  stream.avail_out = buffer.size();
  lzma_ret result = LZMA_OK;
  // All input is present from the start, so each call already says LZMA_FINISH. LZMA_OK means the
  // encoder has more to give, and anything else ends the loop.
  while (result == LZMA_OK) {
    result = lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_OK && stream.avail_out == 0) {
      const size_t used = buffer.size();
      buffer.resize(used * 2);
      // resize may have moved the buffer, so the output pointer is set again, just past the bytes
      // already written.
      stream.next_out = buffer.data() + used;
      stream.avail_out = buffer.size() - used;
    }
  }
  const size_t written = buffer.size() - stream.avail_out;
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) return false;
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(written));
  return true;
}

}  // namespace

// Writes the node count, then for each node a head word and the words belonging to it. areaOffset
// is the byte position where the caller will place the words. It must be even and exact, because
// the padding before 32-bit values is worked out from it. After a refusal `words` may hold part of
// the graph.
bool WriteValueGraphWords(const ValueGraphDescription& graph, uint32_t areaOffset, std::vector<uint16_t>& words,
                          std::string& error, const std::string& place) {
  const size_t count = graph.nodes.size();
  if (count == 0 || count > 0xFFFF) return Refuse(error, place, "node count not in 1..65535");
  words.clear();
  words.push_back(static_cast<uint16_t>(count));
  for (size_t n = 0; n < count; ++n) {
    const ValueGraphNodeDescription& node = graph.nodes[n];
    const std::string nodePlace = place + ".nodes[" + std::to_string(n) + "]";
    if (node.op > 63) return Refuse(error, nodePlace, "unknown op " + std::to_string(node.op));
    if (node.type > 15) return Refuse(error, nodePlace, "unknown type " + std::to_string(node.type));
    // 0xFFFF is let through as the one index that names no node. It can't clash with a real one,
    // as 65535 nodes end at index 65534. Operands may point forward as well as back, since only
    // the count limits them.
    for (uint32_t operand : node.operands) {
      if (operand != 0xFFFF && operand >= count) {
        return Refuse(error, nodePlace, "operand " + std::to_string(operand) + " beyond the graph");
      }
    }
    // The head holds the number of words after it, so its place is reserved here and filled once
    // they are written.
    const size_t head = words.size();
    words.push_back(0);
    // Padding words count among the node's following words. In a graph at offset 0 the first
    // node's values start at byte 4 and need none; at offset 2 they would start at byte 6, so one
    // zero word goes in.
    auto alignValues = [&]() {
      while ((areaOffset + 2 * words.size()) % 4 != 0) words.push_back(0);
    };
    // Low half first, which together with PutHalf gives the same byte order as PutWord.
    auto put32 = [&](uint32_t value) {
      words.push_back(static_cast<uint16_t>(value));
      words.push_back(static_cast<uint16_t>(value >> 16));
    };
    switch (node.op) {
      case 0:
        if (node.type == 1) {
          words.push_back(node.value[0] != 0 ? 1 : 0);
        } else {
          const uint32_t components = ValueTypeComponents(node.type);
          if (components != 0) alignValues();
          for (uint32_t c = 0; c < components; ++c) put32(node.value[c]);
        }
        break;
      case 1: case 3: case 4: case 5:
        if (node.value[0] > 0xFFFF) return Refuse(error, nodePlace, "slot beyond 16 bits");
        words.push_back(static_cast<uint16_t>(node.value[0]));
        break;
      case 2:
        if (node.value[0] == 0) return Refuse(error, nodePlace, "input uid 0");
        alignValues();
        put32(node.value[0]);
        break;
      case 6: case 7: case 8: case 16:
        // These ops store one operand followed by a 16-bit value, in this order.
        if (node.operands.size() != 1) return Refuse(error, nodePlace, "needs exactly one operand");
        if (node.value[0] > 0xFFFF) return Refuse(error, nodePlace, "value beyond 16 bits");
        words.push_back(static_cast<uint16_t>(node.operands[0]));
        words.push_back(static_cast<uint16_t>(node.value[0]));
        break;
      default:
        // The operands are all that is stored here; node.value is left out.
        for (uint32_t operand : node.operands) words.push_back(static_cast<uint16_t>(operand));
        break;
    }
    const size_t following = words.size() - head - 1;
    if (following > 63) return Refuse(error, nodePlace, "more than 63 words after the head");
    // Bits 0-5 hold the op, 6-9 the type and 10-15 the count of following words, which is why the
    // checks above stop at 63, 15 and 63. Op 0 of type 4 with two value words gives 4 << 6 | 2 <<
    // 10 = 0x0900.
    words[head] = static_cast<uint16_t>(node.op | node.type << 6 | following << 10);
  }
  return true;
}

// The image and layout are complete only when this returns true; a refusal can leave them partly
// built.
bool BuildMaterialPackage(const PackageDescription& description, std::vector<uint8_t>& image,
                          PackageLayout* layout, std::string& error) {
  image.clear();
  PackageLayout local;
  // The later steps read the area and the records back from the layout, so a local one stands in
  // when the caller wants none.
  PackageLayout& out = layout != nullptr ? *layout : local;
  out = PackageLayout{};
  // The data area.
  std::vector<uint8_t>& area = out.area;
  // The given data goes first and unshifted, so offsets its author computed within it hold for the
  // whole area.
  area = description.data;
  for (size_t g = 0; g < description.valueGraphs.size(); ++g) {
    const ValueGraphDescription& graph = description.valueGraphs[g];
    AlignTo4(area);
    // Puts the graph two bytes past a multiple of four. This comes before the size is passed on,
    // so the padding inside the graph takes it into account.
    if (graph.startAtOddWord) PutHalf(area, 0);
    std::vector<uint16_t> words;
    if (!WriteValueGraphWords(graph, static_cast<uint32_t>(area.size()), words, error,
                              "valueGraphs[" + std::to_string(g) + "]")) {
      return false;
    }
    out.valueGraphOffsets.push_back(static_cast<uint32_t>(area.size()));
    for (uint16_t word : words) PutHalf(area, word);
  }
  for (size_t r = 0; r < description.records.size(); ++r) {
    const PackageIndexDescription& record = description.records[r];
    const std::string place = "records[" + std::to_string(r) + "]";
    if (record.outputUids.size() > 0xFFFF) return Refuse(error, place, "more than 65535 outputs");
    if (record.inputs.size() > 0xFFFF) return Refuse(error, place, "more than 65535 inputs");
    if (record.graphs.empty()) return Refuse(error, place, "no graph");
    // A record that declares its graphs may have 1 to 255 of them; one that doesn't must have
    // exactly one, as nothing in it would tell a reader of more.
    if (record.declareGraphs ? record.graphs.size() > 255 : record.graphs.size() != 1) {
      return Refuse(error, place, record.declareGraphs ? "more than 255 graphs" : "one graph without a declared count");
    }
    for (size_t u = 0; u < record.outputUids.size(); ++u) {
      if (record.outputUids[u] == 0) return Refuse(error, place + ".outputUids[" + std::to_string(u) + "]", "uid 0");
    }
    for (size_t i = 0; i < record.inputs.size(); ++i) {
      if (record.inputs[i].uid == 0) return Refuse(error, place + ".inputs[" + std::to_string(i) + "]", "uid 0");
    }
    std::vector<PackageGraphLayout> graphLayouts;
    for (size_t g = 0; g < record.graphs.size(); ++g) {
      const PackageGraphDescription& graph = record.graphs[g];
      const std::string graphPlace = place + ".graphs[" + std::to_string(g) + "]";
      // Outputs are matched to uids by position, so both lists must be equally long.
      if (graph.outputs.size() != record.outputUids.size()) {
        return Refuse(error, graphPlace, "output table not one entry per output uid");
      }
      PackageGraphLayout graphLayout;
      for (const std::vector<uint32_t>& node : graph.nodeRecords) {
        AlignTo4(area);
        graphLayout.nodeRecordOffsets.push_back(static_cast<uint32_t>(area.size()));
        for (uint32_t word : node) PutWord(area, word);
        // An empty node record still takes one word; without it, its offset would be the same as
        // that of whatever follows.
        if (node.empty()) PutWord(area, 0);
      }
      AlignTo4(area);
      graphLayout.nodeTableOffset = static_cast<uint32_t>(area.size());
      // The table can be written only after all node records of the graph, when their offsets are
      // known. Whole words follow from here on, so the output table and input defaults need no
      // further alignment.
      for (uint32_t offset : graphLayout.nodeRecordOffsets) PutWord(area, offset);
      graphLayout.outputTableOffset = static_cast<uint32_t>(area.size());
      for (size_t o = 0; o < graph.outputs.size(); ++o) {
        const PackageGraphOutputDescription& output = graph.outputs[o];
        if (output.format > 0xFFFF || output.flag > 1) {
          return Refuse(error, graphPlace + ".outputs[" + std::to_string(o) + "]", "format beyond 16 bits or flag not 0/1");
        }
        // The format fills the low 16 bits and the flag is bit 16: format 5 with flag 1 gives
        // 0x10005.
        PutWord(area, output.format | output.flag << 16);
        PutWord(area, output.nodeIndex);
      }
      graphLayout.inputDefaultsOffset = static_cast<uint32_t>(area.size());
      for (uint32_t word : graph.inputDefaults) PutWord(area, word);
      graphLayouts.push_back(graphLayout);
    }
    // The record itself.
    std::vector<uint8_t> bytes;
    // Records are kept apart from the data area and reach the image as chunk items. With two
    // output uids, one input and a single undeclared graph, one takes 4 + 8 + 8 + 16 = 36 bytes.
    PutHalf(bytes, static_cast<uint32_t>(record.outputUids.size()));
    PutHalf(bytes, static_cast<uint32_t>(record.inputs.size()));
    for (uint32_t uid : record.outputUids) PutWord(bytes, uid);
    for (const PackageInputDescription& input : record.inputs) {
      PutWord(bytes, input.typeWord);
      PutWord(bytes, input.uid);
    }
    for (size_t g = 0; g < record.graphs.size(); ++g) {
      // Declared graphs carry a two-word key, making each entry 24 bytes instead of 16.
      if (record.declareGraphs) {
        PutWord(bytes, record.graphs[g].key[0]);
        PutWord(bytes, record.graphs[g].key[1]);
      }
      PutWord(bytes, static_cast<uint32_t>(record.graphs[g].nodeRecords.size()));
      PutWord(bytes, graphLayouts[g].nodeTableOffset);
      PutWord(bytes, graphLayouts[g].outputTableOffset);
      PutWord(bytes, graphLayouts[g].inputDefaultsOffset);
    }
    out.records.push_back(std::move(bytes));
    out.graphs.push_back(std::move(graphLayouts));
  }
  if (area.size() > linker::kMaxPackageDataAreaBytes) return Refuse(error, "data", "data area beyond the readers' cap");
  // Rounds up, so a partly filled last fragment counts and an empty area has none.
  const uint32_t fragmentCount =
      static_cast<uint32_t>((area.size() + kDataAreaFragmentSize - 1) / kDataAreaFragmentSize);

  // The chunk arrangement.
  std::vector<PackageChunkDescription> chunks = description.chunks;
  // With no arrangement given, one chunk takes all fragments in order and then all records.
  if (chunks.empty()) {
    PackageChunkDescription chunk;
    for (uint32_t f = 0; f < fragmentCount; ++f) chunk.items.push_back(PackageChunkItem{1, f, {}, 0});
    for (uint32_t r = 0; r < description.records.size(); ++r) chunk.items.push_back(PackageChunkItem{2, r, {}, 0});
    chunks.push_back(chunk);
  }

  // The header.
  image.assign(kContainerHeaderSize, 0);
  // The fixed part begins as zeros; the words at 16 and 20 are set further down, once the sizes
  // they hold are known.
  std::memcpy(image.data(), linker::kContainerSignature, 4);
  SetWord(image, 4, description.version);
  SetWord(image, 24, description.flags);
  // Optional words are appended after the fixed header, and only when their flag is set, so their
  // order here is part of the format.
  if (description.flags & 1) PutWord(image, description.flagWord);
  if (description.flags & 2) PutWord(image, static_cast<uint32_t>(description.signedWord));
  const uint32_t arrayCount = (description.flags >> 3) & 15;
  if (description.arrayWords.size() != arrayCount) {
    return Refuse(error, "arrayWords", "not the (flags >> 3) & 15 words the flags give");
  }
  for (uint32_t word : description.arrayWords) PutWord(image, word);
  if (description.flags & 0x40) {
    PutWord(image, description.countWord);
    if (description.countWord != 0) {
      for (uint32_t word : description.countedWords) PutWord(image, word);
    }
  }
  // The header ends here, so this is where the first chunk begins.
  SetWord(image, 20, static_cast<uint32_t>(image.size()));

  for (size_t c = 0; c < chunks.size(); ++c) {
    const PackageChunkDescription& chunk = chunks[c];
    const std::string place = "chunks[" + std::to_string(c) + "]";
    // The count shares a word with the last-chunk mark and the method, and has only 16 bits there.
    if (chunk.items.size() > 0xFFFF) return Refuse(error, place, "more than 65535 entries");
    if (chunk.method > 255) return Refuse(error, place, "method beyond 8 bits");
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets, seconds;
    for (size_t i = 0; i < chunk.items.size(); ++i) {
      const PackageChunkItem& item = chunk.items[i];
      const std::string itemPlace = place + ".items[" + std::to_string(i) + "]";
      // Offsets count from the start of the chunk's data before compression.
      offsets.push_back(static_cast<uint32_t>(data.size()));
      if (item.kind == 1) {
        if (item.number >= fragmentCount || item.number > 0x1FFF) {
          return Refuse(error, itemPlace, "fragment " + std::to_string(item.number) + " not in the data area");
        }
        const size_t begin = static_cast<size_t>(item.number) * kDataAreaFragmentSize;
        // The last fragment may be shorter than the rest and is not padded.
        const size_t end = std::min(area.size(), begin + kDataAreaFragmentSize);
        data.insert(data.end(), area.begin() + static_cast<long>(begin), area.begin() + static_cast<long>(end));
        // The kind sits in the low byte with the number above it: fragment 3 gives 0x301.
        seconds.push_back(1 | item.number << 8);
      } else if (item.kind == 2) {
        if (item.number >= description.records.size()) {
          return Refuse(error, itemPlace, "record " + std::to_string(item.number) + " not described");
        }
        const PackageIndexDescription& record = description.records[item.number];
        const std::vector<uint8_t>& bytes = out.records[item.number];
        data.insert(data.end(), bytes.begin(), bytes.end());
        // Zero stands for a record without a declared count, whose single graph has no key words.
        const uint32_t graphCount = record.declareGraphs ? static_cast<uint32_t>(record.graphs.size()) : 0;
        seconds.push_back(2 | graphCount << 8);
      } else {
        // Other kinds are copied as described, with the caller's own 24 bits above the kind.
        if (item.kind > 255 || item.extraBits > 0xFFFFFF) return Refuse(error, itemPlace, "kind beyond its byte");
        data.insert(data.end(), item.bytes.begin(), item.bytes.end());
        seconds.push_back(item.kind | item.extraBits << 8);
      }
    }
    std::vector<uint8_t> payload;
    // Method 1 stores the uncompressed size, the five properties bytes and the stream. With any
    // other method the data goes in as it is, whatever the number says.
    if (chunk.method == 1) {
      if (data.size() > linker::kMaxChunkUncompressedBytes) {
        return Refuse(error, place, "uncompressed size beyond the readers' cap");
      }
      PutWord(payload, static_cast<uint32_t>(data.size()));
      if (!CompressRaw(data.data(), data.size(), payload)) return Refuse(error, place, "compression failed");
    } else {
      payload = std::move(data);
    }
    const uint32_t count = static_cast<uint32_t>(chunk.items.size());
    // Eight bytes of chunk header, eight per entry, then the payload: two entries with 100 bytes
    // give 124. The sum is 64 bits wide so that the size check below sees it before it is cut to a
    // word.
    const uint64_t total = 8 + 8ull * count + payload.size();
    if (image.size() + total > 0xFFFFFFFFull) return Refuse(error, place, "container beyond 4 GiB");
    PutWord(image, static_cast<uint32_t>(total));
    const bool last = c + 1 == chunks.size();
    // Bits 0-15 are the entry count, bit 16 marks the last chunk and the method starts at bit 17.
    PutWord(image, count | (last ? 1u : 0u) << 16 | chunk.method << 17);
    for (uint32_t i = 0; i < count; ++i) {
      PutWord(image, offsets[i]);
      PutWord(image, seconds[i]);
    }
    image.insert(image.end(), payload.begin(), payload.end());
  }
  // The total size can be set only after the last chunk.
  SetWord(image, 16, static_cast<uint32_t>(image.size()));
  return true;
}

// The offset is taken after alignment: with 5 bytes present the words start at 8. An empty list
// adds no words but still gets an aligned offset.
uint32_t PackageDataWriter::Words(const std::vector<uint32_t>& words) {
  AlignTo4(bytes);
  const uint32_t offset = static_cast<uint32_t>(bytes.size());
  for (uint32_t word : words) PutWord(bytes, word);
  return offset;
}

// An odd number of halves leaves the end unaligned; the next append evens it out.
uint32_t PackageDataWriter::Halves(const std::vector<uint32_t>& halves) {
  AlignTo4(bytes);
  const uint32_t offset = static_cast<uint32_t>(bytes.size());
  for (uint32_t half : halves) PutHalf(bytes, half);
  return offset;
}

uint32_t PackageDataWriter::Bytes(const std::vector<uint8_t>& raw) {
  AlignTo4(bytes);
  const uint32_t offset = static_cast<uint32_t>(bytes.size());
  bytes.insert(bytes.end(), raw.begin(), raw.end());
  return offset;
}

// `offset` is set only on success. A refusal leaves the alignment bytes behind but no part of the
// graph.
bool PackageDataWriter::ValueGraph(const ValueGraphDescription& graph, uint32_t& offset, std::string& error) {
  AlignTo4(bytes);
  if (graph.startAtOddWord) PutHalf(bytes, 0);
  std::vector<uint16_t> words;
  if (!WriteValueGraphWords(graph, static_cast<uint32_t>(bytes.size()), words, error, "graph")) return false;
  // Nothing was appended since the size was passed to WriteValueGraphWords, so the padding it
  // chose fits this position.
  offset = static_cast<uint32_t>(bytes.size());
  for (uint16_t word : words) PutHalf(bytes, word);
  return true;
}

// Makes a graph of one constant node from the float's bit pattern. 1.0f is 0x3F800000, so the
// halves are 1 (the count), 0x0900 (the head), 0 and 0x3F80.
uint32_t PackageDataWriter::Constant(float value) {
  ValueGraphDescription graph;
  ValueGraphNodeDescription node;
  node.op = 0;
  node.type = 4;
  std::memcpy(&node.value[0], &value, 4);
  graph.nodes.push_back(node);
  uint32_t offset = 0;
  std::string error;
  ValueGraph(graph, offset, error);  // a constant is always accepted
  return offset;
}

// Offsets of all records are computed before any is written, so a child may stand before or after
// its parent in the list. The data may already have content; the tree is appended to it.
bool WritePatternTree(const std::vector<PatternRecordDescription>& records, uint32_t root, PackageDataWriter& data,
                      uint32_t& rootOffset, std::string& error) {
  if (root >= records.size()) return Refuse(error, "tree", "root names no record");
  // Leaf values first, then the records at offsets known before any is
  // written.
  std::vector<uint32_t> valuesAt(records.size(), 0);
  for (size_t r = 0; r < records.size(); ++r) {
    if (records[r].hasLeafValues) valuesAt[r] = data.Words(records[r].leafValues);
  }
  AlignTo4(data.bytes);
  // Offset 0 stands for an empty slot: no record starts there.
  if (data.bytes.empty()) PutWord(data.bytes, 0);
  std::vector<uint32_t> offsets(records.size());
  // The end is aligned here and records are whole words, so the Words calls below add no padding
  // and each record lands where predicted. Nothing else may be appended in between.
  uint32_t at = static_cast<uint32_t>(data.bytes.size());
  for (size_t r = 0; r < records.size(); ++r) {
    offsets[r] = at;
    // This must count exactly the words put together below. A head, a leaf values offset, two
    // values and three children make 7 words, or 28 bytes.
    at += 4 * static_cast<uint32_t>(1 + records[r].values.size() + (records[r].hasLeafValues ? 1 : 0) +
                                    records[r].children.size());
  }
  for (size_t r = 0; r < records.size(); ++r) {
    const PatternRecordDescription& record = records[r];
    std::vector<uint32_t> words = {record.head};
    if (record.hasLeafValues) words.push_back(valuesAt[r]);
    words.insert(words.end(), record.values.begin(), record.values.end());
    for (int32_t child : record.children) {
      if (child >= static_cast<int32_t>(records.size())) {
        return Refuse(error, "tree.records[" + std::to_string(r) + "]", "child names no record");
      }
      // A negative child is an empty slot and is written as 0, which can't be mistaken for a
      // record's offset.
      words.push_back(child < 0 ? 0 : offsets[static_cast<size_t>(child)]);
    }
    data.Words(words);
  }
  rootOffset = offsets[root];
  return true;
}

}  // namespace orrery::content
