// What the operation-table tests of the Direct3D devices share: which
// class a member pointer names (so &Device::X tells whether the device
// overrides X or keeps the base's), the vtable entry of an interface
// operation, the routes the calls take (the device itself, the command
// queue without and with its render thread), the row of one slot, and the
// check that a table lists every slot once, in the interface's order,
// overridden as the device's own operation list says.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::test {

// --- Which class a member pointer names ---
template <typename T>
struct MemberClassOf;
template <typename R, typename C, typename... A>
struct MemberClassOf<R (C::*)(A...)> {
  using type = C;
};
template <typename R, typename C, typename... A>
struct MemberClassOf<R (C::*)(A...) const> {
  using type = C;
};
// &Device::X names Device exactly when Device declares X itself.
template <class Device, typename Member>
constexpr bool DeclaredBy(Member) {
  return std::is_same_v<typename MemberClassOf<Member>::type, Device>;
}

// The vtable index of a virtual member (the Itanium C++ ABI keeps 1 + the
// byte offset of its entry in the pointer's first word; the destructor
// takes entries 0 and 1, so slot n is entry n + 1).
template <class Member>
size_t VirtualEntryOf(Member member) {
  static_assert(sizeof(member) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &member, sizeof(words));
  return static_cast<size_t>((words[0] - 1) / sizeof(void*));
}

// --- How the calls reach the device ---
struct OperationRoute {
  const char* name;
  // -1 straight to the device; else the queue's creation flags (0, or
  // kCreateRenderThread).
  int32_t queueFlags;
};
inline constexpr OperationRoute kOperationRoutes[] = {
    {"Direct", -1}, {"Queued", 0}, {"RenderThread", kCreateRenderThread}};
inline std::string OperationRouteName(const ::testing::TestParamInfo<OperationRoute>& info) {
  return info.param.name;
}

// Returns when the drawing device has run everything called so far.
inline void SyncRoute(const OperationRoute& route, RenderDevice& device) {
  if (route.queueFlags >= 0) device.FlushAndWait();
}

// --- One slot ---
// Who serves a slot by the device's own operation list: the base's body
// kept; the device's own operation; or an operation the list keeps shared
// although the interface gives it no body, so that the device serves it
// with what the operation means (its row says what).
enum class SlotServer { kBase, kOwn, kSharedWithoutBaseBody };

template <class Check>
struct OperationSlotRow {
  int32_t slot;
  const char* name;      // the interface's
  const char* listedAs;  // the device's operation list's name for it (null: the same)
  size_t entry;          // the member's vtable entry
  bool overridden;       // the member pointer names the device's class
  SlotServer listed;
  void (*check)(Check&);  // one call with its effect (overridden slots)
};

// Every slot of the interface once, in order, overridden exactly where the
// device's list does not keep the base, with a check for each overridden
// slot.
template <class Check>
void ExpectEverySlotInOrder(const std::vector<OperationSlotRow<Check>>& rows) {
  ASSERT_EQ(rows.size() + 1, static_cast<size_t>(RenderDevice::kOperationCount));
  for (size_t i = 0; i < rows.size(); ++i) {
    const OperationSlotRow<Check>& row = rows[i];
    SCOPED_TRACE(std::to_string(row.slot) + " " + row.name +
                 (row.listedAs != nullptr ? std::string(" (listed as ") + row.listedAs + ")" : std::string()));
    EXPECT_EQ(row.slot, static_cast<int32_t>(i + 1));
    EXPECT_EQ(row.entry, i + 2);
    EXPECT_EQ(row.overridden, row.listed != SlotServer::kBase);
    EXPECT_EQ(row.check != nullptr, row.overridden) << "one call through each overridden slot";
  }
}

// Runs each overridden slot's check on one route, the drawing device
// caught up after each.
template <class Check>
void RunSlotChecks(const std::vector<OperationSlotRow<Check>>& rows, Check& check, const OperationRoute& route,
                   RenderDevice& device) {
  for (const OperationSlotRow<Check>& row : rows) {
    if (row.check == nullptr) continue;
    SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
    check.Begin();
    row.check(check);
    SyncRoute(route, device);
  }
}

}  // namespace orrery::test
