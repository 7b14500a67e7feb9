// An independent reader of the linked stream, written from the stream's
// table and the node layouts, sharing no code with the link writer. It
// reads the header, the output, node and input tables, walks every node
// block and every value program they name, checks that blocks start
// 4-aligned inside the stream, that node inputs name kept nodes, that value
// references stay inside the value space and that jumps land inside their
// program, and gives a description of what the stream holds.
//
// It understands the node layouts the link tests and fuzz seeds use:
// opcodes 4/5, 7, 12/13, 20/21, 31 and 32/33 with a parameter reference;
// any other opcode is reported as not understood.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace orrery::linker::test {

// Parse reads the tables from front to back with one cursor, then follows the offsets found there
// to the programs and node blocks, adding to a text description as it goes. The low-level readers
// take the cursor by reference, align it, advance it and return 0 when the stream is too short.
// Failures are remembered in error_, where the first one stays, so a run of reads can be checked
// once at its end. The byte order, node count, slot bits and start of the blocks are taken from
// the tables first, because the block checks depend on them.
class LinkedStreamParser {
 public:
  // Lenient: a node of an opcode the parser does not know is checked for
  // its place only (the fuzz target links whatever opcodes its inputs hold).
  explicit LinkedStreamParser(bool lenient = false) : lenient_(lenient) {}

  bool Parse(const std::vector<uint8_t>& stream) {
    s_ = &stream;
    error_.clear();
    description_.clear();
    // Four bytes cover the format word and the output count, and make the two byte tests below
    // valid.
    if (stream.size() < 4) return Fail("shorter than its format word");
    if (stream[0] == 0x81) {
      big_ = false;
    } else if (stream[1] == 0x81) {
      big_ = true;
    } else {
      return Fail("no format word");
    }
    size_t at = 0;
    const uint32_t format = U16(at);
    type_ = format >> 10;
    const uint32_t outputs = U16(at);
    struct Output { uint32_t uid, format, flags, node; };
    std::vector<Output> outs;
    // A count larger than the stream does not run away: reads past the end return 0 without
    // advancing, the count is at most 65535, and the error is picked up after the tables.
    for (uint32_t o = 0; o < outputs; ++o) {
      Output out;
      out.uid = U32(at);
      out.format = U16(at);
      out.flags = U8(at);
      // The pad byte brings the cursor to a multiple of four, so the node index that follows is
      // read without a silent skip.
      if (U8(at) != 0) return Fail("output pad byte not zero");
      out.node = U32(at);
      outs.push_back(out);
    }
    nodeCount_ = U32(at);
    // Checked before the vector is sized by it. A node needs at least a four-byte offset, so a
    // stream of 100 bytes can hold no more than 25.
    if (nodeCount_ > stream.size() / 4) return Fail("node count beyond the stream");
    std::vector<uint32_t> nodeOffsets(nodeCount_);
    for (uint32_t& offset : nodeOffsets) offset = U32(at);
    const uint32_t defaults = U32(at);
    const uint32_t references = U32(at);
    slotBits_ = U8(at);
    if (U8(at) != 0) return Fail("reserved byte not zero");
    const uint32_t inputs = U16(at);
    std::string inputText;
    for (uint32_t i = 0; i < inputs; ++i) {
      const uint32_t word = U16(at);
      const uint32_t index = U16(at);
      const uint32_t uid = U32(at);
      // The word holds the type in its top four bits and the user count in the lower twelve:
      // 0x5001 is a type 5 input with one user.
      const uint32_t users = word & 0xFFF;
      inputText += "input " + std::to_string(uid) + " type " + std::to_string(word >> 12) + " index " +
                   std::to_string(index) + " users";
      // Errors inside this loop are recorded without returning, and the check after the loop stops
      // the parse. The input 0x80000000 is exempt from the slot limit.
      if (index >= 16 + (uint64_t{1} << slotBits_) && uid != 0x80000000u) Fail("input index beyond the slots");
      // A count of 4095 means too many users to list, and no indices follow it. Reading a list
      // there would take the next input's record for node numbers.
      if (users < 4095) {
        uint32_t last = 0;
        for (uint32_t u = 0; u < users; ++u) {
          const uint32_t user = U32(at);
          if (user >= nodeCount_) Fail("input user not a kept node");
          // Strictly ascending order also rules out duplicates. The first user has nothing to be
          // compared with and may be 0.
          if (u > 0 && user <= last) Fail("input users not ascending");
          last = user;
          inputText += " " + std::to_string(user);
        }
      } else {
        inputText += " many";
      }
      inputText += "\n";
    }
    // The table reads above are mostly unchecked, so this has to come before any offset or index
    // from them is used.
    if (!error_.empty()) return false;
    // The cursor now stands behind the last table. BlockAt rejects offsets below this point, so it
    // has to be set before the first block is visited.
    blocksStart_ = at;
    for (const Output& out : outs) {
      if (out.node >= nodeCount_) return Fail("output names no kept node");
      description_ += "output " + std::to_string(out.uid) + " format " + std::to_string(out.format) + " flags " +
                      std::to_string(out.flags) + " node " + std::to_string(out.node) + "\n";
    }
    // Zero means that there is no defaults program; it cannot be a real block, since the header
    // lies there.
    if (defaults != 0) {
      if (!BlockAt(defaults)) return false;
      std::string text;
      if (!Program(defaults, text, true)) return false;
      description_ += "defaults" + text + "\n";
    }
    uint64_t counted = 0;
    bool skipped = false;
    for (uint32_t n = 0; n < nodeCount_; ++n) {
      if (!BlockAt(nodeOffsets[n])) return false;
      std::string text;
      uint32_t inputsOfNode = 0;
      if (!Node(nodeOffsets[n], text, inputsOfNode)) {
        if (!lenient_ || !unknown_) return Fail("node " + std::to_string(n) + ": " + error_);
        // A lenient parser passes over a node it does not understand, but no other failure. The
        // error has to be cleared because it would stay and make the later reads look failed.
        error_.clear();
        unknown_ = false;
        skipped = true;
      }
      counted += inputsOfNode;
      description_ += "node " + std::to_string(n) + text + "\n";
    }
    // A skipped node's inputs were not all counted, so the total can be compared only when every
    // node was read in full.
    if (!skipped && counted != references) return Fail("reference count not the nodes' inputs");
    description_ += inputText;
    return error_.empty();
  }

  // Complete only after Parse has returned true; after a failure it holds whatever was described
  // up to that point.
  const std::string& Description() const { return description_; }
  const std::string& Error() const { return error_; }
  uint32_t NodeCount() const { return nodeCount_; }
  bool BigEndian() const { return big_; }

 private:
  // Keeps the first error, as later ones are often its consequence, and returns false so that a
  // check can fail and return in one statement.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // Compares with what is left instead of adding at + n, which could wrap around for a large
  // cursor.
  bool Has(size_t at, size_t n) const { return at <= s_->size() && n <= s_->size() - at; }
  uint32_t U8(size_t& at) {
    if (!Has(at, 1)) return Fail("read past the end"), 0;
    return (*s_)[at++];
  }
  uint32_t U16(size_t& at) {
    // Alignment is counted from the start of the stream: a cursor at 5 moves to 6 before the read.
    at = (at + 1) & ~size_t{1};
    if (!Has(at, 2)) return Fail("read past the end"), 0;
    const uint8_t* p = s_->data() + at;
    at += 2;
    return big_ ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t& at) {
    at = (at + 3) & ~size_t{3};
    if (!Has(at, 4)) return Fail("read past the end"), 0;
    const uint8_t* p = s_->data() + at;
    at += 4;
    return big_ ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
  std::string Float(size_t& at) {
    const uint32_t word = U32(at);
    float value;
    std::memcpy(&value, &word, 4);
    char text[32];
    // The short form prints 0.25 and 1 without trailing zeros, which is how the tests spell the
    // values they look for.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  bool BlockAt(uint32_t offset) {
    if (offset % 4 != 0) return Fail("block not 4-aligned");
    // Checks where a block starts, not its length; reads that run off the end are caught by the
    // readers.
    if (offset < blocksStart_ || offset >= s_->size()) return Fail("block reference outside the blocks");
    return true;
  }
  bool Value(uint32_t index) {
    // The value space is 16 built-in slots followed by two to the power slotBits_ input slots.
    // With slotBits_ at 3, indices 0 to 23 pass.
    if (index >= 16 + (uint64_t{1} << slotBits_)) {
      return Fail("value reference " + std::to_string(index) + " beyond the value space of " +
                  std::to_string(16 + (uint64_t{1} << slotBits_)));
    }
    return true;
  }
  // A value program at `offset`: its loads, stores and jumps checked.
  bool Program(uint32_t offset, std::string& text, bool defaults = false) {
    size_t at = offset;
    // Offsets at which a step begins. Jumps are compared with them after the loop, because a
    // forward target has not been seen when its jump is read.
    std::set<size_t> starts;
    std::vector<std::pair<size_t, size_t>> jumps;
    text += " [";
    for (uint32_t steps = 0;; ++steps) {
      if (steps > (1u << 20)) return Fail("program without an end");
      const size_t start = at;
      const uint32_t op = U8(at);
      // A failed read returns 0, which is also the padding opcode, so without this check the loop
      // would go on past the end of the stream.
      if (!error_.empty()) return false;
      starts.insert(start);  // padding is a step too: a jump may land on it
      if (op == 0) continue;  // padding before an aligned operand
      if (op == 1) {
        text += "end]";
        break;
      }
      if (op == 2) {
        // U32 would align the cursor by itself and hide missing padding, so the position is
        // checked before the read. The opcode byte has to stand just before a multiple of four.
        if (at % 4 != 0) return Fail("32-bit operand not aligned");
        text += "push " + std::to_string(U32(at)) + " ";
      } else if (op == 4) {
        text += "copy " + std::to_string(U8(at)) + " ";
      } else if (op == 5 || op == 6 || op == 35) {
        if (at % 2 != 0) return Fail("16-bit operand not aligned");
        const uint32_t slot = U16(at);
        if (!Value(slot)) return false;
        if (defaults && op == 6 && slot < 16) return Fail("defaults store into a built-in slot");
        text += (op == 6 ? "store " : "load ") + std::to_string(slot) + " ";
      } else if (op == 17 || op == 18) {
        if (at % 2 != 0) return Fail("16-bit operand not aligned");
        const uint32_t delta = U16(at);
        // The distance is counted from the jump's own opcode and is unsigned, so jumps go forward:
        // one at 40 with distance 12 lands on 52.
        jumps.push_back({start, start + delta});
        text += "jump ";
      } else {
        // Opcodes not handled above are taken to have no operand. If one had, its bytes would be
        // read as further steps.
        text += "op" + std::to_string(op) + " ";
      }
    }
    for (const auto& [from, to] : jumps) {
      // The cursor stands just behind the end opcode, and a jump to exactly that place is accepted
      // although no step starts there.
      if (to > at || (to != at && starts.count(to) == 0)) return Fail("jump lands outside its program");
    }
    return true;
  }
  bool Ref(size_t& at, std::string& text) {
    // The program is read elsewhere with its own cursor, so this one moves past the four-byte
    // reference alone.
    const uint32_t offset = U32(at);
    if (!BlockAt(offset)) return false;
    return Program(offset, text);
  }
  bool Input(size_t& at, std::string& text, uint32_t& count) {
    const uint32_t index = U32(at);
    if (index >= nodeCount_) return Fail("input reference not a kept node");
    text += " in " + std::to_string(index);
    // Feeds the total that Parse compares with the reference count in the header.
    ++count;
    return true;
  }
  bool Halves(size_t& at, std::string& text) {
    text += " halves";
    for (int i = 0; i < 4; ++i) {
      // Read at the cursor without aligning it, and printed as raw integers, not converted to
      // floats.
      size_t raw = at;
      if (!Has(raw, 2)) return Fail("read past the end");
      text += " " + std::to_string(big_ ? ((*s_)[raw] << 8 | (*s_)[raw + 1]) : ((*s_)[raw + 1] << 8 | (*s_)[raw]));
      at += 2;
    }
    return true;
  }
  // A parameter of `mode` with `lanes` floats for mode 1.
  bool Param(size_t& at, uint32_t mode, uint32_t lanes, bool colourBytes, std::string& text, uint32_t& inputs) {
    // Mode 0 stores nothing in the block. Mode 3 depends on the caller: four colour bytes, or else
    // a node input, which adds to the reference count.
    switch (mode) {
      case 1:
        text += " f";
        for (uint32_t i = 0; i < lanes; ++i) text += " " + Float(at);
        return error_.empty();
      case 2:
        text += " prog";
        return Ref(at, text);
      case 3:
        if (colourBytes) {
          text += " bytes";
          for (int i = 0; i < 4; ++i) text += " " + std::to_string(U8(at));
          return error_.empty();
        }
        return Input(at, text, inputs);
      default:
        return true;
    }
  }
  bool Node(uint32_t offset, std::string& text, uint32_t& inputs) {
    size_t at = offset;
    const uint32_t opByte = U8(at), size = U8(at), f1 = U8(at), f2 = U8(at);
    // The top bit of the opcode byte is a mark and not part of the number: 0x95 is opcode 21,
    // marked. Odd opcodes are the colour form with four lanes, even ones the greyscale form with
    // one.
    const uint32_t op = opByte & 0x7F;
    const bool colour = (op & 1) != 0;
    const uint32_t lanes = colour ? 4 : 1;
    text += " op " + std::to_string(op) + (opByte & 0x80 ? " marked" : "") + " size " + std::to_string(size) +
            " flags " + std::to_string(f1) + "/" + std::to_string(f2) + ":";
    // In every case the parts have to be read in the order they are stored, as an optional part
    // that is missed or read twice shifts all that follow. The bits that announce those parts
    // differ from opcode to opcode.
    switch (op) {
      case 4:
      case 5: {
        const uint32_t head = U8(at);
        // The head byte fills a four-byte word, so the other three are passed over. A head of 0x5E
        // splits into u = 2 and o = 30.
        at += 3;
        const uint32_t u = head >> 5, o = head & 31, t = (f2 >> 2) & 7, s = f2 >> 5;
        if (!Input(at, text, inputs)) return false;
        if ((f2 & 1) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 1) && !Halves(at, text)) return false;
        if (o == 30 && !Ref(at, text)) return false;
        // Values of t other than 1, 2 and 3 store nothing here. The level node of a composed
        // output has a second flag byte of 24, so its t is 6 and its s is 0.
        if (t == 1 || t == 2) {
          if (!Param(at, t, 4, false, text, inputs)) return false;
        } else if (t == 3) {
          text += " f " + Float(at) + " " + Float(at);
        }
        if (u == 1 || u == 2) {
          if (!Param(at, u, 2, false, text, inputs)) return false;
        } else if (u >= 4) {
          at += 4;
        }
        // The colour parameter's mode stands in the flags as the record gave
        // it: mode 3 is four colour bytes on a colour node and nothing on a
        // greyscale one (no input reference).
        if ((s & 3) == 3 && !colour) return error_.empty();
        return Param(at, s & 3, lanes, colour, text, inputs) && error_.empty();
      }
      case 7:
        text += " channels";
        for (int i = 0; i < 4; ++i) text += " " + std::to_string(U8(at));
        // Both inputs are always stored, even when they name the same node, so such a node counts
        // as two references.
        if (!Input(at, text, inputs) || !Input(at, text, inputs)) return false;
        if ((f1 & 0x10) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 2) && !Halves(at, text)) return false;
        return error_.empty();
      case 12:
      case 13:
        if ((f2 & 0x80) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 4) && !Halves(at, text)) return false;
        return Param(at, f1 & 3, lanes, colour, text, inputs);
      case 20:
      case 21:
        if (!Input(at, text, inputs)) return false;
        if ((f2 & 4) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 4) && !Halves(at, text)) return false;
        // Flags 2/8 from the tests read as mode 2, a program, for this parameter and mode 1, one
        // float, for the next. Neither is stored as colour bytes, so mode 3 is a node input in
        // both.
        if (!Param(at, f1 & 3, 1, false, text, inputs)) return false;
        return Param(at, (f2 >> 3) & 3, 1, false, text, inputs);
      case 31: {
        if (!Input(at, text, inputs)) return false;
        if ((f1 & 0x10) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 2) && !Halves(at, text)) return false;
        // Low and high: four floats each (the range pass writes constants).
        if ((f1 & 1) || (f2 & 0x80)) {
          // Setting unknown_ makes this a layout that a lenient parser skips, not a broken stream.
          unknown_ = true;  // a program and four colour bytes look alike
          return Fail("range node with programs");
        }
        text += " lo";
        for (uint32_t i = 0; i < lanes; ++i) text += " " + Float(at);
        text += " hi";
        for (uint32_t i = 0; i < lanes; ++i) text += " " + Float(at);
        // Three two-bit modes share the second flag byte. For a value of 10 they are 0, 1 and 1:
        // nothing for the first parameter, then floats for the two targets of a composed range.
        if (!Param(at, (f2 >> 5) & 3, lanes, colour, text, inputs)) return false;
        if (!Param(at, (f2 >> 3) & 3, lanes, colour, text, inputs)) return false;
        return Param(at, (f2 >> 1) & 3, lanes, colour, text, inputs);
      }
      case 32:
      case 33: {
        if ((f1 & 8) == 0) {
          unknown_ = true;
          return Fail("bitmap node without a parameter reference");
        }
        // The value index is in the low half of the word; the upper half is dropped before the
        // check.
        const uint32_t value = U32(at) & 0xFFFF;
        if (!Value(value)) return false;
        text += " value " + std::to_string(value);
        if ((f1 & 4) && !(text += " node", Ref(at, text))) return false;
        if ((f1 & 0x10) && !Halves(at, text)) return false;
        return error_.empty();
      }
      default:
        unknown_ = true;
        return Fail("opcode " + std::to_string(op) + " not understood");
    }
  }

  const std::vector<uint8_t>* s_ = nullptr;
  bool lenient_ = false;
  // Set by Node when it meets a layout it cannot read, so that Parse can tell this from a real
  // error.
  bool unknown_ = false;
  bool big_ = false;
  uint32_t type_ = 0;
  uint32_t nodeCount_ = 0;
  uint32_t slotBits_ = 0;
  size_t blocksStart_ = 0;
  std::string error_;
  std::string description_;
};

}  // namespace orrery::linker::test
