/*
 * Answers DNS queries over loopback UDP from a table of addresses and aliases, on a thread of its
 * own. Run receives a datagram, Answer parses it and builds the reply, and Run sends that back to
 * the asker. The test's thread calls Set and Queries meanwhile, so the table and the query log are
 * only touched under mutex_.
 */
#include "network/standins/StandInNameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace orrery::net::testing {

namespace {

// The longest chain the stand-in writes into one reply (it must not loop on
// a table whose aliases loop).
constexpr size_t kMaxWrittenChain = 64;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes a name as length-prefixed labels closed by a zero byte: "a.bc" becomes 1, 'a', 2, 'b',
// 'c', 0.
void PutName(std::vector<uint8_t>& out, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

}  // namespace

StandInNameServer::StandInNameServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    socket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, so that Run sees a bound socket; after a failed setup there is no thread, hence
  // the joinable() check in the destructor.
  thread_ = std::thread([this] { Run(); });
}

StandInNameServer::~StandInNameServer() {
  // The order matters: Run uses the descriptor until it returns, so the socket is closed only
  // after the join. Its 10 ms poll keeps that wait short.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

// Answer lower-cases the queried name but not the table's keys, so `name` has to be in lower case
// and without a trailing dot to be found.
void StandInNameServer::Set(const std::string& name, Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_[name] = std::move(entry);
}

std::vector<std::string> StandInNameServer::Queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

std::vector<uint8_t> StandInNameServer::Answer(const uint8_t* query, size_t size) {
  // A DNS header takes 12 bytes. An empty result means that Run sends no reply.
  if (size < 12) return {};
  // The question: labels without compression, then type and class.
  std::string name;
  size_t at = 12;
  while (at < size && query[at] != 0) {
    const size_t length = query[at];
    // A plain label has at most 63 bytes; larger values include compression pointers, which are
    // not followed here.
    if (length > 63 || at + 1 + length > size) return {};
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < length; ++i) name += static_cast<char>(std::tolower(query[at + 1 + i]));
    at += 1 + length;
  }
  // Five bytes must remain: the closing zero, the type and the class. For "a.b" the labels fill
  // bytes 12 to 15, `at` is 16 and the question ends at 21.
  if (at + 5 > size) return {};
  const size_t questionEnd = at + 5;
  const uint16_t type = static_cast<uint16_t>(query[at + 1] << 8 | query[at + 2]);
  std::vector<uint8_t> reply(query, query + 2);  // the id
  std::vector<std::pair<std::string, Entry>> records;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queries_.push_back(name);
    std::string current = name;
    while (records.size() < kMaxWrittenChain) {
      auto entry = table_.find(current);
      if (entry == table_.end()) break;
      found = true;
      // Copied, so that the reply can be built after the lock is released.
      records.emplace_back(current, entry->second);
      // With wholeChain_ off, only the first record is given and the asker has to query the alias
      // itself.
      if (entry->second.alias.empty() || !wholeChain_.load()) break;
      current = entry->second.alias;
    }
  }
  // 0x8180 marks a response with recursion desired and available; code 3 says that the name does
  // not exist. An alias to a missing name still counts as found.
  Put16(reply, static_cast<uint16_t>(0x8180 | (found ? 0 : 3)));
  Put16(reply, 1);
  Put16(reply, type == 1 ? static_cast<uint16_t>(records.size()) : 0);
  Put16(reply, 0);
  Put16(reply, 0);
  reply.insert(reply.end(), query + 12, query + questionEnd);
  // Only type 1 (A) queries get records; others get the question back with no answers.
  if (type != 1) return reply;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& [owner, entry] = records[i];
    if (i == 0) {
      Put16(reply, 0xC00C);  // the question's name
    } else {
      PutName(reply, owner);
    }
    // Type 1 is an address and 5 an alias (CNAME); then come class 1 and a 32-bit lifetime of 60
    // seconds, written as two halves.
    Put16(reply, entry.alias.empty() ? 1 : 5);
    Put16(reply, 1);
    Put16(reply, 0);
    Put16(reply, 60);
    if (entry.alias.empty()) {
      Put16(reply, 4);
      // The address is held in host order: 0x7F000001 is written as 127, 0, 0, 1.
      Put16(reply, static_cast<uint16_t>(entry.address >> 16));
      Put16(reply, static_cast<uint16_t>(entry.address));
    } else {
      // Encoded apart first, because its length has to precede it.
      std::vector<uint8_t> target;
      PutName(target, entry.alias);
      Put16(reply, static_cast<uint16_t>(target.size()));
      reply.insert(reply.end(), target.begin(), target.end());
    }
  }
  return reply;
}

void StandInNameServer::Run() {
  std::vector<uint8_t> buffer(2048);
  while (!stop_.load()) {
    pollfd descriptor{socket_, POLLIN, 0};
    // The short timeout lets the loop look at stop_ again when no query comes.
    if (::poll(&descriptor, 1, 10) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t size =
        ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (size <= 0) continue;
    const std::vector<uint8_t> reply = Answer(buffer.data(), static_cast<size_t>(size));
    if (!reply.empty()) {
      ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
    }
  }
}

}  // namespace orrery::net::testing
