// The outside check of a container the device wrote: vkd3d's compiler to
// SPIR-V, then spirv-val for Vulkan 1.0, in a temporary folder of the
// check's own. For the Linux tests (the tools' paths come from the build).
#pragma once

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

#ifndef ORRERY_VKD3D_COMPILER
#define ORRERY_VKD3D_COMPILER ""
#endif
#ifndef ORRERY_SPIRV_VAL
#define ORRERY_SPIRV_VAL ""
#endif

namespace orrery::gfx_test::vkd3d_check {

// Why the check cannot run here (empty when both tools are installed).
inline std::string MissingTool() {
  const std::string compiler = ORRERY_VKD3D_COMPILER, validator = ORRERY_SPIRV_VAL;
  if (compiler.empty() || access(compiler.c_str(), X_OK) != 0)
    return "vkd3d-compiler is not installed (scripts/install-deps.sh installs vkd3d-compiler)";
  if (validator.empty() || access(validator.c_str(), X_OK) != 0)
    return "spirv-val is not installed (scripts/install-deps.sh installs spirv-tools)";
  return "";
}

// Runs a program (no shell), its output and errors into `log`; the exit
// code, or -1 when it could not run.
inline int RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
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

// Empty when the container becomes valid SPIR-V; else the tools' output.
inline std::string CheckWithVkd3d(const std::vector<uint8_t>& container) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orrery-vkd3d-check-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return "no temporary folder";
  const std::filesystem::path folder = pattern;
  const std::filesystem::path source = folder / "program.dxbc", spirv = folder / "program.spv", log = folder / "log";
  std::string result;
  {
    std::ofstream file(source, std::ios::binary);
    file.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
    if (!file) result = "the container could not be written";
  }
  const auto text = [&log] {
    std::ifstream file(log);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  if (result.empty() && RunTool({ORRERY_VKD3D_COMPILER, "-x", "dxbc-tpf", "-b", "spirv-binary", "-o",
                                 spirv.string(), source.string()},
                                log) != 0)
    result = "vkd3d-compiler: " + text();
  if (result.empty() && RunTool({ORRERY_SPIRV_VAL, "--target-env", "vulkan1.0", spirv.string()}, log) != 0)
    result = "spirv-val: " + text();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}

}  // namespace orrery::gfx_test::vkd3d_check
