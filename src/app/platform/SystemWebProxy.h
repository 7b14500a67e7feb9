// This platform's counterpart of the system's proxy setting for web
// requests: a text file of the user's own, "web-proxy", in the per-user
// settings root (beside the settings store's folders, under
// $XDG_CONFIG_HOME or ~/.config). Its first line holds the per-scheme form
// the web requests read, e.g. "http=proxy.example:3128;https=proxy.example:3128";
// only the http entry is used. The proxy variable of web requests
// (ORRERY_WEB_PROXY) comes first; without either, libcurl's own rules (the
// usual proxy variables) apply.
#pragma once

#include <cstddef>
#include <string>

namespace orrery {

inline constexpr const char* kSystemWebProxyFileName = "web-proxy";
// The most bytes of the file that are read.
inline constexpr size_t kSystemWebProxyReadLimit = 4096;

// The file's first line; empty when there is no file or no settings root.
std::string ReadSystemWebProxy();

}  // namespace orrery
