// Fixed texts and limits of web requests, so that the requests, the tests
// and the script layer use one spelling.
#pragma once

#include <cstdint>

namespace orrery {

// --- Refused at creation ---
inline constexpr const char* kWebPostWithoutDataText = "A request was given a post length but no bytes to post";
inline constexpr const char* kWebHeadersWithoutPostText =
    "Custom headers need a post length of 0 or more (a plain request takes none)";
inline constexpr const char* kWebEmptyPostText = "A request was given bytes to post with a post length of 0";
inline constexpr const char* kWebBadUrlText = "Only http:// and https:// addresses can be requested";
inline constexpr const char* kWebBadHeaderText =
    "A request header's name or value holds characters a header cannot carry";

// --- During and after the transfer ---
inline constexpr const char* kWebAbortedText = "The request was aborted";
inline constexpr const char* kWebNoMemoryText = "No memory to hold %u more bytes of a download";
inline constexpr const char* kWebBodyTooLargeText = "The download is larger than the %u bytes a request may hold";
inline constexpr const char* kWebNotDoneText = "The request has not finished yet: %s";
inline constexpr const char* kWebErrorPrefix = "Web request failed: %s";
inline constexpr const char* kWebReaderErrorJoin = " (from %s)";
inline constexpr const char* kWebProxyLogText = "Web requests go through the proxy %s\n";

inline constexpr const char* kWebUserAgent = "OrreryPlayer/1.0";
inline constexpr const char* kWebLengthHeaderName = "Content-Length";
// The environment variable naming a proxy for web requests (else libcurl's
// own rules, which read the usual proxy variables of this system).
inline constexpr const char* kWebProxyVariable = "ORRERY_WEB_PROXY";
// The plain-HTTP entry of the system's per-scheme proxy text, and the
// separator between entries.
inline constexpr const char* kWebSystemProxyKey = "http=";
inline constexpr char kWebSystemProxySeparator = ';';

// --- Sizes and times ---
// A Content-Length pre-sizes the body buffer only up to this many bytes;
// above it the buffer grows as the bytes arrive.
inline constexpr uint32_t kWebBodyPresizeLimit = 64u << 20;
inline constexpr uint32_t kWebBodyGrowthFactor = 2;
// The elapsed time never taken as less than this when the remaining time is
// estimated, and the estimate before any is made.
inline constexpr double kWebMinimumElapsedSeconds = 0.001;
inline constexpr double kWebInitialSecondsRemaining = 1000.0;
inline constexpr int32_t kWebDefaultStallSeconds = 60;
inline constexpr int32_t kWebConnectSeconds = 30;
// Every request ends after this many seconds at most, whatever the server
// sends meanwhile (a server trickling a byte a second never ends a
// transfer by the stall limit alone).
inline constexpr int32_t kWebDefaultTimeoutSeconds = 600;
// The most body bytes a request keeps in memory by default. A download
// into the disk cache keeps only its start and may stream up to the
// archive stream limit there.
inline constexpr uint32_t kWebDefaultBodyLimit = 256u << 20;
// A text fetched while the caller waits (FetchTextNow): its body limit and
// its deadline, which also bounds how long the caller's thread is held.
inline constexpr uint32_t kWebTextBodyLimit = 16u << 20;
inline constexpr int32_t kWebTextTimeoutSeconds = 30;

}  // namespace orrery
