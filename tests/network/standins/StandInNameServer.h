// A stand-in of the tests: a DNS server on 127.0.0.1 that answers type A
// queries from a table of names (each an address or an alias), written here
// from RFC 1035 alone, so that the resolver is checked against code it does
// not share.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orrery::net::testing {

class StandInNameServer {
 public:
  struct Entry {
    uint32_t address = 0;  // host order; used when alias is empty
    std::string alias;     // a CNAME to this name
  };
  StandInNameServer();
  ~StandInNameServer();
  StandInNameServer(const StandInNameServer&) = delete;
  StandInNameServer& operator=(const StandInNameServer&) = delete;

  bool Ok() const { return socket_ >= 0; }
  uint16_t Port() const { return port_; }
  // Names are looked up lower-case; a name not in the table gets "no such
  // name" (code 3).
  void Set(const std::string& name, Entry entry);
  // With the whole chain, an alias's reply also carries the records of the
  // names it leads to (as most servers do); without it only the first
  // record, so the resolver must ask again.
  void SetAnswerWholeChain(bool whole) { wholeChain_.store(whole); }
  std::vector<std::string> Queries() const;

 private:
  void Run();
  std::vector<uint8_t> Answer(const uint8_t* query, size_t size);

  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> wholeChain_{true};
  mutable std::mutex mutex_;
  std::map<std::string, Entry> table_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace orrery::net::testing
