// A 100 MB content archive downloaded from a loopback server into the disk
// cache (a web request stored in the cache: the transfer thread, the
// streamed reader's worker and the cache stage writing the contained files,
// then the move into the cache) against libcurl's own easy interface
// writing the same bytes to one file. Both read from the same server in
// the same process; the wall time of each download is measured (the work
// is spread over threads), and the cache is emptied between iterations
// outside the timing. The ratio is that of the two medians over five
// repetitions.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/objectstore/web/LoopbackHttpServer.h"
#include "content/ContentBundles.h"
#include "core/text/LabeledString.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheStages.h"
#include "objectstore/web/WebRequest.h"

using namespace orrery;

namespace {

constexpr size_t kPayloadBytes = 100u << 20;
constexpr size_t kFileCount = 4;

struct DownloadBench {
  web_test::LoopbackHttpServer server;
  std::filesystem::path folder;
  std::string url;
  size_t archiveSize = 0;

  DownloadBench() {
    folder = std::filesystem::temp_directory_path() / ("orrery-web-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // A plain archive of a main file and four 25 MB files, their bytes a
    // pattern that no layer can shortcut.
    std::vector<BundleContainedFile> files;
    files.push_back({"level-group-bench", std::vector<uint8_t>(1024, 7)});
    for (size_t i = 0; i < kFileCount; ++i) {
      std::vector<uint8_t> bytes(kPayloadBytes / kFileCount);
      for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<uint8_t>((j * 131 + i * 7) ^ (j >> 9));
      files.push_back({"data/blob" + std::to_string(i), std::move(bytes)});
    }
    std::vector<uint8_t> archive;
    LabeledString error;
    if (!WriteContentArchive(files, BundleWriteOptions{false, 3, 1, 1}, archive, error)) std::abort();
    archiveSize = archive.size();
    web_test::Route route;
    route.body.assign(archive.begin(), archive.end());
    server.SetRoute("/big.pack", route);
    url = server.Url("/big.pack");
    static std::string cacheFolder;
    cacheFolder = (folder / "cache").string();
    DiskCacheServices services;
    services.userCacheFolder = [] { return LabeledString(cacheFolder); };
    SetDiskCacheServices(services);
    InstallDiskCacheStages();
    GetDiskCacheManager().GetActiveCache()->WaitForScan();
  }
  ~DownloadBench() {
    server.Stop();
    DestroyDiskCacheManager();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

DownloadBench& Bench() {
  static DownloadBench* bench = new DownloadBench();
  return *bench;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

void CurlEasyToFile(benchmark::State& state) {
  DownloadBench& bench = Bench();
  const std::string path = (bench.folder / "peer.pack").string();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, bench.url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    if (result != CURLE_OK) state.SkipWithError("the peer's download failed");
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench.archiveSize));
}

void WebRequestIntoDiskCache(benchmark::State& state) {
  DownloadBench& bench = Bench();
  ::setenv("no_proxy", "*", 1);
  for (auto _ : state) {
    WebRequest* request = WebRequest::Create(bench.url.c_str(), nullptr, -1, {}, true, 0, 0);
    request->Retain();
    request->WaitUntilDone();
    const bool ok = request->GetErrorText().Empty() && IsCached(bench.url, 0);
    request->Release();
    if (!ok) state.SkipWithError("the download did not reach the cache");
    state.PauseTiming();
    GetDiskCacheManager().GetActiveCache()->Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench.archiveSize));
}

}  // namespace

// Wall time: the work runs on the transfer and reader threads. The ratio
// is read from the two medians.
BENCHMARK(CurlEasyToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(WebRequestIntoDiskCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

BENCHMARK_MAIN();
