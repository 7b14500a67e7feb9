// The Direct3D 9 device's reading of shader-assembly texts and its two fog
// patchers, over our own texts and over texts of bad shape.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gfx/d3d/d3d9/D3D9ProgramText.h"

using namespace orrery::d3d9;

namespace {

// Its position goes through r0, so it holds the line "mov o0, r0" that the vertex patcher looks
// for, and its highest output is o1, which leaves o9 free.
const char* const kVertexModel3 =
    "vs_3_0\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_position o0\n"
    "dcl_color o1\n"
    "dp4 r0.x, v0, c0\n"
    "dp4 r0.y, v0, c1\n"
    "dp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\n"
    "mov o0, r0\n"
    "mov o1, v1\n";

// It defines c2 itself, so the fog constants in the tests begin at c3, and it writes its colour to
// oC0 from r0.
const char* const kPixelModel3 =
    "ps_3_0\n"
    "def c2, 0.5, 0.25, 0, 1\n"
    "dcl_color v0\n"
    "mul r0, v0, c2.x\n"
    "mov oC0, r0\n";

}  // namespace

TEST(D3D9ProgramKinds, FollowThePrefixAndTheShaderLevel) {
  EXPECT_EQ(D3D9VertexProgramKind("vs_3_0\nmov o0, v0\n", 30), 3);
  // The same 3.0 text gives kind 0 when the shader level is only 20: the prefix alone does not
  // decide.
  EXPECT_EQ(D3D9VertexProgramKind("vs_3_0\nmov o0, v0\n", 20), 0);
  EXPECT_EQ(D3D9VertexProgramKind("vs_1_1\nmov oPos, v0\n", 20), 1);
  EXPECT_EQ(D3D9VertexProgramKind("vs_2_0\nmov oPos, v0\n", 30), 2);
  // An empty text is not refused but counts as kind 2.
  EXPECT_EQ(D3D9VertexProgramKind("", 30), 2);
}

TEST(D3D9ProgramScans, FindTheHighestDeclaredRegistersAndDefinedConstants) {
  EXPECT_EQ(HighestDeclaredRegister(kVertexModel3, 'o'), 1);
  EXPECT_EQ(HighestDeclaredRegister(kVertexModel3, 'v'), 1);
  // The number comes from the register and not from the usage, so texcoord7 on v8 gives 8. The
  // sampler declaration has another register letter and is passed over.
  EXPECT_EQ(HighestDeclaredRegister("ps_3_0\ndcl_texcoord7 v8.xy\ndcl_2d s0\n", 'v'), 8);
  // A number too long for 32 bits stops at 1 << 20 instead of wrapping round to a small or
  // negative register.
  EXPECT_EQ(HighestDeclaredRegister("ps_3_0\ndcl_texcoord v12345678901234567890\n", 'v'), 1 << 20);
  // A declaration without a number counts for nothing.
  EXPECT_EQ(HighestDeclaredRegister("ps_3_0\ndcl_color v\ndcl_", 'v'), -1);
  EXPECT_EQ(HighestDefinedConstant(kPixelModel3), 2);
  // The highest constant counts, not the last one, and the cut-off "def c" at the end adds
  // nothing.
  EXPECT_EQ(HighestDefinedConstant("ps_3_0\ndef c17, 1, 1, 1, 1\ndef c3, 0, 0, 0, 0\ndef c"), 17);
}

TEST(D3D9VertexFogVariant, DeclaresO9AfterTheFirstLineAndCopiesThePositionLine) {
  std::string out;
  ASSERT_TRUE(PatchVertexFogVariant(kVertexModel3, out));
  EXPECT_EQ(out,
            "vs_3_0\n"
            "dcl_texcoord9 o9\n"
            "dcl_position v0\n"
            "dcl_color v1\n"
            "dcl_position o0\n"
            "dcl_color o1\n"
            "dp4 r0.x, v0, c0\n"
            "dp4 r0.y, v0, c1\n"
            "dp4 r0.z, v0, c2\n"
            "dp4 r0.w, v0, c3\n"
            "mov o0, r0\n"
            "mov o9, r0\n"
            "mov o1, v1\n");
  // The shorter pattern when the position comes from elsewhere; a last line
  // without a break.
  ASSERT_TRUE(PatchVertexFogVariant("vs_3_0\ndcl_position o0\nmov o0, v0", out));
  EXPECT_EQ(out, "vs_3_0\ndcl_texcoord9 o9\ndcl_position o0\nmov o0, v0\nmov o9, v0");
}

TEST(D3D9VertexFogVariant, FailsCleanlyOnTextsItCannotPatch) {
  std::string out = "untouched";
  EXPECT_FALSE(PatchVertexFogVariant("vs_2_0\nmov oPos, v0\n", out));
  EXPECT_FALSE(PatchVertexFogVariant("vs_3_0 mov o0, r0", out));                       // no line break
  EXPECT_FALSE(PatchVertexFogVariant("vs_3_0\ndcl_position o0\nmov o1, r0\n", out));   // no position line
  EXPECT_FALSE(PatchVertexFogVariant("vs_3_0\ndcl_texcoord o9\nmov o0, r0\n", out));   // o9 taken
  // An output number too large for 32 bits must be refused too; if it wrapped round, the text
  // might look as if o9 were free.
  EXPECT_FALSE(PatchVertexFogVariant("vs_3_0\ndcl_texcoord o99999999999\nmov o0, r0\n", out));
  EXPECT_FALSE(PatchVertexFogVariant("", out));
  // On failure the output string keeps its old content, here after six refusals in a row.
  EXPECT_EQ(out, "untouched");
}

TEST(D3D9PixelFogVariant, MovesTheColourToR30AndBlendsTowardTheFogColour) {
  std::string out;
  // Mode 1 is linear fog with its constants at c3 and c4: the factor is v9.w * c4.z + c4.w, held
  // between 0 and 1. In lrp a factor of 1 keeps the shader's colour and 0 gives the fog colour in
  // c3. Only xyz is blended, so alpha passes through.
  ASSERT_TRUE(PatchPixelFogVariant(kPixelModel3, 1, 3, out));
  EXPECT_EQ(out,
            "ps_3_0\n"
            "dcl_texcoord9 v9\n"
            "def c2, 0.5, 0.25, 0, 1\n"
            "dcl_color v0\n"
            "mul r0, v0, c2.x\n"
            "mov r30, r0\n"
            "mad_sat r31.x, v9.w, c4.z, c4.w\n"
            "lrp r30.xyz, r31.x, r30, c3\n"
            "mov oC0, r30\n");
  // Mode 3 squares the scaled depth before the exponential: the factor is 2 to the power of -(v9.w
  // * c2.y) squared. The colour may come straight from a constant, and a last line without a break
  // gains one.
  ASSERT_TRUE(PatchPixelFogVariant("ps_3_0\nmov oC0, c0", 3, 1, out));
  EXPECT_EQ(out,
            "ps_3_0\ndcl_texcoord9 v9\nmov r30, c0\nmul r31.x, v9.w, c2.y\nmul r31.x, r31.x, r31.x\n"
            "exp_sat r31.x, -r31.x\nlrp r30.xyz, r31.x, r30, c1\nmov oC0, r30\n");
}

TEST(D3D9PixelFogVariant, IsRefusedForInputNineTheTopConstantsAndBadModes) {
  std::string out;
  // Highest input 8: a variant; input 9 declared: none.
  EXPECT_TRUE(PatchPixelFogVariant("ps_3_0\ndcl_texcoord7 v8\nmov oC0, v8\n", 2, 0, out));
  EXPECT_FALSE(PatchPixelFogVariant("ps_3_0\ndcl_texcoord8 v9\nmov oC0, v9\n", 2, 0, out));
  // c + 1 must be one of the 224 constants of pixel shader 3.0.
  EXPECT_TRUE(PatchPixelFogVariant(kPixelModel3, 1, 222, out));
  // Base 222 uses c222 and c223, the last constant there is; base 223 would also need c224.
  EXPECT_FALSE(PatchPixelFogVariant(kPixelModel3, 1, 223, out));
  EXPECT_FALSE(PatchPixelFogVariant(kPixelModel3, 0, 3, out));
  // Modes 1 to 3 are the valid ones, so 0 and 4 test both edges.
  EXPECT_FALSE(PatchPixelFogVariant(kPixelModel3, 4, 3, out));
  EXPECT_FALSE(PatchPixelFogVariant("ps_2_0\nmov oC0, c0\n", 1, 1, out));
  EXPECT_FALSE(PatchPixelFogVariant("ps_3_0", 1, 1, out));
}

TEST(D3D9FogConstantValues, AreTheColourThenTheScaledDensitiesAndTheLinearTerms) {
  const float colour[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  float out[8];
  D3D9FogConstants(1, colour, 2.0f, 10.0f, 0.5f, out);
  EXPECT_EQ(out[2], 0.3f);
  // With start 2 and end 10 the slope is -1 / (10 - 2) = -0.125 and the offset 10 / 8 = 1.25. The
  // factor is then 1 at depth 2 and 0 at depth 10.
  EXPECT_FLOAT_EQ(out[6], -0.125f);
  EXPECT_FLOAT_EQ(out[7], 1.25f);
  // The patched lines compute exp2; K1 and K2 make them e^-(d z) and
  // e^-(d z)^2.
  const double z = 7.0, d = 0.5;
  // The scale has to be d / ln 2 for plain exponential fog, about 0.721 for a density of 0.5, and
  // d / sqrt(ln 2) for the squared kind, about 0.601, because the shader raises 2 and not e.
  EXPECT_NEAR(std::exp2(-out[4] * z), std::exp(-d * z), 1e-6);
  EXPECT_NEAR(std::exp2(-(out[5] * z) * (out[5] * z)), std::exp(-(d * z) * (d * z)), 1e-6);
  // Linear fog with start and end equal has no slope.
  D3D9FogConstants(1, colour, 4.0f, 4.0f, 0.5f, out);
  // Dividing by end minus start would give infinity here. Both terms become 0 instead, so the
  // linear factor is 0 at every depth.
  EXPECT_EQ(out[6], 0.0f);
  EXPECT_EQ(out[7], 0.0f);
  D3D9FogConstants(2, colour, 2.0f, 10.0f, 0.5f, out);
  // Start and end still differ here, so the zero comes from the mode: the linear terms are filled
  // for mode 1 and not for mode 2.
  EXPECT_EQ(out[6], 0.0f);
}
