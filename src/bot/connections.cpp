// Counting the bot's connections to the game server: the socket inodes of its processes'
// open files, matched with the kernel's table of TCP sockets.
#include "bot/connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "bot/proctree.h"
#include "sys/fd.h"
#include "sys/text.h"

namespace {

// Code 1 in the st column of /proc/net/tcp is ESTABLISHED, and only such rows are counted.
constexpr int kEstablished = 1;
// The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the last 4 bytes hold the
// IPv4 address.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Reads 1 to 8 hex digits in either case, so the value always fits in 32 bits. For example, "1F90"
// gives 8080. An empty string or any other character fails.
std::optional<std::uint32_t> hexWord(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// A mapped IPv4 address becomes the IPv4 address itself, so that either socket family matches.
tcpEndpoint unmapped(tcpEndpoint e) {
  if (e.family == AF_INET6 && std::memcmp(e.address.data(), kMappedPrefix, 12) == 0) {
    e.family = AF_INET;
    std::memmove(e.address.data(), e.address.data() + 12, 4);
    std::memset(e.address.data() + 4, 0, 12);
  }
  return e;
}

// "0100007F:1F90": the address as 32-bit words the kernel printed in the machine's byte order,
// then the port in hexadecimal.
std::optional<tcpEndpoint> parseEndpoint(std::string_view s, bool ipv6) {
  // IPv4 has one 8-digit word and IPv6 has four, so the colon must sit at 8 or at 32.
  const std::size_t words = ipv6 ? 4 : 1;
  const auto colon = s.find(':');
  if (colon != words * 8) return std::nullopt;
  tcpEndpoint e;
  e.family = ipv6 ? AF_INET6 : AF_INET;
  for (std::size_t w = 0; w < words; ++w) {
    const auto word = hexWord(s.substr(w * 8, 8));
    if (!word) return std::nullopt;
    // The word's bytes are stored as this machine holds a uint32, which undoes the kernel's
    // printing in that same order. On a little-endian machine, "0100007F" is stored as 7F 00 00
    // 01, which is 127.0.0.1.
    std::memcpy(e.address.data() + 4 * w, &*word, 4);
  }
  const auto port = hexWord(s.substr(colon + 1));
  // The port must be exactly four hex digits after the colon.
  if (!port || *port > 0xFFFF || s.size() - colon - 1 != 4) return std::nullopt;
  e.port = static_cast<std::uint16_t>(*port);
  return unmapped(e);
}

// Splits on runs of spaces with no empty fields, so the leading padding of /proc rows is skipped.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    out.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

// Adds the inode of each socket that pid has open. Links that are not sockets, or that cannot be
// read, are skipped.
void addSocketInodes(int pid, std::set<std::uint64_t>& inodes) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;  // ended meanwhile, or not ours to look into
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    const std::string link = dir + "/" + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    // A target that fills the whole buffer may be cut short, so it is skipped; "socket:[N]" fits
    // well within 64 bytes.
    if (n <= 0 || n == ssize_t(sizeof target)) continue;
    if (auto inode = socketInode(std::string_view(target, std::size_t(n)))) inodes.insert(*inode);
  }
  closedir(d);
}

}  // namespace

// The address is copied into a local struct instead of being cast, so the caller's buffer needs no
// alignment. length must cover the whole struct of its family. The port is turned from network
// order into host order.
std::optional<tcpEndpoint> endpointOf(const void* sockaddr, std::size_t length) {
  tcpEndpoint e;
  sa_family_t family = 0;
  if (length < sizeof family) return std::nullopt;
  std::memcpy(&family, sockaddr, sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, sockaddr, sizeof in);
    e.family = AF_INET;
    std::memcpy(e.address.data(), &in.sin_addr, 4);
    e.port = ntohs(in.sin_port);
    return e;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sockaddr, sizeof in6);
    e.family = AF_INET6;
    std::memcpy(e.address.data(), &in6.sin6_addr, 16);
    e.port = ntohs(in6.sin6_port);
    return unmapped(e);
  }
  return std::nullopt;
}

// An IPv6 address is bracketed so that the port's colon is not read as part of it.
std::string endpointText(const tcpEndpoint& e) {
  char buf[INET6_ADDRSTRLEN] = "";
  inet_ntop(e.family, e.address.data(), buf, sizeof buf);
  const std::string port = ":" + std::to_string(e.port);
  return e.family == AF_INET6 ? "[" + std::string(buf) + "]" + port : buf + port;
}

std::vector<tcpSocket> parseTcpTable(std::string_view text, bool ipv6) {
  std::vector<tcpSocket> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    const auto f = fields(line);
    // The heading and short rows have fewer than 10 fields and are skipped.
    if (f.size() < 10) continue;
    const auto local = parseEndpoint(f[1], ipv6);
    const auto remote = parseEndpoint(f[2], ipv6);
    const auto state = hexWord(f[3]);
    const auto inode = platform::parseInt64(f[9]);
    // st must be exactly two hex digits, and the inode must not be negative.
    if (!local || !remote || !state || f[3].size() != 2 || !inode || *inode < 0) continue;
    out.push_back({*local, *remote, int(*state), std::uint64_t(*inode)});
  }
  return out;
}

std::optional<std::uint64_t> socketInode(std::string_view target) {
  constexpr std::string_view head = "socket:[";
  // Needs at least one character between "socket:[" and "]".
  if (target.size() <= head.size() + 1 || target.substr(0, head.size()) != head ||
      target.back() != ']') {
    return std::nullopt;
  }
  const auto n = platform::parseInt64(target.substr(head.size(), target.size() - head.size() - 1));
  // A sign after '[' is refused, so "socket:[+5]" gives no inode.
  if (!n || *n < 0 || target[head.size()] == '+' || target[head.size()] == '-') {
    return std::nullopt;
  }
  return std::uint64_t(*n);
}

// Both ends are unmapped, so an IPv4 server address matches a tcp6 row that carries a mapped
// address. The break counts each socket at most once, even when it matches several server
// endpoints.
int countConnections(const std::vector<tcpSocket>& sockets, const std::set<std::uint64_t>& inodes,
                     const std::vector<tcpEndpoint>& server) {
  int count = 0;
  for (const auto& s : sockets) {
    if (s.state != kEstablished || inodes.count(s.inode) == 0) continue;
    const tcpEndpoint remote = unmapped(s.remote);
    for (const auto& e : server) {
      if (unmapped(e) == remote) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::optional<int> connectedAccounts(std::string_view sessionName, const std::vector<int>& servers,
                                     const std::vector<tcpEndpoint>& server) {
  const auto table = readProcessTable();
  if (!table) return std::nullopt;
  // The same processes as botProcesses finds, from the table read here.
  std::vector<int> pids;
  // Only processes of the current user are taken.
  for (const auto& e : botMembers(*table, sessionName, int(::getuid()), servers)) {
    pids.push_back(e.pid);
  }
  return connectedAccounts(pids, server);
}

std::optional<int> connectedAccounts(const std::vector<int>& pids,
                                     const std::vector<tcpEndpoint>& server) {
  std::set<std::uint64_t> inodes;
  // A pid that ended meanwhile adds no inodes rather than failing the count.
  for (const int pid : pids) addSocketInodes(pid, inodes);
  const auto tcp = platform::readWhole("/proc/net/tcp");
  const auto tcp6 = platform::readWhole("/proc/net/tcp6");
  // A kernel without IPv6 has no tcp6; without tcp there is nothing to go on.
  if (!tcp) return std::nullopt;
  std::vector<tcpSocket> sockets = parseTcpTable(*tcp, false);
  if (tcp6) {
    for (auto& s : parseTcpTable(*tcp6, true)) sockets.push_back(s);
  }
  return countConnections(sockets, inodes, server);
}
