// The container checksum against Wine's HLSL compiler: every program of the
// table compiled with D3DCompile carries the checksum our code computes
// over it, across the profiles and on both sides of the last block's room.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/HlslPrograms.h"

namespace orrery::gfx_test::dxbc_compiler_checksum_tests {
namespace {

class DxbcCompilerChecksum : public ::testing::TestWithParam<test::HlslProgram> {};

TEST_P(DxbcCompilerChecksum, OursIsTheOneTheCompilerWrote) {
  const test::HlslProgram& program = GetParam();
  std::vector<uint8_t> container;
  std::string message;
  ASSERT_TRUE(test::CompileHlsl(program.text, program.profile, container, &message))
      << "Wine fact: D3DCompile compiles " << program.profile << ": " << message;
  std::array<uint8_t, 16> stored;
  std::memcpy(stored.data(), container.data() + 4, 16);
  EXPECT_EQ(d3d11::ComputeDxbcChecksum(container.data(), container.size()), stored);
  EXPECT_TRUE(d3d11::HasValidDxbcChecksum(container.data(), container.size()));
  // One changed byte anywhere after the checksum changes it.
  container.back() ^= 1;
  EXPECT_FALSE(d3d11::HasValidDxbcChecksum(container.data(), container.size()));
}

INSTANTIATE_TEST_SUITE_P(Programs, DxbcCompilerChecksum, ::testing::ValuesIn(test::kHlslPrograms),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '_') c = 'x';
                           return name;
                         });

TEST(DxbcCompilerChecksumTable, PutsTheLastBlockOnBothSidesOfItsRoom) {
  std::set<bool> sides;
  for (const test::HlslProgram& program : test::kHlslPrograms) {
    std::vector<uint8_t> container;
    if (!test::CompileHlsl(program.text, program.profile, container, nullptr)) continue;
    sides.insert((container.size() - 20) % 64 >= 56);
  }
  EXPECT_EQ(sides.size(), 2u) << "the table's containers all leave the same room in their last block";
}

}  // namespace
}  // namespace orrery::gfx_test::dxbc_compiler_checksum_tests
