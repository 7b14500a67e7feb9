// An outside check of the containers our writer makes: vkd3d's compiler
// (which also refuses a container whose checksum is wrong) turns each into
// SPIR-V, and spirv-val checks the result for Vulkan 1.0. The containers
// are the seed tool's fixtures as the compiler wrote them, rebuilt by our
// writer from only their signatures and program, and with the fog element
// added to the signature the other stage reads (a vertex program's outputs,
// a pixel program's inputs). Without the two tools the cases are skipped
// with a message naming what is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

#ifndef ORRERY_VKD3D_COMPILER
#define ORRERY_VKD3D_COMPILER ""
#endif
#ifndef ORRERY_SPIRV_VAL
#define ORRERY_SPIRV_VAL ""
#endif

namespace orrery::gfx_test::dxbc_spirv_check_tests {
namespace {

using d3d11::DxbcChunkSource;
using d3d11::DxbcChunkView;

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream file(std::string(ORRERY_DXBC_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A folder of the test's own, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery-dxbc-spirv-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program with its arguments (no shell), its output and errors into
// `log`; the exit code, or -1 when it could not run.
int RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
      _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

enum class Form { kAsCompiled, kRebuilt, kWithFog };
struct Case {
  const char* fixture;
  Form form;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.fixture;
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c == '_') c = 'x';
  switch (info.param.form) {
    case Form::kAsCompiled: return name + "AsCompiled";
    case Form::kRebuilt: return name + "Rebuilt";
    case Form::kWithFog: return name + "WithFog";
  }
  return name;
}

bool IsVertexProgram(const std::string& fixture) { return fixture.rfind("vs_", 0) == 0; }

// The container of the case: the fixture, or our writer's container of its
// input signature, output signature and program (the one the other stage
// reads extended with the fog element).
bool MakeContainer(const Case& item, std::vector<uint8_t>& out) {
  const std::vector<uint8_t> compiled = ReadFixture(item.fixture);
  if (item.form == Form::kAsCompiled) {
    out = compiled;
    return !out.empty();
  }
  std::vector<DxbcChunkView> chunks;
  d3d11::DxbcProgramChunks found;
  if (!d3d11::ParseDxbcChunks(compiled.data(), compiled.size(), chunks) || !d3d11::FindProgramChunks(chunks, &found))
    return false;
  DxbcChunkView input = chunks[found.inputSignature];
  DxbcChunkView output = chunks[found.outputSignature];
  std::vector<uint8_t> extended;
  if (item.form == Form::kWithFog) {
    const bool vertex = IsVertexProgram(item.fixture);
    if (!d3d11::AddSignatureElement(vertex ? output : input, vertex, extended)) return false;
    DxbcChunkView& changed = vertex ? output : input;
    changed.data = extended.data();
    changed.size = static_cast<uint32_t>(extended.size());
  }
  const DxbcChunkView& program = chunks[found.program];
  const DxbcChunkSource kept[3] = {{input.fourCC, input.data, input.size},
                                   {output.fourCC, output.data, output.size},
                                   {program.fourCC, program.data, program.size}};
  return d3d11::BuildDxbcContainer(kept, 3, out);
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

class DxbcSpirvCheck : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string compiler = ORRERY_VKD3D_COMPILER;
    const std::string validator = ORRERY_SPIRV_VAL;
    if (compiler.empty() || access(compiler.c_str(), X_OK) != 0)
      GTEST_SKIP() << "vkd3d-compiler is not installed (scripts/install-deps.sh installs vkd3d-compiler)";
    if (validator.empty() || access(validator.c_str(), X_OK) != 0)
      GTEST_SKIP() << "spirv-val is not installed (scripts/install-deps.sh installs spirv-tools)";
  }
};

TEST_P(DxbcSpirvCheck, BecomesValidSpirv) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::vector<uint8_t> container;
  ASSERT_TRUE(MakeContainer(GetParam(), container));
  ASSERT_TRUE(d3d11::HasValidDxbcChecksum(container.data(), container.size()));
  const std::filesystem::path source = folder.Path() / "program.dxbc";
  const std::filesystem::path spirv = folder.Path() / "program.spv";
  const std::filesystem::path log = folder.Path() / "tool.log";
  ASSERT_TRUE(WriteBytes(source, container));
  ASSERT_EQ(RunTool({ORRERY_VKD3D_COMPILER, "-x", "dxbc-tpf", "-b", "spirv-binary", "-o", spirv.string(),
                     source.string()},
                    log),
            0)
      << ReadText(log);
  ASSERT_EQ(RunTool({ORRERY_SPIRV_VAL, "--target-env", "vulkan1.0", spirv.string()}, log), 0) << ReadText(log);
}

// The same container with one checksum byte changed is refused by vkd3d:
// its acceptance above says our checksum is right, not that it is unread.
TEST_P(DxbcSpirvCheck, IsRefusedWithADamagedChecksum) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  std::vector<uint8_t> container;
  ASSERT_TRUE(MakeContainer(GetParam(), container));
  container[d3d11::kDxbcChecksumOffset + 3] ^= 0x5A;
  const std::filesystem::path source = folder.Path() / "program.dxbc";
  const std::filesystem::path log = folder.Path() / "tool.log";
  ASSERT_TRUE(WriteBytes(source, container));
  EXPECT_NE(RunTool({ORRERY_VKD3D_COMPILER, "-x", "dxbc-tpf", "-b", "spirv-binary", "-o",
                     (folder.Path() / "program.spv").string(), source.string()},
                    log),
            0);
  EXPECT_NE(ReadText(log).find("checksum"), std::string::npos) << ReadText(log);
}

constexpr const char* kFixtures[] = {"vs_4_0.dxbc", "ps_4_0.dxbc", "vs_5_0.dxbc", "ps_4_0_level_9_3.dxbc",
                                     "ps_4_0_named.dxbc"};
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const char* fixture : kFixtures)
    for (Form form : {Form::kAsCompiled, Form::kRebuilt, Form::kWithFog}) cases.push_back({fixture, form});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Containers, DxbcSpirvCheck, ::testing::ValuesIn(AllCases()), CaseName);

// The compute kernels the Direct3D 11 device tests run, written token by
// token there: vkd3d takes each (checksum included) and its SPIR-V is valid.
struct KernelCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};
class ComputeKernelSpirvCheck : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    const std::string compiler = ORRERY_VKD3D_COMPILER;
    const std::string validator = ORRERY_SPIRV_VAL;
    if (compiler.empty() || access(compiler.c_str(), X_OK) != 0)
      GTEST_SKIP() << "vkd3d-compiler is not installed (scripts/install-deps.sh installs vkd3d-compiler)";
    if (validator.empty() || access(validator.c_str(), X_OK) != 0)
      GTEST_SKIP() << "spirv-val is not installed (scripts/install-deps.sh installs spirv-tools)";
  }
};

TEST_P(ComputeKernelSpirvCheck, BecomesValidSpirv) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::vector<uint8_t> container = GetParam().make();
  ASSERT_FALSE(container.empty());
  ASSERT_TRUE(d3d11::HasValidDxbcChecksum(container.data(), container.size()));
  const std::filesystem::path source = folder.Path() / "kernel.dxbc";
  const std::filesystem::path spirv = folder.Path() / "kernel.spv";
  const std::filesystem::path log = folder.Path() / "tool.log";
  ASSERT_TRUE(WriteBytes(source, container));
  ASSERT_EQ(RunTool({ORRERY_VKD3D_COMPILER, "-x", "dxbc-tpf", "-b", "spirv-binary", "-o", spirv.string(),
                     source.string()},
                    log),
            0)
      << ReadText(log);
  ASSERT_EQ(RunTool({ORRERY_SPIRV_VAL, "--target-env", "vulkan1.0", spirv.string()}, log), 0) << ReadText(log);
}

const KernelCase kKernels[] = {{"Doubling", &test::DoublingKernel},
                               {"Copying", &test::CopyingKernel},
                               {"Appending", &test::AppendingKernel},
                               {"Texture", &test::TextureKernel}};
INSTANTIATE_TEST_SUITE_P(Kernels, ComputeKernelSpirvCheck, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::dxbc_spirv_check_tests
