// The result word of every navigation-runtime operation: the failure,
// success and in-progress bits say how it ended, the low 24 bits why.
#pragma once

#include <cstdint>

namespace orrery::nav {

using NavStatus = uint32_t;

inline constexpr NavStatus Failure = 0x80000000u;
inline constexpr NavStatus Success = 0x40000000u;
inline constexpr NavStatus InProgress = 0x20000000u;
inline constexpr NavStatus StatusDetailMask = 0x00FFFFFFu;
inline constexpr NavStatus WrongMagic = 0x1u;
inline constexpr NavStatus WrongVersion = 0x2u;
inline constexpr NavStatus OutOfMemory = 0x4u;
inline constexpr NavStatus InvalidParam = 0x8u;
inline constexpr NavStatus BufferTooSmall = 0x10u;
inline constexpr NavStatus OutOfNodes = 0x20u;
inline constexpr NavStatus PartialResult = 0x40u;
inline constexpr NavStatus ValueNotSet = 0x80u;

inline constexpr bool StatusFailed(NavStatus status) { return (status & Failure) != 0; }
inline constexpr bool StatusSucceeded(NavStatus status) { return (status & Success) != 0; }
inline constexpr bool StatusInProgress(NavStatus status) { return (status & InProgress) != 0; }
inline constexpr bool StatusDetail(NavStatus status, NavStatus detail) { return (status & detail) != 0; }
// Success with no detail bit: a result cut short (a full buffer, a partial
// answer, a search out of nodes) is not taken as the whole answer.
inline constexpr bool StatusIsPlainSuccess(NavStatus status) { return status == Success; }

}  // namespace orrery::nav
