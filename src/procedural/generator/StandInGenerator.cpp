// The generator engine's stand-in: an interpreter of linked streams. A
// handle reads its stream whole (StandInStream.cpp); a run computes the
// queued outputs' nodes in index order (every node's inputs are earlier
// nodes), running each node's programs with the value machine, keeping node
// images between runs within the cache budget, and hands every finished
// output over in its pixel format with a full, box-filtered mip chain.
// Every byte a handle takes while it lives comes through callback slot 5
// and goes back through slot 6. What each kernel computes is tabled in
// docs/procedural-generator.md.
#include "procedural/generator/StandInGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <new>
#include <vector>

#include "procedural/generator/GeneratorConstants.h"
#include "procedural/generator/StandInStream.h"
#include "procedural/generator/ValueMachine.h"
#include "texture/DxtCodec.h"

namespace orrery::generator {

// Turns a linked stream of nodes into finished pixel images, reusing node images whose signature
// has not changed. A context carries the callbacks and size caps; a handle holds one stream and
// its state between runs, and keeps a pointer to its context, which must outlive it. Inputs are
// set and outputs queued first; GeneratorHandleRun then evaluates parameters, runs kernels into
// cached node images and builds the queued outputs from them. A finished output can be described
// or grabbed until the next run or a flush releases it.
struct GeneratorContext {
  uintptr_t userData = 0;
  GeneratorCallback slots[11] = {};
  std::string refusal;
  uint32_t maxSideLog2 = kMaxNodeSideLog2;
  uint64_t maxRunPixels = kMaxRunPixels;
};

// One entry per stream output, at the same index as in stream.outputs. When finished is set but
// pixels is null, the image has been grabbed: its description can still be read, but the memory no
// longer belongs to the handle.
struct GeneratorOutput {
  uint32_t uid = 0;
  uint32_t code = 0;
  uint32_t width = 0, height = 0, mipCount = 0;
  uint8_t* pixels = nullptr;  // slot-5 memory until grabbed
  bool finished = false;
};

namespace {

// An image holds one uint16_t per channel whatever the node's depth; an 8-bit node uses the values
// 0 to 255 of it. Version 0 means that no image has been computed, since computed ones are
// numbered from 1.
struct NodeCache {
  uint16_t* image = nullptr;
  size_t bytes = 0;
  uint64_t signature = 0;
  uint64_t version = 0;
};

// Evaluated parameter values of one node (at most six parameters of four
// lanes are read by any kernel).
struct NodeValues {
  float lanes[6][4] = {};
  uint32_t count = 0;
};

}  // namespace

// The vectors are parallel to the stream's tables: inputWords (four per input), inputSet,
// imageVersion and hints follow its inputs, cache, needed and values its nodes, and outputs its
// outputs. They are sized once at creation and must keep matching the stream, because a run
// indexes them without checks.
struct GeneratorHandle {
  GeneratorContext* context = nullptr;
  LinkedStream stream;
  // The value space that all value programs of this handle share. It lives across runs, which is
  // why the defaults program needs to run only once.
  std::vector<uint32_t> space;
  std::vector<uint32_t> results;
  bool defaultsRun = false;
  std::vector<uint32_t> inputWords;  // four per input
  std::vector<uint8_t> inputSet;
  // Raised each time new pixels are announced for an image input. The count goes into the reading
  // node's signature, so the image is asked for again without any pixels being compared.
  std::vector<uint64_t> imageVersion;
  std::vector<uint32_t> hints;
  std::vector<NodeCache> cache;
  std::vector<uint8_t> needed;
  std::vector<NodeValues> values;
  std::vector<uint32_t> queued;  // output table indices
  std::vector<GeneratorOutput> outputs;
  EngineProcessOptions options{};
  uint32_t budget = 0;
  // The sum of the bytes of all cache entries. Output pixels and the temporary picture of a
  // block-format build are not counted, so the budget concerns node images alone.
  uint64_t cachedBytes = 0;
  // The source of the cache versions. It only grows, so an image computed again gets a new number
  // and the nodes that read it see a changed signature.
  uint64_t versions = 0;
  uint32_t computed = 0;
};

namespace {

// Larger sizes are refused because the callback takes 32 bits: a request for 2^32 + 16 bytes would
// be cut to 16. Callers must expect null.
void* Take(GeneratorContext* context, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  if (auto allocate = reinterpret_cast<AllocateCallback>(context->slots[kSlotAllocate])) {
    return allocate(static_cast<uint32_t>(size), kEngineAlignment);
  }
  // aligned_alloc is given a multiple of the alignment, so the size is rounded up: with an
  // alignment of 16, 20 bytes would become 32.
  return std::aligned_alloc(kEngineAlignment, (size + kEngineAlignment - 1) / kEngineAlignment * kEngineAlignment);
}

// Memory must go back the way it came: from the allocate callback to the free callback, from
// aligned_alloc to free. Both callbacks therefore have to be set as a pair and stay unchanged
// while a handle or a grabbed image holds memory.
void Give(GeneratorContext* context, void* memory) {
  if (memory == nullptr) return;
  if (auto release = reinterpret_cast<FreeCallback>(context->slots[kSlotFree])) {
    release(memory);
    return;
  }
  std::free(memory);
}

// The bits are copied rather than the number converted, and memcpy does this without breaking the
// language's aliasing rules.
float AsFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

uint32_t AsWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, 4);
  return word;
}

// Rounds to the nearest stored step: 0.5 at 8 bits gives 127.5 + 0.5 = 128. Taking both ends out
// first also keeps infinities away from the cast, which is undefined for values that do not fit.
uint16_t Quantise(float value, bool wide) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 1.0f) return wide ? 65535 : 255;
  const float scale = wide ? 65535.0f : 255.0f;
  // floor(value x scale + 0.5): the sum is positive, so truncation is floor.
  return static_cast<uint16_t>(value * scale + 0.5f);
}

// The result depends on the order of the calls, so the same values in other lanes or inputs
// generally give another signature.
uint64_t Mix(uint64_t hash, uint64_t value) {
  hash ^= value;
  return hash * 0x100000001B3ull;
}

// Here a is the node's first input and b its second. The callers mix the result with b by the
// opacity, so b is what remains at opacity 0, and mode 0 shows a alone at opacity 1.
float BlendFormula(uint32_t mode, float a, float b) {
  switch (mode) {
    case 0: return a;
    case 1: return std::min(a + b, 1.0f);
    case 2: return std::max(b - a, 0.0f);
    case 3: return a * b;
    // Multiplies the distances from 1: a = b = 0.5 gives 1 - 0.25 = 0.75, so the result never gets
    // darker than either input within 0 to 1.
    case 4: return 1.0f - (1.0f - a) * (1.0f - b);
    case 5: return std::min(a, b);
    case 6: return std::max(a, b);
    default: return std::fabs(a - b);
  }
}

// Folds the evaluated parameters into one byte that shifts the pattern. Lanes of 0.5 and 0.75 sum
// to 1.25; times 255 that is 318.75, floored to 318, and its low eight bits are 62. Negative sums
// wrap as well: -0.5 floors to -128 and gives 128.
uint32_t PatternParamByte(const StreamNode& node, const NodeValues& values) {
  float sum = 0.0f;
  for (uint32_t p = 0; p < values.count && p < node.params.size(); ++p) {
    const StreamParam& param = node.params[p];
    // Modes 0 and 4 are left out: elsewhere the first selects a kernel's default and the second
    // takes its value per pixel from another node, so neither has a number to add here.
    if (param.mode == 0 || param.mode == 4) continue;
    for (uint32_t k = 0; k < param.lanes; ++k) {
      if (!std::isnan(values.lanes[p][k])) sum += values.lanes[p][k];
    }
  }
  const float scaled = std::floor(sum * 255.0f);
  int64_t whole = 0;
  // Casting a float outside the range of int64_t is undefined, so very large sums are pinned to
  // the ends of the range, just inside 2^63 (about 9.22e18). A NaN, such as from opposite
  // infinities, passes all three tests and leaves 0.
  if (scaled >= 9.0e18f) {
    whole = INT64_MAX;
  } else if (scaled <= -9.0e18f) {
    whole = INT64_MIN;
  } else if (!std::isnan(scaled)) {
    whole = static_cast<int64_t>(scaled);
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(whole) & 255);
}

// A grabbed output has null pixels, which Give ignores, so its memory stays with whoever grabbed
// it.
void ReleaseOutputs(GeneratorHandle* handle) {
  for (GeneratorOutput& out : handle->outputs) {
    Give(handle->context, out.pixels);
    out.pixels = nullptr;
    out.finished = false;
  }
}

// Resetting the whole entry also clears the signature and version, so the node cannot pass as up
// to date later. An empty entry is fine here: there is nothing to give back and 0 bytes to
// subtract.
void DropNode(GeneratorHandle* handle, NodeCache& cache) {
  Give(handle->context, cache.image);
  handle->cachedBytes -= cache.bytes;
  cache = NodeCache{};
}

// A budget of 0 sets no limit. Images are dropped from the lowest node index up until the total
// fits: with three images of 100 bytes and a budget of 250, only the first goes. It must not run
// while a kernel or an output build still reads node images.
void TrimToBudget(GeneratorHandle* handle) {
  if (handle->budget == 0) return;
  for (NodeCache& cache : handle->cache) {
    if (handle->cachedBytes <= handle->budget) return;
    if (cache.image != nullptr) DropNode(handle, cache);
  }
}

// The parameter values of node n, its programs run in reading order with
// one seed (0 at the start of the node).
void EvaluateParams(GeneratorHandle* handle, const StreamNode& node, NodeValues& values) {
  uint32_t seed = 0;
  const uint8_t* bytes = handle->stream.bytes;
  // The node's own program runs before those of its parameters, and its results are not read. It
  // can affect the parameters only through the value space and the seed, so this order has to
  // stay.
  if (node.nodeProgram.size != 0) {
    RunCheckedValueProgram(bytes + node.nodeProgram.offset, node.nodeProgram.size, handle->space.data(), seed,
                           handle->results);
  }
  // NodeValues has six rows, so further parameters are cut off here rather than written past its
  // end.
  values.count = static_cast<uint32_t>(std::min<size_t>(node.params.size(), 6));
  for (uint32_t p = 0; p < values.count; ++p) {
    const StreamParam& param = node.params[p];
    // The constants are loaded whatever the mode. Mode 2 then replaces them, and kernels that need
    // another default check for mode 0 themselves.
    for (uint32_t k = 0; k < 4; ++k) values.lanes[p][k] = param.constants[k];
    if (param.mode == 2) {
      RunCheckedValueProgram(bytes + param.program.offset, param.program.size, handle->space.data(), seed,
                             handle->results);
      const size_t n = handle->results.size();
      for (uint32_t k = 0; k < 4; ++k) {
        // A short result repeats its last value: results (u, v) become the lanes u, v, v, v. An
        // empty result becomes zeros, which also keeps n - 1 from wrapping round.
        values.lanes[p][k] = n == 0 ? 0.0f : AsFloat(handle->results[std::min<size_t>(k, n - 1)]);
      }
    }
  }
}

// Asks the program for an image input's pixels and copies them into the
// node image when the answer is what was asked; otherwise leaves zeros.
void ReadImageInput(GeneratorHandle* handle, const StreamNode& node, uint16_t* image) {
  const size_t pixels = size_t{node.width} * node.height;
  const uint32_t channels = node.colour ? 4 : 1;
  // Zeroed before anything can return, because the buffer may be reused and still hold the pixels
  // of an earlier run.
  std::fill(image, image + pixels * channels, 0);
  auto wanted = reinterpret_cast<ImageWantedCallback>(handle->context->slots[kSlotImageWanted]);
  if (wanted == nullptr) return;
  // A wide node asks for four channels even if it is greyscale; the last copy loop then keeps only
  // the first channel of each pixel.
  const uint8_t code = node.wide ? kPixelRgba16 : node.colour ? kPixelRgba8 : kPixelGrey8;
  EngineImageDesc desc{};
  desc.requestedWidth = node.width;
  desc.requestedHeight = node.height;
  desc.requestedCode = code;
  wanted(handle->context->userData, 0, node.imageInput, 0, &desc);
  // Nothing is scaled or converted here, so the copy loops below depend on the answer having
  // exactly the asked size and code.
  if (desc.pixels == nullptr || desc.width != (node.width & 0xFFFF) || desc.height != (node.height & 0xFFFF) ||
      desc.code != code) {
    return;  // refused: not what was asked
  }
  if (code == kPixelGrey8) {
    const uint8_t* from = static_cast<const uint8_t*>(desc.pixels);
    for (size_t i = 0; i < pixels; ++i) image[i] = from[i];
  } else if (code == kPixelRgba8) {
    const uint8_t* from = static_cast<const uint8_t*>(desc.pixels);
    for (size_t i = 0; i < pixels * 4; ++i) image[i] = from[i];
  } else {
    const uint8_t* from = static_cast<const uint8_t*>(desc.pixels);
    for (size_t i = 0; i < pixels; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        // The two bytes are joined low byte first by hand, so the result does not depend on the
        // machine's byte order or on the alignment of the pixels.
        const uint8_t* p = from + (i * 4 + c) * 2;
        image[i * channels + c] = static_cast<uint16_t>(p[0] | p[1] << 8);
      }
    }
  }
}

// q / 255 and q / 65535 for every q, computed by that division once, so
// that a table read gives exactly the value the division gives.
const float* UnitTable(bool wide) {
  // Both tables are built on the first call, which the language makes safe between threads for
  // function-local statics. They are not changed afterwards, so the returned pointers can be kept
  // in views.
  static const std::vector<float> table8 = [] {
    std::vector<float> t(256);
    for (uint32_t q = 0; q < 256; ++q) t[q] = static_cast<float>(q) / 255.0f;
    return t;
  }();
  static const std::vector<float> table16 = [] {
    std::vector<float> t(65536);
    for (uint32_t q = 0; q < 65536; ++q) t[q] = static_cast<float>(q) / 65535.0f;
    return t;
  }();
  return wide ? table16.data() : table8.data();
}

// An input image as a reading node sees it: nearest sample of (x, y) of the
// node's size; a greyscale image reads as (g, g, g, 1).
struct InputView {
  const uint16_t* pixels = nullptr;
  uint32_t width = 1, height = 1;
  bool colour = false;
  bool wide = false;
  bool sameSize = false;
  const float* unit = nullptr;
  uint32_t readerWidth = 1, readerHeight = 1;

  // Returns a pixel index, not a channel index. The position is scaled and rounded down: x = 5 of
  // a reader 8 wide lands on 5 * 4 / 8 = 2 in an input 4 wide. As x is below readerWidth, the
  // result stays below width, and the 64-bit product cannot overflow.
  size_t At(uint32_t x, uint32_t y) const {
    if (sameSize) return size_t{y} * width + x;
    const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * width / readerWidth);
    const uint32_t sy = static_cast<uint32_t>(uint64_t{y} * height / readerHeight);
    return size_t{sy} * width + sx;
  }
  float Read(uint32_t x, uint32_t y, uint32_t c) const {
    const size_t at = At(x, y);
    if (!colour) return (c & 3) == 3 ? 1.0f : unit[pixels[at]];
    return unit[pixels[at * 4 + (c & 3)]];
  }
};

// Points straight into the cached image of the node read, without a copy. This holds because
// dependencies have lower indices and are up to date by the time the reader runs, and because
// images are trimmed only before and after the node loop.
InputView ViewOf(const GeneratorHandle* handle, const StreamNode& reader, uint32_t dependency) {
  const uint32_t index = reader.dependencies[dependency];
  const StreamNode& node = handle->stream.nodes[index];
  InputView view;
  view.pixels = handle->cache[index].image;
  view.width = node.width;
  view.height = node.height;
  view.colour = node.colour;
  view.wide = node.wide;
  view.sameSize = node.width == reader.width && node.height == reader.height;
  view.unit = UnitTable(node.wide);
  view.readerWidth = reader.width;
  view.readerHeight = reader.height;
  return view;
}

// Fills every channel of every pixel of a node image with f(x, y, c),
// quantised to the node's depth (the channel count and depth fixed per
// loop, so that the compiler keeps them out of the inner loop).
template <uint32_t kChannels, bool kWide, class F>
void FillImageOf(const StreamNode& node, uint16_t* image, F& f) {
  for (uint32_t y = 0; y < node.height; ++y) {
    uint16_t* out = image + size_t{y} * node.width * kChannels;
    for (uint32_t x = 0; x < node.width; ++x) {
      for (uint32_t c = 0; c < kChannels; ++c) *out++ = Quantise(f(x, y, c), kWide);
    }
  }
}

// Picks one of four loops by channel count and depth. The callback f returns a float for (x, y,
// c), and c stays 0 for a greyscale node.
template <class F>
void FillImage(const StreamNode& node, uint16_t* image, F f) {
  if (node.colour) {
    node.wide ? FillImageOf<4, true>(node, image, f) : FillImageOf<4, false>(node, image, f);
  } else {
    node.wide ? FillImageOf<1, true>(node, image, f) : FillImageOf<1, false>(node, image, f);
  }
}

// The negated comparison sends NaN to 0 as well, so an undefined opacity counts as none.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v; }

// Whether every stored value q of both depths, read as q / max and
// quantised again, gives q back. The copying fast paths below rely on it
// (checked once, so that they give the bytes the per-value path gives).
bool ValuesRoundTrip() {
  // Checked once over all 256 + 65536 stored values. Should one fail to come back, the copying
  // paths stay off and each value goes through the float path instead.
  static const bool exact = [] {
    for (uint32_t q = 0; q < 256; ++q) {
      if (Quantise(UnitTable(false)[q], false) != q) return false;
    }
    for (uint32_t q = 0; q < 65536; ++q) {
      if (Quantise(UnitTable(true)[q], true) != q) return false;
    }
    return true;
  }();
  return exact;
}

// Fills a node image with already quantised values g(x, y, c).
template <class G>
void FillQuantised(const StreamNode& node, uint16_t* image, G g) {
  const uint32_t channels = node.colour ? 4 : 1;
  for (uint32_t y = 0; y < node.height; ++y) {
    uint16_t* out = image + size_t{y} * node.width * channels;
    for (uint32_t x = 0; x < node.width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) *out++ = g(x, y, c);
    }
  }
}

// An input read value by value in the reader's own pixel order: same size,
// and colour or greyscale as the reader is.
bool ReadsInPlace(const InputView& view, const StreamNode& reader) {
  // Depth is not compared. Callers that copy stored values must check it themselves, while those
  // that go through a unit table need not.
  return view.sameSize && view.colour == reader.colour;
}

// The stored value an input gives for channel c at (x, y), as its depth
// holds it (a greyscale image's alpha is its largest value).
uint16_t RawRead(const InputView& view, uint32_t x, uint32_t y, uint32_t c) {
  const size_t at = view.At(x, y);
  if (!view.colour) return (c & 3) == 3 ? static_cast<uint16_t>(view.wide ? 65535 : 255) : view.pixels[at];
  return view.pixels[at * 4 + (c & 3)];
}

// One blend loop over inputs read in place: the same formula and order of
// operations as the per-value path.
template <uint32_t kMode, uint32_t kChannels>
void BlendInPlace(const StreamNode& node, uint16_t* image, const InputView& first, const InputView& second,
                  const InputView* opacityView, float constant) {
  const size_t pixels = size_t{node.width} * node.height;
  const uint16_t* a = first.pixels;
  const uint16_t* b = second.pixels;
  const float* ua = first.unit;
  const float* ub = second.unit;
  const bool wide = node.wide;
  for (size_t p = 0; p < pixels; ++p) {
    float opacity = constant;
    if (opacityView != nullptr) {
      // A colour image gives its first channel as the opacity, the same channel that the per-value
      // path reads.
      const uint16_t raw = opacityView->colour ? opacityView->pixels[p * 4] : opacityView->pixels[p];
      opacity = Clamp01(opacityView->unit[raw]);
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
      const size_t i = p * kChannels + c;
      const float va = ua[a[i]], vb = ub[b[i]];
      image[i] = Quantise(vb + (BlendFormula(kMode, va, vb) - vb) * opacity, wide);
    }
  }
}

// Computes one node into image, which must have room for width * height * channels values. Each
// kernel writes the whole image, so a buffer reused from an earlier run needs no clearing.
void RunKernel(GeneratorHandle* handle, uint32_t index, const NodeValues& values, uint16_t* image) {
  const LinkedStream& stream = handle->stream;
  const StreamNode& node = stream.nodes[index];
  const uint32_t w = node.width, h = node.height, channels = node.colour ? 4 : 1;
  // A greyscale node takes lane 0 for each channel asked, so the kernels can fill four-entry
  // tables without a case of their own.
  auto lane = [&](uint32_t p, uint32_t c) { return values.lanes[p][node.colour ? c : 0]; };
  switch (node.kernel) {
    case NodeKernel::kBitmapInput:
      ReadImageInput(handle, node, image);
      return;
    case NodeKernel::kBitmapNone:
      std::fill(image, image + size_t{w} * h * channels, 0);
      return;
    case NodeKernel::kBitmapPixels: {
      const uint8_t* p = stream.bytes + node.pixelsAt;
      const size_t n = size_t{w} * h * channels;
      if (node.wide) {
        for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint16_t>(p[i * 2] | p[i * 2 + 1] << 8);
      } else {
        for (size_t i = 0; i < n; ++i) image[i] = p[i];
      }
      return;
    }
    case NodeKernel::kUniform: {
      float colour[4];
      for (uint32_t c = 0; c < 4; ++c) {
        // Mode 0 takes the default colour instead of the stored constants; a greyscale node uses
        // only its first entry.
        colour[c] = node.params[0].mode == 0 ? kDefaultColour[node.colour ? c : 0] : lane(0, c);
      }
      // Every pixel holds the same quantised colour.
      uint16_t quantised[4];
      for (uint32_t c = 0; c < 4; ++c) quantised[c] = Quantise(colour[c], node.wide);
      const size_t pixels = size_t{w} * h;
      if (channels == 4) {
        for (size_t p = 0; p < pixels; ++p) std::memcpy(image + p * 4, quantised, sizeof quantised);
      } else {
        std::fill(image, image + pixels, quantised[0]);
      }
      return;
    }
    case NodeKernel::kMerge: {
      const InputView first = ViewOf(handle, node, 0), second = ViewOf(handle, node, 1);
      // Both inputs must have the node's size and depth, because stored values are moved without
      // conversion. Colour against greyscale does not matter here, since each channel gets its own
      // source and stride.
      if (first.sameSize && second.sameSize && first.wide == node.wide && second.wide == node.wide &&
          ValuesRoundTrip()) {
        // Same size and depth: the picked values are copied as stored.
        const uint16_t top = node.wide ? 65535 : 255;
        const size_t pixels = size_t{w} * h;
        const uint16_t* from[4];
        size_t stride[4];
        bool constant[4];
        for (uint32_t c = 0; c < channels; ++c) {
          // Bit 2 of the pick chooses the input and the low two bits the channel: 6 is channel 2
          // of the second input, 3 is channel 3 of the first.
          const uint8_t pick = node.channels[c];
          const InputView& source = (pick & 4) ? second : first;
          // A greyscale source has no stored alpha and reads as 1, so the channel is filled with
          // the largest value instead of being copied.
          constant[c] = !source.colour && (pick & 3) == 3;
          from[c] = source.pixels + (source.colour ? (pick & 3) : 0);
          stride[c] = source.colour ? 4 : 1;
        }
        for (uint32_t c = 0; c < channels; ++c) {
          uint16_t* out = image + c;
          if (constant[c]) {
            for (size_t p = 0; p < pixels; ++p) out[p * channels] = top;
          } else {
            const uint16_t* in = from[c];
            const size_t step = stride[c];
            for (size_t p = 0; p < pixels; ++p) out[p * channels] = in[p * step];
          }
        }
        return;
      }
      FillImage(node, image, [&](uint32_t x, uint32_t y, uint32_t c) {
        const uint8_t pick = node.channels[c];
        return (pick & 4) ? second.Read(x, y, pick & 3) : first.Read(x, y, pick & 3);
      });
      return;
    }
    case NodeKernel::kLevels: {
      const InputView in = ViewOf(handle, node, 0);
      float lo[4], hi[4], exponent[4], a[4], b[4];
      for (uint32_t c = 0; c < 4; ++c) {
        lo[c] = lane(0, c);
        hi[c] = lane(1, c);
        // The exponent and the output range have defaults for mode 0 (1, and 0 to 1), which leave
        // the remapped value as it is. The input range has none and is used as evaluated.
        exponent[c] = node.params[2].mode == 0 ? 1.0f : lane(2, c);
        a[c] = node.params[3].mode == 0 ? 0.0f : lane(3, c);
        b[c] = node.params[4].mode == 0 ? 1.0f : lane(4, c);
      }
      auto levels = [&](float value, uint32_t c) {
        // Equal limits would divide by zero, so they act as a threshold at lo. Limits in reverse
        // order invert the range: lo = 1, hi = 0 and the value 0.25 give -0.75 / -1 = 0.75.
        float t = hi[c] == lo[c] ? (value >= lo[c] ? 1.0f : 0.0f) : (value - lo[c]) / (hi[c] - lo[c]);
        t = Clamp01(t);
        // An exponent that is zero, negative or NaN leaves t unchanged. With lo = 0.2, hi = 0.6
        // and exponent 2, the value 0.5 becomes 0.75 and then 0.5625.
        if (exponent[c] > 0.0f && exponent[c] != 1.0f) t = std::pow(t, exponent[c]);
        return a[c] + (b[c] - a[c]) * t;
      };
      if (!in.wide) {
        // An 8-bit input has 256 values per channel: each channel's answer
        // for every value is computed once and looked up.
        uint16_t table[4][257];
        for (uint32_t c = 0; c < channels; ++c) {
          for (uint32_t q = 0; q < 256; ++q) table[c][q] = Quantise(levels(in.unit[q], c), node.wide);
          table[c][256] = Quantise(levels(1.0f, c), node.wide);  // a greyscale input's alpha
        }
        if (ReadsInPlace(in, node)) {
          const size_t count = size_t{w} * h * channels;
          if (channels == 4) {
            // The channels of a pixel lie side by side, so i & 3 is the channel and selects its
            // table.
            for (size_t i = 0; i < count; ++i) image[i] = table[i & 3][in.pixels[i]];
          } else {
            for (size_t i = 0; i < count; ++i) image[i] = table[0][in.pixels[i]];
          }
        } else {
          FillQuantised(node, image, [&](uint32_t x, uint32_t y, uint32_t c) {
            const uint16_t raw = RawRead(in, x, y, c);
            return table[c][!in.colour && (c & 3) == 3 ? 256 : raw];
          });
        }
        return;
      }
      FillImage(node, image, [&](uint32_t x, uint32_t y, uint32_t c) { return levels(in.Read(x, y, c), c); });
      return;
    }
    case NodeKernel::kBlend: {
      const InputView first = ViewOf(handle, node, 0), second = ViewOf(handle, node, 1);
      const StreamParam& opacityParam = node.params[0];
      const bool perPixel = opacityParam.mode == 4;
      // The parameter's dependency is an index into this node's own dependencies, not a node
      // index; ViewOf translates it.
      const InputView opacityView = perPixel ? ViewOf(handle, node, opacityParam.dependency) : InputView{};
      const float constant = Clamp01(opacityParam.mode == 0 ? 1.0f : values.lanes[0][0]);
      // The opacity image only needs the same size, since BlendInPlace handles both its greyscale
      // and its colour layout.
      const bool inPlace = ReadsInPlace(first, node) && ReadsInPlace(second, node) &&
                           (!perPixel || opacityView.sameSize);
      // One loop per mode, so that the formula is not chosen per value.
      auto blend = [&](auto mode) {
        if (inPlace) {
          const InputView* opacity = perPixel ? &opacityView : nullptr;
          channels == 4 ? BlendInPlace<decltype(mode)::value, 4>(node, image, first, second, opacity, constant)
                        : BlendInPlace<decltype(mode)::value, 1>(node, image, first, second, opacity, constant);
          return;
        }
        FillImage(node, image, [&](uint32_t x, uint32_t y, uint32_t c) {
          const float opacity = perPixel ? Clamp01(opacityView.Read(x, y, 0)) : constant;
          const float a = first.Read(x, y, c), b = second.Read(x, y, c);
          return b + (BlendFormula(decltype(mode)::value, a, b) - b) * opacity;
        });
      };
      switch (node.blendMode) {
        case 0: blend(std::integral_constant<uint32_t, 0>{}); break;
        case 1: blend(std::integral_constant<uint32_t, 1>{}); break;
        case 2: blend(std::integral_constant<uint32_t, 2>{}); break;
        case 3: blend(std::integral_constant<uint32_t, 3>{}); break;
        case 4: blend(std::integral_constant<uint32_t, 4>{}); break;
        case 5: blend(std::integral_constant<uint32_t, 5>{}); break;
        case 6: blend(std::integral_constant<uint32_t, 6>{}); break;
        default: blend(std::integral_constant<uint32_t, 7>{}); break;
      }
      return;
    }
    case NodeKernel::kPass: {
      const InputView in = ViewOf(handle, node, 0);
      // A plain copy needs the same size, channel count and depth. In other cases Read converts:
      // greyscale spreads to (g, g, g, 1), and a greyscale node takes the first channel of a
      // colour input.
      if (ReadsInPlace(in, node) && in.wide == node.wide && ValuesRoundTrip()) {
        std::memcpy(image, in.pixels, size_t{w} * h * channels * sizeof(uint16_t));
        return;
      }
      FillImage(node, image, [&](uint32_t x, uint32_t y, uint32_t c) { return in.Read(x, y, c); });
      return;
    }
    case NodeKernel::kPattern: {
      const uint32_t patternByte = PatternParamByte(node, values);
      const uint32_t opcode = node.opcode;
      const bool hasInput = !node.dependencies.empty();
      const InputView in = hasInput ? ViewOf(handle, node, 0) : InputView{};
      FillImage(node, image, [&](uint32_t x, uint32_t y, uint32_t c) {
        // The pattern depends only on position, channel, opcode and parameter byte, so equal nodes
        // give equal bytes. At x = 2, y = 1, channel 1, opcode 0 and parameter byte 62 the sum is
        // 10 + 3 + 67 + 62 = 142; larger sums wrap at 256.
        const uint32_t q = (x * 5 + y * 3 + opcode * 29u + c * 67 + patternByte) & 255;
        float v = static_cast<float>(q) / 255.0f;
        // Averaging with the input keeps the result within 0 to 1 and lets a change upstream show
        // in this node's pixels.
        if (hasInput) v = (v + in.Read(x, y, c)) * 0.5f;
        return v;
      });
      return;
    }
  }
}

// Bytes per pixel of an output code and whether it is a block format.
uint32_t OutputCode(uint32_t formatWord) {
  const uint32_t code = formatWord >> 4;
  switch (code) {
    case kPixelRgb8: case kPixelGrey8: case kPixelRgba16: case kPixelRgb16: case kPixelBlock1: case kPixelBlock5:
      return code;
    default:
      return kPixelRgba8;
  }
}

// The default stands for RGBA8. Block codes must not be asked here; LevelBytes deals with them
// first.
uint32_t PixelBytes(uint32_t code) {
  switch (code) {
    case kPixelRgb8: return 3;
    case kPixelGrey8: return 1;
    case kPixelRgba16: return 8;
    case kPixelRgb16: return 6;
    default: return 4;
  }
}

// A side stops at 1 while the other still shrinks: 8 x 2 goes 8 x 2, 4 x 1, 2 x 1, 1 x 1.
uint32_t LevelSide(uint32_t side, uint32_t level) { return std::max<uint32_t>(side >> level, 1); }

// Counts until both sides would shift to 0: for 8 x 2 the longer side gives 8, 4, 2, 1, so there
// are 4 levels.
uint32_t ChainLevels(uint32_t w, uint32_t h) {
  uint32_t levels = 1;
  while ((w >> levels) > 0 || (h >> levels) > 0) ++levels;
  return levels;
}

size_t LevelBytes(uint32_t code, uint32_t w, uint32_t h) {
  if (code == kPixelBlock1 || code == kPixelBlock5) {
    // Blocks cover 4 x 4 pixels and partial ones count in full: 10 x 6 needs 3 * 2 blocks, 48
    // bytes at 8 bytes each. Even a 1 x 1 level takes a whole block.
    return size_t{(w + 3) / 4} * ((h + 3) / 4) * (code == kPixelBlock1 ? 8 : 16);
  }
  return size_t{w} * h * PixelBytes(code);
}

// Fills level 0 of `out` in `code` (a block code gives RGBA bytes) from a
// node image.
void WriteLevelZero(const StreamNode& node, const uint16_t* image, uint32_t code, uint8_t* out) {
  const size_t pixels = size_t{node.width} * node.height;
  if (code == kPixelRgba8 && node.colour && !node.wide) {
    for (size_t i = 0; i < pixels * 4; ++i) out[i] = static_cast<uint8_t>(image[i]);
    return;
  }
  const bool wideOut = code == kPixelRgba16 || code == kPixelRgb16;
  const uint32_t outChannels = code == kPixelGrey8 ? 1 : (code == kPixelRgb8 || code == kPixelRgb16) ? 3 : 4;
  for (size_t i = 0; i < pixels; ++i) {
    for (uint32_t c = 0; c < outChannels; ++c) {
      uint32_t q;
      if (node.colour) {
        q = image[i * 4 + c];
      } else {
        // A greyscale node spreads its value over the colour channels and gets full alpha. In the
        // opposite case, a greyscale output of a colour node takes the first channel only.
        q = c == 3 ? (node.wide ? 65535u : 255u) : image[i];
      }
      if (wideOut) {
        // Multiplying by 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535 and 0
        // stays 0.
        const uint32_t wide = node.wide ? q : q * 257;
        out[(i * outChannels + c) * 2] = static_cast<uint8_t>(wide);
        out[(i * outChannels + c) * 2 + 1] = static_cast<uint8_t>(wide >> 8);
      } else {
        // Going down to 8 bits rounds to nearest instead of cutting off the low byte: 32768 gives
        // (8355840 + 32767) / 65535 = 128. The product fits 32 bits even for 65535.
        out[i * outChannels + c] = static_cast<uint8_t>(node.wide ? (q * 255 + 32767) / 65535 : q);
      }
    }
  }
}

// One box-filtered level from the level above: each pixel the rounded mean
// of the 2 x 2 (or 2 x 1) pixels it covers, per channel.
void Downsample(const uint8_t* from, uint32_t w, uint32_t h, uint32_t channels, bool wide, uint8_t* to) {
  // Sides are halved downwards, so an odd side leaves its last column or row unread: a width of 5
  // gives 2 pixels from columns 0 to 3. A side of 1 stays 1 and is covered by a single pixel.
  const uint32_t nw = std::max<uint32_t>(w / 2, 1), nh = std::max<uint32_t>(h / 2, 1);
  const uint32_t fx = w > 1 ? 2 : 1, fy = h > 1 ? 2 : 1;
  if (!wide && fx == 2 && fy == 2) {
    // The common case: 2 x 2 blocks of bytes.
    const size_t row = size_t{w} * channels;
    for (uint32_t y = 0; y < nh; ++y) {
      const uint8_t* top = from + size_t{2 * y} * row;
      const uint8_t* bottom = top + row;
      uint8_t* out = to + size_t{y} * nw * channels;
      for (uint32_t x = 0; x < nw; ++x) {
        for (uint32_t c = 0; c < channels; ++c) {
          const size_t left = size_t{2 * x} * channels + c, right = left + channels;
          out[size_t{x} * channels + c] =
              static_cast<uint8_t>((top[left] + top[right] + bottom[left] + bottom[right] + 2u) / 4u);
        }
      }
    }
    return;
  }
  auto read = [&](uint32_t x, uint32_t y, uint32_t c) -> uint32_t {
    const size_t at = (size_t{y} * w + x) * channels + c;
    return wide ? static_cast<uint32_t>(from[at * 2] | from[at * 2 + 1] << 8) : from[at];
  };
  for (uint32_t y = 0; y < nh; ++y) {
    for (uint32_t x = 0; x < nw; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t sum = 0;
        for (uint32_t dy = 0; dy < fy; ++dy) {
          for (uint32_t dx = 0; dx < fx; ++dx) sum += read(x * fx + dx, y * fy + dy, c);
        }
        const uint32_t count = fx * fy;
        // Half the count is added before dividing, so the mean rounds to nearest with halves going
        // up: 3 and 4 give (7 + 1) / 2 = 4. For four pixels this is the + 2 of the byte path
        // above, so both paths agree.
        const uint32_t mean = (sum + count / 2) / count;
        const size_t at = (size_t{y} * nw + x) * channels + c;
        if (wide) {
          to[at * 2] = static_cast<uint8_t>(mean);
          to[at * 2 + 1] = static_cast<uint8_t>(mean >> 8);
        } else {
          to[at] = static_cast<uint8_t>(mean);
        }
      }
    }
  }
}

// Builds one output from its node's cached image, which must still be there. The levels lie one
// after another in a single allocation, largest first. False means that memory ran out, and then
// the output keeps no pixels and stays unfinished.
bool BuildOutput(GeneratorHandle* handle, uint32_t outputIndex) {
  const StreamOutput& entry = handle->stream.outputs[outputIndex];
  const StreamNode& node = handle->stream.nodes[entry.node];
  const uint16_t* image = handle->cache[entry.node].image;
  GeneratorOutput& out = handle->outputs[outputIndex];
  Give(handle->context, out.pixels);
  out = GeneratorOutput{};
  out.uid = entry.uid;
  out.code = OutputCode(entry.formatWord);
  out.width = node.width;
  out.height = node.height;
  const uint32_t levels = ChainLevels(node.width, node.height);
  out.mipCount = levels;
  const bool blocks = out.code == kPixelBlock1 || out.code == kPixelBlock5;
  // A block format is built as RGBA8 first, so that each level is filtered from uncompressed
  // pixels and encoded only once, at the end.
  const uint32_t pictureCode = blocks ? kPixelRgba8 : out.code;
  size_t total = 0;
  for (uint32_t l = 0; l < levels; ++l) total += LevelBytes(out.code, LevelSide(out.width, l), LevelSide(out.height, l));
  size_t pictureTotal = 0;
  for (uint32_t l = 0; l < levels; ++l) {
    pictureTotal += LevelBytes(pictureCode, LevelSide(out.width, l), LevelSide(out.height, l));
  }
  out.pixels = static_cast<uint8_t*>(Take(handle->context, total));
  if (out.pixels == nullptr) return false;
  uint8_t* picture = out.pixels;
  if (blocks) {
    picture = static_cast<uint8_t*>(Take(handle->context, pictureTotal));
    if (picture == nullptr) {
      // The first allocation is given back here, so that a failed build does not leave
      // uninitialised pixels in the output.
      Give(handle->context, out.pixels);
      out.pixels = nullptr;
      return false;
    }
  }
  WriteLevelZero(node, image, pictureCode, picture);
  const uint32_t channels = pictureCode == kPixelGrey8 ? 1 : (pictureCode == kPixelRgb8 || pictureCode == kPixelRgb16) ? 3 : 4;
  const bool wide = pictureCode == kPixelRgba16 || pictureCode == kPixelRgb16;
  size_t at = 0;
  for (uint32_t l = 0; l + 1 < levels; ++l) {
    const uint32_t w = LevelSide(out.width, l), h = LevelSide(out.height, l);
    const size_t bytes = LevelBytes(pictureCode, w, h);
    // Each level is made from the one just before it and written directly behind it, so source and
    // target do not overlap.
    Downsample(picture + at, w, h, channels, wide, picture + at + bytes);
    at += bytes;
  }
  if (blocks) {
    size_t from = 0, to = 0;
    for (uint32_t l = 0; l < levels; ++l) {
      const uint32_t w = LevelSide(out.width, l), h = LevelSide(out.height, l);
      EncodeDXTImage(static_cast<int32_t>(w), static_cast<int32_t>(h), picture + from, out.pixels + to,
                     out.code == kPixelBlock5, kDxtQualityNormal);
      // The two offsets advance at different rates, since the same level takes fewer bytes in
      // blocks than in RGBA8.
      from += LevelBytes(kPixelRgba8, w, h);
      to += LevelBytes(out.code, w, h);
    }
    Give(handle->context, picture);
  }
  // Set last, because describing and grabbing an output both rely on it as proof of complete
  // pixels.
  out.finished = true;
  return true;
}

}  // namespace

GeneratorStatus GeneratorContextCreate(GeneratorContext** out, uintptr_t userData) {
  if (out == nullptr) return kGeneratorBadArgument;
  *out = new GeneratorContext;
  (*out)->userData = userData;
  return kGeneratorOk;
}

// Only the listed slots are accepted, which also keeps the index inside the array. A null function
// is allowed and clears the slot; without an allocate or free callback the C library's functions
// are used.
GeneratorStatus GeneratorContextSetCallback(GeneratorContext* context, int32_t slot, GeneratorCallback function) {
  if (context == nullptr) return kGeneratorBadArgument;
  switch (slot) {
    case kSlotOutputFinished: case kSlotBudgetExceeded: case kSlotAllocate: case kSlotFree: case kSlotImageWanted:
    case kSlotIgnored:
      context->slots[slot] = function;
      return kGeneratorOk;
    default:
      return kGeneratorBadSlot;
  }
}

// Handles made from this context still use its callbacks to give memory back, so they have to be
// released before it.
GeneratorStatus GeneratorContextRelease(GeneratorContext* context) {
  if (context == nullptr) return kGeneratorBadArgument;
  delete context;
  return kGeneratorOk;
}

GeneratorStatus GeneratorHandleCreate(GeneratorHandle** out, GeneratorContext* context, const void* data,
                                      uint32_t size, uint32_t /*reserved*/) {
  if (out == nullptr || context == nullptr || data == nullptr) return kGeneratorBadArgument;
  *out = nullptr;
  auto handle = std::make_unique<GeneratorHandle>();
  // On refusal the reason stays in the context, because there is no handle to hold it, and the
  // unique_ptr frees the half-made one. The size cap in force now is the one this stream is held
  // to.
  if (!ReadLinkedStream(static_cast<const uint8_t*>(data), size, handle->stream, context->refusal,
                        context->maxSideLog2)) {
    return kGeneratorStreamRefused;
  }
  context->refusal.clear();
  handle->context = context;
  handle->space.assign(handle->stream.spaceSize, 0);
  handle->results.reserve(kMaxValueStackDepth);
  const size_t inputs = handle->stream.inputs.size();
  handle->inputWords.assign(inputs * 4, 0);
  handle->inputSet.assign(inputs, 0);
  handle->imageVersion.assign(inputs, 0);
  handle->hints.assign(inputs, 0);
  const size_t nodes = handle->stream.nodes.size();
  handle->cache.assign(nodes, NodeCache{});
  handle->needed.assign(nodes, 0);
  handle->values.assign(nodes, NodeValues{});
  handle->outputs.assign(handle->stream.outputs.size(), GeneratorOutput{});
  // An output is queued at most once, so this room is enough and later queueing does not
  // reallocate.
  handle->queued.reserve(handle->stream.outputs.size());
  *out = handle.release();
  return kGeneratorOk;
}

GeneratorStatus GeneratorHandleRelease(GeneratorHandle* handle) {
  if (handle == nullptr) return kGeneratorBadArgument;
  // The struct has no destructor that returns image memory, so outputs and node images must go
  // back through Give before the delete.
  ReleaseOutputs(handle);
  for (NodeCache& cache : handle->cache) DropNode(handle, cache);
  delete handle;
  return kGeneratorOk;
}

GeneratorStatus GeneratorHandleGetInputUid(GeneratorHandle* handle, uint32_t index, uint32_t* uid) {
  if (handle == nullptr || uid == nullptr) return kGeneratorBadArgument;
  if (index >= handle->stream.inputs.size()) return kGeneratorNoSuchInput;
  *uid = handle->stream.inputs[index].uid;
  return kGeneratorOk;
}

// Stores the value for later: the next run copies it into the value space. For the numeric kinds
// 16 bytes are read from value even if the input has fewer components, so the caller must provide
// that many.
GeneratorStatus GeneratorHandleSetInput(GeneratorHandle* handle, uint32_t flags, uint32_t index, uint32_t kind,
                                        const void* value, uint32_t /*reserved*/) {
  if (handle == nullptr) return kGeneratorBadArgument;
  if (index >= handle->stream.inputs.size()) return kGeneratorNoSuchInput;
  if (flags == kSetInputCachingHint) {
    // A caching hint carries no value and is only counted; it does not touch the input's words.
    if (value != nullptr) return kGeneratorBadArgument;
    ++handle->hints[index];
    return kGeneratorOk;
  }
  if (flags != kSetInputValue || value == nullptr) return kGeneratorBadArgument;
  uint32_t* words = &handle->inputWords[size_t{index} * 4];
  if (kind <= 3) {
    const float* floats = static_cast<const float*>(value);
    for (uint32_t k = 0; k < 4; ++k) words[k] = AsWord(floats[k]);
  } else if (kind == 4 || (kind >= 8 && kind <= 10)) {
    std::memcpy(words, value, 16);
  } else if (kind == 5) {
    // The pointer must not be null but is not read. The pixels are fetched later through the image
    // callback, and inputSet stays as it was.
    ++handle->imageVersion[index];  // asked again when a node next needs it
    return kGeneratorOk;
  } else {
    return kGeneratorBadArgument;
  }
  handle->inputSet[index] = 1;
  return kGeneratorOk;
}

GeneratorStatus GeneratorHandleQueueOutputs(GeneratorHandle* handle, uint32_t flags, const uint32_t* uids,
                                            uint32_t count, uint32_t /*reserved*/) {
  // Both flags do the same here: neither empties the queue, so outputs add up until a flush.
  if (handle == nullptr || (flags != kQueueFirst && flags != kQueueMore) || (uids == nullptr && count != 0)) {
    return kGeneratorBadArgument;
  }
  const auto& outputs = handle->stream.outputs;
  // Every uid is checked before any is queued.
  for (uint32_t i = 0; i < count; ++i) {
    if (std::none_of(outputs.begin(), outputs.end(), [&](const StreamOutput& o) { return o.uid == uids[i]; })) {
      return kGeneratorNoSuchOutput;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t o = 0; o < outputs.size(); ++o) {
      if (outputs[o].uid == uids[i]) {
        // An output already queued is skipped, so it is built once per run. Queue order is also
        // the order in which the outputs are finished.
        if (std::find(handle->queued.begin(), handle->queued.end(), o) == handle->queued.end()) {
          handle->queued.push_back(o);
        }
        break;
      }
    }
  }
  return kGeneratorOk;
}

// Brings the queued outputs up to date. The queue is left as it is, so another run builds the same
// outputs again from cached nodes where nothing changed. After running out of memory or over the
// pixel cap, nodes already computed stay cached and valid.
GeneratorStatus GeneratorHandleRun(GeneratorHandle* handle, uint32_t /*reserved*/) {
  if (handle == nullptr) return kGeneratorBadArgument;
  GeneratorContext* context = handle->context;
  LinkedStream& stream = handle->stream;
  handle->computed = 0;
  // Comes before the check for an empty queue, so any run ends the life of outputs that were not
  // grabbed.
  ReleaseOutputs(handle);
  TrimToBudget(handle);
  if (handle->queued.empty()) return kGeneratorOk;
  // The defaults have to be in the value space before the inputs are copied, or they would
  // overwrite values the caller has set.
  if (!handle->defaultsRun) {
    uint32_t seed = 0;
    if (stream.defaults.size != 0) {
      RunCheckedValueProgram(stream.bytes + stream.defaults.offset, stream.defaults.size, handle->space.data(), seed,
                             handle->results);
    }
    handle->defaultsRun = true;
  }
  for (size_t i = 0; i < stream.inputs.size(); ++i) {
    if (!handle->inputSet[i]) continue;
    const StreamInput& input = stream.inputs[i];
    // Only as many of the four stored words are copied as the input has components, so
    // neighbouring slots of the space are not overwritten.
    for (uint32_t k = 0; k < input.components; ++k) handle->space[input.valueIndex + k] = handle->inputWords[i * 4 + k];
  }
  std::fill(handle->needed.begin(), handle->needed.end(), 0);
  for (uint32_t o : handle->queued) handle->needed[stream.outputs[o].node] = 1;
  // One downward pass is enough because inputs always have lower indices: if node 7 reads 4 and 4
  // reads 1, node 4 is marked before the loop reaches it and then marks 1.
  for (size_t i = stream.nodes.size(); i-- > 0;) {
    if (!handle->needed[i]) continue;
    for (uint32_t dep : stream.nodes[i].dependencies) handle->needed[dep] = 1;
  }
  auto budgetExceeded = reinterpret_cast<BudgetExceededCallback>(context->slots[kSlotBudgetExceeded]);
  uint64_t pixels = 0;
  for (uint32_t i = 0; i < stream.nodes.size(); ++i) {
    if (!handle->needed[i]) continue;
    const StreamNode& node = stream.nodes[i];
    NodeValues& values = handle->values[i];
    EvaluateParams(handle, node, values);
    // The signature covers what a node's pixels depend on: opcode, evaluated parameters, the
    // versions of the images read and, for an image input, its announcement count. Versions stand
    // in for pixel contents, so a recomputed input makes its readers run again even if its pixels
    // came out the same.
    uint64_t signature = 0xCBF29CE484222325ull;
    signature = Mix(signature, node.opcode);
    for (uint32_t p = 0; p < values.count; ++p) {
      for (uint32_t k = 0; k < 4; ++k) signature = Mix(signature, AsWord(values.lanes[p][k]));
    }
    for (uint32_t dep : node.dependencies) signature = Mix(signature, handle->cache[dep].version);
    if (node.kernel == NodeKernel::kBitmapInput) signature = Mix(signature, handle->imageVersion[node.imageInput]);
    NodeCache& cache = handle->cache[i];
    // Parameters are evaluated even for a node that is then skipped, since the signature cannot be
    // known without them.
    if (cache.image != nullptr && cache.signature == signature) continue;
    // Only nodes that are really computed count towards the cap, and the check comes before any
    // memory is taken for the node.
    pixels += uint64_t{node.width} * node.height;
    if (pixels > context->maxRunPixels) return kGeneratorOutOfMemory;
    const size_t bytes = size_t{node.width} * node.height * (node.colour ? 4 : 1) * sizeof(uint16_t);
    // A node's size is fixed by the stream, so an existing buffer fits and is written again in
    // place.
    if (cache.image == nullptr) {
      cache.image = static_cast<uint16_t*>(Take(context, bytes));
      if (cache.image == nullptr) return kGeneratorOutOfMemory;
      cache.bytes = bytes;
      handle->cachedBytes += bytes;
      // Going over the budget is only reported here. Nothing is dropped yet, because later nodes
      // and the output builds may still read these images.
      if (handle->budget != 0 && handle->cachedBytes > handle->budget && budgetExceeded != nullptr) {
        budgetExceeded(context->userData, 0);
      }
    }
    RunKernel(handle, i, values, cache.image);
    // Signed only after the kernel has written the image, so an entry with a matching signature
    // holds complete pixels.
    cache.signature = signature;
    cache.version = ++handle->versions;
    ++handle->computed;
  }
  auto finished = reinterpret_cast<OutputFinishedCallback>(context->slots[kSlotOutputFinished]);
  for (uint32_t o : handle->queued) {
    if (!BuildOutput(handle, o)) return kGeneratorOutOfMemory;
    // The output is already finished here, so the callback may grab it at once. The loop walks the
    // queue itself, so the callback must leave the queue alone.
    if (finished != nullptr) finished(handle, &handle->outputs[o], context->userData);
  }
  // From here on no image is being read, so the cache can be cut back to the budget.
  TrimToBudget(handle);
  return kGeneratorOk;
}

// Empties the queue and releases outputs not yet grabbed, but keeps the node images, so queueing
// the same outputs again costs little.
GeneratorStatus GeneratorHandleFlush(GeneratorHandle* handle) {
  if (handle == nullptr) return kGeneratorBadArgument;
  handle->queued.clear();
  ReleaseOutputs(handle);
  return kGeneratorOk;
}

GeneratorStatus GeneratorHandleSetOptions(GeneratorHandle* handle, uint32_t /*reserved*/,
                                          const EngineProcessOptions* options, uint32_t /*reserved2*/,
                                          uint32_t /*reserved3*/) {
  if (handle == nullptr || options == nullptr) return kGeneratorBadArgument;
  handle->options = *options;
  // The budget sits at a byte offset inside the options and is copied bytewise, so its alignment
  // does not matter. It takes effect at the next trim, when a run starts or ends.
  std::memcpy(&handle->budget, options->bytes + kOptionsBudgetAt, 4);
  return kGeneratorOk;
}

GeneratorStatus GeneratorOutputGetDesc(GeneratorHandle* handle, GeneratorOutput* output, EngineOutputDesc* desc) {
  if (handle == nullptr || output == nullptr || desc == nullptr) return kGeneratorBadArgument;
  const GeneratorOutput* first = handle->outputs.data();
  // The pointer must lie in this handle's own output table. A grabbed output still passes, as
  // grabbing clears only its pixels.
  if (output < first || output >= first + handle->outputs.size() || !output->finished) return kGeneratorNoSuchOutput;
  *desc = EngineOutputDesc{output->uid, output->width, output->height, output->code, output->mipCount};
  return kGeneratorOk;
}

GeneratorStatus GeneratorOutputGrab(GeneratorHandle* handle, uint32_t flags, uint32_t uid, uint32_t one,
                                    EngineOutputImage* image) {
  if (handle == nullptr || image == nullptr || flags != 2 || one != 1) return kGeneratorBadArgument;
  for (GeneratorOutput& out : handle->outputs) {
    if (out.uid != uid || !out.finished) continue;
    // The output stays marked as finished after a grab, so a second attempt gets this answer
    // instead of an unknown output.
    if (out.pixels == nullptr) return kGeneratorNotFinished;  // grabbed already
    *image = EngineOutputImage{};
    image->pixels = out.pixels;
    image->width = static_cast<uint16_t>(out.width);
    image->height = static_cast<uint16_t>(out.height);
    // The pixels still hold the whole mip chain; GeneratorOutputGetDesc gives the number of
    // levels.
    image->mipCount = 0;
    // Ownership passes to the caller here: with the pointer cleared, neither the next run nor the
    // handle's release gives this memory back.
    out.pixels = nullptr;
    return kGeneratorOk;
  }
  return kGeneratorNoSuchOutput;
}

// Counts the nodes computed by the latest run; 0 after a run with queued outputs means that every
// needed image came from the cache or that the run stopped before its first kernel.
uint32_t StandInNodesComputed(const GeneratorHandle* handle) { return handle ? handle->computed : 0; }
uint64_t StandInCachedBytes(const GeneratorHandle* handle) { return handle ? handle->cachedBytes : 0; }
uint32_t StandInCachingHints(const GeneratorHandle* handle, uint32_t index) {
  return handle && index < handle->hints.size() ? handle->hints[index] : 0;
}
// The caps can be lowered but not raised above the built-in limits. The side cap applies to
// handles created afterwards, the pixel cap to each later run of existing handles too.
void StandInSetSizeCaps(GeneratorContext* context, uint32_t maxSideLog2, uint64_t maxRunPixels) {
  if (context == nullptr) return;
  context->maxSideLog2 = std::min(maxSideLog2, kMaxNodeSideLog2);
  context->maxRunPixels = std::min(maxRunPixels, kMaxRunPixels);
}

// The text belongs to the latest refused creation and is emptied by the next successful one. The
// reference points into the context, so copy the text if it has to outlive either.
const std::string& StandInRefusalReason(const GeneratorContext* context) {
  static const std::string none;
  return context ? context->refusal : none;
}

}  // namespace orrery::generator
