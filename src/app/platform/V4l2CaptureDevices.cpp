/*
 * Carries out the capture-device interface with Linux system calls. Nodes are listed from /dev;
 * opening a node's path gives a file descriptor, the handle that control requests, mappings and
 * waits then take. The object keeps no record of handles or mappings, so the caller must hand each
 * one back through Close or Unmap.
 */
#include "app/platform/V4l2CaptureDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orrery {

namespace {

class V4l2System final : public CaptureDeviceSystem {
 public:
  std::vector<CaptureDeviceNode> ListNodes() override {
    std::vector<std::pair<long, CaptureDeviceNode>> found;
    DIR* folder = opendir("/dev");
    if (folder == nullptr) return {};
    while (dirent* entry = readdir(folder)) {
      const char* name = entry->d_name;
      if (std::strncmp(name, "video", 5) != 0) continue;
      char* end = nullptr;
      const long number = std::strtol(name + 5, &end, 10);
      // The number must run to the end of the name: "video10" gives 10, while "video" and
      // "video1a" are skipped.
      if (end == name + 5 || *end != '\0' || number < 0) continue;
      CaptureDeviceNode node;
      node.path = std::string("/dev/") + name;
      // The kernel's name of the device, when sysfs has it.
      const std::string sysName = std::string("/sys/class/video4linux/") + name + "/name";
      if (FILE* file = std::fopen(sysName.c_str(), "r")) {
        char text[256] = {};
        if (std::fgets(text, sizeof(text), file) != nullptr) {
          node.name = text;
          while (!node.name.empty() && (node.name.back() == '\n' || node.name.back() == '\r')) node.name.pop_back();
        }
        std::fclose(file);
      }
      // The number is kept for sorting, so that video2 comes before video10, which text order
      // would reverse.
      found.emplace_back(number, node);
    }
    closedir(folder);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CaptureDeviceNode> nodes;
    for (auto& f : found) nodes.push_back(std::move(f.second));
    return nodes;
  }
  // With O_NONBLOCK a request for a frame that is not ready fails with EAGAIN instead of blocking;
  // WaitReadable does the waiting.
  int32_t Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int32_t handle) override { ::close(handle); }
  int32_t Control(int32_t handle, unsigned long request, void* argument) override {
    int result = 0;
    // A signal can interrupt the request, so EINTR repeats it; other errors give -1 with errno
    // still set.
    do {
      result = ::ioctl(handle, request, argument);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? -1 : 0;
  }
  void* Map(int32_t handle, size_t length, int64_t offset) override {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, static_cast<off_t>(offset));
    // mmap reports failure with MAP_FAILED, which is not null.
    return address == MAP_FAILED ? nullptr : address;
  }
  void Unmap(void* address, size_t length) override { ::munmap(address, length); }
  int32_t WaitReadable(int32_t handle, int32_t milliseconds) override {
    pollfd entry{handle, POLLIN, 0};
    // Positive means an event is pending, 0 that the time ran out, -1 an error, EINTR included; a
    // negative time waits without limit.
    return ::poll(&entry, 1, milliseconds);
  }
};

}  // namespace

CaptureDeviceSystem& GetV4l2CaptureDeviceSystem() {
  static V4l2System system;
  return system;
}

}  // namespace orrery
