// The stand-in's pictures against per-pixel reference loops written from
// docs/procedural-generator.md: uniform colours, blends, channel merges,
// range remaps, bitmaps, the composed output's level node and the pattern
// of a node kind whose picture is ours, on non-square sizes, greyscale and
// colour, 8 and 16 bits, with every mip level checked.
#include <gtest/gtest.h>

#include "procedural/generator/GeneratorTestSupport.h"
#include "texture/DxtCodec.h"

namespace orrery::generator::test::stand_in_kernel_tests {
namespace {

constexpr uint32_t kDepth16 = 1u << 20;
constexpr float kDefaultGrey = 0.5f;  // the documented default colour: (0.5, 0.5, 0.5, 1)

// Runs output 100 of a one-graph package and checks its whole chain against
// the reference node image.
void ExpectOutput(const content::PackageDescription& description, const RefImage& want, uint32_t uid = 100,
                  Session* shared = nullptr) {
  Session own;
  Session& s = shared ? *shared : own;
  if (!shared && !s.Create(LinkPackage(description))) return;
  ASSERT_TRUE(s.Run({uid}));
  ASSERT_EQ(s.grabbed.count(uid), 1u);
  const Grabbed& g = s.grabbed[uid];
  EXPECT_EQ(g.desc.code, kPixelRgba8);
  EXPECT_EQ(g.image.width, want.w);
  EXPECT_EQ(g.image.height, want.h);
  EXPECT_EQ(g.image.mipCount, 0);
  EXPECT_EQ(g.desc.mipCount, FullChain(want.w, want.h));
  const std::vector<uint8_t> reference = Joined(RefChain(RefRgba8(want), want.w, want.h));
  EXPECT_EQ(g.bytes, reference) << FirstDifference(g.bytes, reference);
}

struct Shape {
  const char* name;
  uint32_t log2W, log2H;
  bool colour, wide;
};
const Shape kShapes[] = {
    {"Grey8Wide", 3, 1, false, false},   {"Grey16Tall", 1, 3, false, true},
    {"Colour8Wide", 4, 2, true, false},  {"Colour16Tall", 2, 3, true, true},
};

class Kernel : public ::testing::TestWithParam<Shape> {
 protected:
  uint32_t W() const { return 1u << GetParam().log2W; }
  uint32_t H() const { return 1u << GetParam().log2H; }
  uint32_t Op(uint32_t grey) const { return grey | (GetParam().colour ? 1 : 0); }
  uint32_t Header(uint32_t greyOpcode, uint32_t bits = 0) const {
    return NodeHeaderWord(Op(greyOpcode), GetParam().log2W, GetParam().log2H,
                          bits | (GetParam().wide ? kDepth16 : 0));
  }
  uint32_t Lanes() const { return GetParam().colour ? 4 : 1; }
  // A uniform-colour record with constant colour `v`.
  std::vector<uint32_t> Uniform(const float (&v)[4]) const {
    std::vector<uint32_t> record{Header(12, 1u << 24)};
    for (uint32_t k = 0; k < Lanes(); ++k) record.push_back(Bits(v[k]));
    return record;
  }
  RefImage RefUniform(const float (&v)[4]) const {
    return RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t, uint32_t, uint32_t c) { return v[c]; });
  }
};

TEST_P(Kernel, UniformColourConstant) {
  const float v[4] = {0.2f, 0.6f, 0.9f, 0.7f};
  ExpectOutput(OneGraph({Uniform(v)}, {0}), RefUniform(v));
}

TEST_P(Kernel, UniformColourWithoutColourTakesTheDefault) {
  const float grey[4] = {kDefaultGrey, kDefaultGrey, kDefaultGrey, 1.0f};
  ExpectOutput(OneGraph({{Header(12)}}, {0}), RefUniform(grey));
  // An opcode the node table does not have is written as a uniform colour
  // with only the common group.
  ExpectOutput(OneGraph({{Header(34)}}, {0}), RefUniform(grey));
}

TEST_P(Kernel, UniformColourFromAProgramReadingAColourInput) {
  content::PackageDataWriter data;
  content::ValueGraphDescription graph;
  content::ValueGraphNodeDescription read;
  read.op = 2;
  read.type = GetParam().colour ? 7 : 4;
  read.value[0] = 300;
  graph.nodes.push_back(read);
  uint32_t at = 0;
  std::string error;
  ASSERT_TRUE(data.ValueGraph(graph, at, error)) << error;
  const float defaults[4] = {0.1f, 0.3f, 0.5f, 0.8f};
  std::vector<uint32_t> defaultWords;
  for (float d : defaults) defaultWords.push_back(Bits(d));
  const auto description =
      OneGraph({{Header(12, 2u << 24), at}}, {0}, {{3, 300}}, defaultWords, data.bytes);
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(description)));
  ExpectOutput(description, RefUniform(defaults), 100, &s);
  const float set[4] = {0.9f, 0.05f, 0.45f, 0.25f};
  s.SetFloats(300, set[0], set[1], set[2], set[3]);
  ExpectOutput(description, RefUniform(set), 100, &s);
}

// Blend: the first input over the second by an opacity, in each of the eight
// modes, the opacity a constant, a program of a float input, or the grey of a
// third node.
float RefBlend(uint32_t mode, float a, float b) {
  switch (mode) {
    case 0: return a;
    case 1: return std::min(a + b, 1.0f);
    case 2: return std::max(b - a, 0.0f);
    case 3: return a * b;
    case 4: return 1.0f - (1.0f - a) * (1.0f - b);
    case 5: return std::min(a, b);
    case 6: return std::max(a, b);
    default: return std::fabs(a - b);
  }
}

TEST_P(Kernel, BlendInEveryModeByAConstantOpacity) {
  const float fg[4] = {0.8f, 0.3f, 0.55f, 0.9f}, bg[4] = {0.4f, 0.7f, 0.1f, 0.5f};
  for (uint32_t mode = 0; mode < 9; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const float opacity = 0.625f;
    const uint32_t x = mode | 1u << 4;  // opacity mode 1
    const auto description = OneGraph({Uniform(fg), Uniform(bg), {Header(2), x, 0, 1, Bits(opacity)}}, {2});
    const RefImage a = RefUniform(fg), b = RefUniform(bg);
    ExpectOutput(description, RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t px, uint32_t py,
                                                                                        uint32_t c) {
      const float va = RefSample(a, W(), H(), px, py, c), vb = RefSample(b, W(), H(), px, py, c);
      return vb + (RefBlend(std::min(mode, 7u), va, vb) - vb) * opacity;
    }));
  }
}

TEST_P(Kernel, BlendOpacityFromAProgramOfAFloatInput) {
  content::PackageDataWriter data;
  content::ValueGraphDescription graph;
  content::ValueGraphNodeDescription read, half, times;
  read.op = 2;
  read.type = 4;
  read.value[0] = 301;
  half.op = 0;
  half.type = 4;
  half.value[0] = Bits(0.5f);
  times.op = 20;
  times.type = 4;
  times.operands = {0, 1};
  graph.nodes = {read, half, times};
  uint32_t at = 0;
  std::string error;
  ASSERT_TRUE(data.ValueGraph(graph, at, error)) << error;
  const float fg[4] = {0.9f, 0.2f, 0.6f, 1.0f}, bg[4] = {0.1f, 0.5f, 0.3f, 0.2f};
  const uint32_t x = 3 | 2u << 4;  // multiply, opacity mode 2
  const auto description =
      OneGraph({Uniform(fg), Uniform(bg), {Header(2), x, 0, 1, at}}, {2}, {{0, 301}}, {Bits(0.75f)}, data.bytes);
  Session s;
  ASSERT_TRUE(s.Create(LinkPackage(description)));
  const RefImage a = RefUniform(fg), b = RefUniform(bg);
  for (float amount : {0.75f, 1.5f, 0.2f}) {
    SCOPED_TRACE(amount);
    if (amount != 0.75f) s.SetFloats(301, amount);
    const float opacity = std::min(amount * 0.5f, 1.0f);
    ExpectOutput(description, RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t px, uint32_t py,
                                                                                        uint32_t c) {
      const float va = RefSample(a, W(), H(), px, py, c), vb = RefSample(b, W(), H(), px, py, c);
      return vb + (va * vb - vb) * opacity;
    }), 100, &s);
  }
}

TEST_P(Kernel, BlendOpacityFromTheGreyOfANode) {
  const float fg[4] = {0.9f, 0.2f, 0.6f, 1.0f}, bg[4] = {0.1f, 0.5f, 0.3f, 0.2f};
  // The opacity node: a bitmap of varying grey at the blend's own depth and size.
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < W() * H(); ++i) pixels.push_back(static_cast<uint8_t>(i * 37 % 256));
  content::PackageDataWriter data;
  data.Words({0});  // offset 0 means no bitmap
  const uint32_t at = data.Bytes(pixels);
  const uint32_t bitmap = NodeHeaderWord(32, GetParam().log2W, GetParam().log2H, 1u << 24 | (GetParam().wide ? kDepth16 : 0));
  const uint32_t x = 6 | 3u << 4;  // lighten, opacity from a node
  const auto description =
      OneGraph({Uniform(fg), Uniform(bg), {bitmap, at}, {Header(2), x, 0, 1, 2}}, {3}, {}, {}, data.bytes);
  const RefImage a = RefUniform(fg), b = RefUniform(bg);
  // Source format 1 (grey 8-bit) as a greyscale node: the bytes, or each byte
  // twice at 16 bits.
  const RefImage o = RefNode(W(), H(), false, GetParam().wide, [&](uint32_t px, uint32_t py, uint32_t) {
    return pixels[py * W() + px] / 255.0f;
  });
  ExpectOutput(description, RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t px, uint32_t py,
                                                                                      uint32_t c) {
    const float va = RefSample(a, W(), H(), px, py, c), vb = RefSample(b, W(), H(), px, py, c);
    const float opacity = RefSample(o, W(), H(), px, py, 0);
    return vb + (std::max(va, vb) - vb) * opacity;
  }));
}

TEST_P(Kernel, LevelsMapTheInputRangeOntoTheOutputRange) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < W() * H(); ++i) pixels.push_back(static_cast<uint8_t>(i * 53 % 256));
  content::PackageDataWriter data;
  data.Words({0});  // offset 0 means no bitmap
  const uint32_t at = data.Bytes(pixels);
  const uint32_t bitmap = NodeHeaderWord(32, GetParam().log2W, GetParam().log2H, 1u << 24 | (GetParam().wide ? kDepth16 : 0));
  const float lo[4] = {0.2f, 0.1f, 0.0f, 0.3f}, hi[4] = {0.8f, 0.5f, 1.0f, 0.3f};
  const float a[4] = {0.1f, 0.0f, 0.9f, 0.2f}, b[4] = {0.9f, 1.0f, 0.1f, 0.6f};
  // x: low, high, out-low and out-high constants (modes 1); no exponent.
  const uint32_t x = 1 | 1u << 2 | 1u << 6 | 1u << 8;
  std::vector<uint32_t> levels{Header(30), x, 0};
  for (const float* v : {lo, hi, a, b}) {
    for (uint32_t k = 0; k < Lanes(); ++k) levels.push_back(Bits(v[k]));
  }
  const auto description = OneGraph({{bitmap, at}, levels}, {1}, {}, {}, data.bytes);
  const RefImage in = RefNode(W(), H(), false, GetParam().wide, [&](uint32_t px, uint32_t py, uint32_t) {
    return pixels[py * W() + px] / 255.0f;
  });
  ExpectOutput(description, RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t px, uint32_t py,
                                                                                      uint32_t c) {
    const uint32_t k = GetParam().colour ? c : 0;
    const float v = RefSample(in, W(), H(), px, py, c);
    float t = hi[k] == lo[k] ? (v >= lo[k] ? 1.0f : 0.0f) : (v - lo[k]) / (hi[k] - lo[k]);
    t = std::clamp(t, 0.0f, 1.0f);
    return a[k] + (b[k] - a[k]) * t;
  }));
}

// Bitmaps in every converted source form: the reference converts the source
// as the linker's table says and reads the result as the node's pixels.
TEST_P(Kernel, BitmapsInEverySourceForm) {
  const uint32_t n = W() * H();
  for (uint32_t form : {1u, 2u, 3u, 5u, 6u, 7u}) {
    SCOPED_TRACE("source form " + std::to_string(form));
    const uint32_t channels = form == 1 || form == 5 ? 1 : form == 2 || form == 6 ? 3 : 4;
    const bool source16 = form >= 5;
    std::vector<uint8_t> source;
    std::vector<uint32_t> values;  // per pixel and channel
    for (uint32_t i = 0; i < n * channels; ++i) {
      const uint32_t v = source16 ? (i * 7919u) % 65536 : (i * 97u) % 256;
      values.push_back(v);
      source.push_back(static_cast<uint8_t>(v));
      if (source16) source.push_back(static_cast<uint8_t>(v >> 8));
    }
    // What the node holds per pixel: the conversion table of the re-encoding.
    const bool colour = GetParam().colour, wide = GetParam().wide;
    bool converts = true;
    std::vector<uint32_t> node;  // per pixel and channel, the node's quantised values
    for (uint32_t i = 0; i < n; ++i) {
      auto v = [&](uint32_t c) { return values[i * channels + c]; };
      if (!colour && !wide) {
        // The source bytes as they are, one per pixel.
        node.push_back(source[i]);
      } else if (colour && !wide) {
        if (form == 1) node.insert(node.end(), {v(0), v(0), v(0), 255});
        else if (form == 2) node.insert(node.end(), {v(0), v(1), v(2), 255});
        else if (form == 3) node.insert(node.end(), {v(0), v(1), v(2), v(3)});
        else converts = false;
      } else if (!colour) {
        if (form == 1) node.push_back(v(0) * 257);
        else if (form == 5) node.push_back(v(0));
        else converts = false;
      } else {
        if (form == 1) node.insert(node.end(), {v(0) * 257, v(0) * 257, v(0) * 257, 65535});
        else if (form == 2) node.insert(node.end(), {v(0) * 257, v(1) * 257, v(2) * 257, 65535});
        else if (form == 3) node.insert(node.end(), {v(0) * 257, v(1) * 257, v(2) * 257, v(3) * 257});
        else if (form == 5) node.insert(node.end(), {v(0), v(0), v(0), 65535});
        else if (form == 6) node.insert(node.end(), {v(0), v(1), v(2), 65535});
        else node.insert(node.end(), {v(0), v(1), v(2), v(3)});
      }
    }
    content::PackageDataWriter data;
    data.Words({0});
    const uint32_t at = data.Bytes(source);
    const auto description = OneGraph({{Header(32, form << 24), at}}, {0}, {}, {}, data.bytes);
    RefImage want;
    want.w = W();
    want.h = H();
    want.colour = colour;
    want.wide = wide;
    if (converts) {
      for (uint32_t q : node) want.q.push_back(static_cast<uint16_t>(q));
    } else {
      want.q.assign(size_t{n} * want.Channels(), 0);  // an empty pixel block: no bitmap
    }
    ExpectOutput(description, want);
  }
}

TEST_P(Kernel, BitmapOfAnImageInputAsksForTheNodesSizeAndCode) {
  const bool colour = GetParam().colour, wide = GetParam().wide;
  const uint32_t code = wide ? kPixelRgba16 : colour ? kPixelRgba8 : kPixelGrey8;
  const auto description = OneGraph({{Header(32), 400}}, {0}, {{5, 400}});
  const uint32_t channels = code == kPixelGrey8 ? 1 : 4, bytesPer = wide ? 2 : 1;
  std::vector<uint8_t> pixels(size_t{W()} * H() * channels * bytesPer);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + 7);
  struct Case {
    const char* name;
    int dw, dh, dcode;
    bool answered;
  };
  for (const Case& c : {Case{"AsAsked", 0, 0, 0, true}, Case{"OtherWidth", 1, 0, 0, false},
                        Case{"OtherHeight", 0, -1, 0, false}, Case{"OtherCode", 0, 0, 8, false},
                        Case{"NoPixels", 0, 0, 0, false}}) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.Create(LinkPackage(description)));
    s.answer = [&](uint32_t, EngineImageDesc& d) {
      d.pixels = std::string(c.name) == "NoPixels" ? nullptr : pixels.data();
      d.width = static_cast<uint16_t>(d.requestedWidth + c.dw);
      d.height = static_cast<uint16_t>(d.requestedHeight + c.dh);
      d.code = static_cast<uint8_t>(d.requestedCode + c.dcode);
    };
    RefImage want;
    want.w = W();
    want.h = H();
    want.colour = colour;
    want.wide = wide;
    for (uint32_t i = 0; i < W() * H(); ++i) {
      for (uint32_t ch = 0; ch < want.Channels(); ++ch) {
        const size_t at = (size_t{i} * channels + ch) * bytesPer;
        want.q.push_back(!c.answered ? 0 : wide ? static_cast<uint16_t>(pixels[at] | pixels[at + 1] << 8) : pixels[at]);
      }
    }
    ExpectOutput(description, want, 100, &s);
    ASSERT_EQ(s.imageRequests.size(), 1u);
    EXPECT_EQ(s.imageRequests[0].first, 0u);
    EXPECT_EQ(s.imageRequests[0].second.requestedWidth, W());
    EXPECT_EQ(s.imageRequests[0].second.requestedHeight, H());
    EXPECT_EQ(s.imageRequests[0].second.requestedCode, code);
    // Unchanged, the image is not asked for again; a new image value is.
    ExpectOutput(description, want, 100, &s);
    EXPECT_EQ(s.imageRequests.size(), 1u);
    EngineImageDesc desc{};
    ASSERT_EQ(GeneratorHandleSetInput(s.handle, 0, 0, 5, &desc, 0), 0);
    ExpectOutput(description, want, 100, &s);
    EXPECT_EQ(s.imageRequests.size(), 2u);
  }
}

// The node kinds whose picture is ours: the documented pattern of opcode,
// parameter values, input pixels and coordinates.
TEST_P(Kernel, PatternOfANodeKindWithoutAPictureOfItsOwn) {
  const float fill[4] = {0.3f, 0.6f, 0.2f, 0.9f};
  const float p1 = 0.4f, p2 = 0.125f;
  // Opcode 20/21 with two constant parameters (Common+ mode 1, F32 mode 1).
  const auto description = OneGraph({Uniform(fill), {Header(20, 1u << 26 | 1u << 28), 0, Bits(p1), Bits(p2)}}, {1});
  const RefImage in = RefUniform(fill);
  const uint32_t opcode = Op(20);
  const uint32_t paramByte = static_cast<uint32_t>(static_cast<int64_t>(std::floor((p1 + p2) * 255.0f))) & 255;
  ExpectOutput(description, RefNode(W(), H(), GetParam().colour, GetParam().wide, [&](uint32_t x, uint32_t y,
                                                                                      uint32_t c) {
    const uint32_t q = (x * 5 + y * 3 + opcode * 29 + c * 67 + paramByte) & 255;
    return (q / 255.0f + RefSample(in, W(), H(), x, y, c)) * 0.5f;
  }));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Kernel, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::generator::test::stand_in_kernel_tests

namespace orrery::generator::test::stand_in_kernel_tests {
namespace {

// Every other node kind the stand-in reads shows the documented pattern of
// its opcode, its constant parameters and its first input, greyscale and
// colour.
struct PatternKind {
  const char* name;
  uint32_t opcode;     // the greyscale opcode; +1 is the colour one
  uint32_t bits;       // header bits beyond opcode and size
  std::vector<uint32_t> before;   // words before the inputs (x)
  uint32_t inputs;     // node inputs after `before`
  uint32_t scalarParams;  // one-float parameters after the inputs
  uint32_t colourParams;  // colour parameters (four floats on a colour node) after those
  float defaultParam;     // a parameter the linker writes itself (0: none)
  bool segmentList;       // the first word after the header is a segment-list offset
  bool colourOnly = false;  // the greyscale opcode is one the linker rewrites
  bool tableAfterInput = false;  // a table's sizes and offset follow the input
};

class PatternKinds : public ::testing::TestWithParam<PatternKind> {};

TEST_P(PatternKinds, ShowTheDocumentedPattern) {
  const PatternKind& k = GetParam();
  for (uint32_t colour = k.colourOnly ? 1 : 0; colour < 2; ++colour) {
    SCOPED_TRACE(colour ? "colour" : "greyscale");
    const float fill[4] = {0.3f, 0.6f, 0.9f, 0.45f};
    content::PackageDataWriter data;
    data.Words({0});
    const uint32_t segments = data.Words({0});
    std::vector<uint32_t> record{NodeHeaderWord((k.opcode & ~1u) | colour, 3, 2, k.bits)};
    if (k.segmentList) record.push_back(segments);
    record.insert(record.end(), k.before.begin(), k.before.end());
    for (uint32_t i = 0; i < k.inputs; ++i) record.push_back(0);
    if (k.tableAfterInput) record.insert(record.end(), {0, segments});
    float value = 0.05f;
    for (uint32_t p = 0; p < k.scalarParams; ++p, value += 0.1f) record.push_back(Bits(value));
    for (uint32_t p = 0; p < k.colourParams; ++p) {
      for (uint32_t lane = 0; lane < (colour ? 4u : 1u); ++lane, value += 0.01f) record.push_back(Bits(value));
    }
    std::vector<uint32_t> uniform{NodeHeaderWord(13, 3, 2, 1u << 24), Bits(fill[0]), Bits(fill[1]), Bits(fill[2]),
                                  Bits(fill[3])};
    const auto description = OneGraph({uniform, record}, {1}, {}, {}, data.bytes);
    Session s;
    ASSERT_TRUE(s.Create(LinkPackage(description)));
    // The reference sums the parameters in reading order; a default the
    // linker writes comes where its parameter stands.
    float reading = 0.0f;
    {
      float v = 0.05f;
      for (uint32_t p = 0; p < k.scalarParams; ++p, v += 0.1f) {
        if (k.defaultParam != 0.0f && p == 1) reading += k.defaultParam;
        reading += v;
      }
      if (k.defaultParam != 0.0f && k.scalarParams < 2) reading += k.defaultParam;
      for (uint32_t p = 0; p < k.colourParams; ++p) {
        for (uint32_t lane = 0; lane < (colour ? 4u : 1u); ++lane, v += 0.01f) reading += v;
      }
    }
    const uint32_t paramByte = static_cast<uint32_t>(static_cast<int64_t>(std::floor(reading * 255.0f))) & 255;
    const RefImage in = RefNode(8, 4, true, false, [&](uint32_t, uint32_t, uint32_t c) { return fill[c]; });
    const uint32_t opcode = (k.opcode & ~1u) | colour;
    ASSERT_TRUE(s.Run({100}));
    const RefImage want = RefNode(8, 4, colour != 0, false, [&](uint32_t x, uint32_t y, uint32_t c) {
      const uint32_t q = (x * 5 + y * 3 + opcode * 29 + c * 67 + paramByte) & 255;
      float v = static_cast<float>(q) / 255.0f;
      if (k.inputs > 0) v = (v + RefSample(in, 8, 4, x, y, c)) * 0.5f;
      return v;
    });
    const std::vector<uint8_t> reference = Joined(RefChain(RefRgba8(want), 8, 4));
    EXPECT_EQ(s.grabbed[100].bytes, reference) << FirstDifference(s.grabbed[100].bytes, reference);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PatternKinds,
    ::testing::Values(PatternKind{"KeyTable", 0, 0, {}, 1, 0, 0, 0.0f, false, false, true},
                    PatternKind{"PatternTreeWithoutTree", 8, 0, {1u, 0}, 0, 0, 1, 0.0f, false},
                    PatternKind{"SegmentList", 10, 1u << 25, {}, 0, 0, 1, 0.0f, true},
                    PatternKind{"Op14", 14, 1u << 26 | 1u << 29, {}, 2, 2, 0, 0.0f, false},
                    PatternKind{"Op16", 16, 1u << 26, {1u << 1 | 1u << 3 | 1u << 5 | 1u << 7}, 2, 3, 2, 0.0f, false},
                    PatternKind{"Op18", 18, 1u << 26, {1u | 1u << 2}, 2, 3, 0, 0.0f, false},
                    PatternKind{"Op22", 22, 1u << 26, {1u | 1u << 2}, 1, 3, 0, 0.0f, false},
                    PatternKind{"Op24", 24, 1u << 26, {1u << 1 | 1u << 3}, 2, 3, 0, 0.0f, false},
                    PatternKind{"Op24Default", 24, 1u << 26, {1u << 3}, 2, 2, 0, 1.0f, false},
                    PatternKind{"Op26", 26, 1u << 26 | 1u << 28, {}, 1, 2, 0, 0.0f, false},
                    PatternKind{"Op29", 29, 1u << 24 | 1u << 26 | 1u << 28, {}, 1, 3, 0, 0.0f, false, true},
                    PatternKind{"Op37", 37, 1u << 26, {1u | 1u << 2}, 1, 2, 0, 0.0f, false, true}),
    [](const ::testing::TestParamInfo<PatternKind>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::generator::test::stand_in_kernel_tests
