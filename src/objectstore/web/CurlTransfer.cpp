/*
 * Turns a settings struct into options on a fresh libcurl easy handle, performs the transfer while
 * the caller waits, and copies the outcome out before the handle is freed. During
 * curl_easy_perform the small static functions receive libcurl's calls and forward them to the
 * caller's callback table, which travels as the user pointer. The table, the header and alias
 * lists and the error buffer must therefore stay alive until the perform returns. A callback stops
 * the transfer through its return value, and that shows up as a libcurl code which
 * ClassifyCurlResult translates.
 */
#include "objectstore/web/CurlTransfer.h"

#include <curl/curl.h>

#include <mutex>

namespace orrery {

namespace {

// A result other than the byte count offered makes libcurl stop with CURLE_WRITE_ERROR, so a short
// count ends the transfer just as CurlTransferAbort does.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  const auto* callbacks = static_cast<const CurlTransferCallbacks*>(user);
  // libcurl never passes more than CURL_MAX_WRITE_SIZE at once, so the
  // product cannot overflow.
  return callbacks->body(callbacks->context, data, size * count);
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  const auto* callbacks = static_cast<const CurlTransferCallbacks*>(user);
  const size_t result = callbacks->upload(callbacks->context, buffer, size * count);
  // libcurl knows its own abort value only; the raw -1 would read as a count larger than the
  // buffer.
  return result == CurlTransferAbort() ? CURL_READFUNC_ABORT : result;
}

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  const auto* callbacks = static_cast<const CurlTransferCallbacks*>(user);
  return callbacks->progress(callbacks->context, static_cast<double>(dlTotal), static_cast<double>(dlNow),
                             static_cast<double>(ulTotal), static_cast<double>(ulNow));
}

size_t OnHeader(char* line, size_t size, size_t count, void* user) {
  const auto* callbacks = static_cast<const CurlTransferCallbacks*>(user);
  return callbacks->header(callbacks->context, line, size * count);
}

}  // namespace

// The largest size_t, which cannot be mistaken for a real count of bytes in a transfer buffer.
size_t CurlTransferAbort() { return static_cast<size_t>(-1); }

CurlOutcome ClassifyCurlResult(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK: return CurlOutcome::kCompleted;
    case CURLE_OPERATION_TIMEDOUT: return CurlOutcome::kTimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return CurlOutcome::kConnectFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return CurlOutcome::kRefusedAddress;
    case CURLE_TOO_MANY_REDIRECTS: return CurlOutcome::kTooManyRedirects;
    case CURLE_PARTIAL_FILE: return CurlOutcome::kCutShort;
    // Refusals by the body and header callbacks arrive as a write error, those by the upload and
    // progress callbacks as an abort; callers see one outcome for both.
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return CurlOutcome::kAbortedByCallback;
    default: return CurlOutcome::kFailed;
  }
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransferResult PerformCurlTransfer(const CurlTransferSettings& settings, const CurlTransferCallbacks& callbacks) {
  InitCurlOnce();
  CurlTransferResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.code = 1;
    result.errorText = "the transfer could not be set up";
    return result;
  }
  // Zeroed so that an empty text after a failure shows that libcurl wrote no detail.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* headerList = nullptr;
  for (const std::string& line : settings.headerLines) {
    curl_slist* grown = curl_slist_append(headerList, line.c_str());
    // A failed append returns null and leaves the old list intact, so the head is replaced only on
    // success and can still be freed below.
    if (grown != nullptr) headerList = grown;
  }
  void* user = const_cast<CurlTransferCallbacks*>(&callbacks);
  curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, user);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.extraCaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.extraCaFile.c_str());
  // Without this libcurl may use signals for name lookup timeouts, which does not work with
  // transfers on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (settings.postLength >= 0) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(settings.postLength));
    curl_easy_setopt(curl, CURLOPT_READDATA, user);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &OnRead);
  }
  // libcurl keeps the pointer without copying the list, so the list is freed only after the
  // handle.
  if (headerList != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  curl_slist* aliasList = nullptr;
  for (const std::string& alias : settings.okStatusAliases) {
    curl_slist* grown = curl_slist_append(aliasList, alias.c_str());
    if (grown != nullptr) aliasList = grown;
  }
  if (aliasList != nullptr) curl_easy_setopt(curl, CURLOPT_HTTP200ALIASES, aliasList);
  // Progress calls are off by default; OnProgress would not run without this.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, user);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
  if (settings.keepTransferCoding) curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, user);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  if (settings.stallSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
  }
  if (settings.connectSeconds > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds);
  if (settings.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeoutSeconds);
  if (!settings.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, settings.proxy.c_str());

  const CURLcode code = curl_easy_perform(curl);
  result.code = static_cast<int>(code);
  if (code != CURLE_OK) result.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  // Read before the cleanup, which destroys the handle holding it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.responseStatus);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headerList);
  curl_slist_free_all(aliasList);
  return result;
}

}  // namespace orrery
