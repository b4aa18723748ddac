// The bot's TCP connections to the game server, read from /proc.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// One end of a TCP connection. IPv4 addresses are kept as such, also when a socket of the
/// IPv6 family carries them (::ffff:a.b.c.d).
struct tcpEndpoint {
  int family = 0;  ///< AF_INET or AF_INET6
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const tcpEndpoint&) const = default;
};
/// The endpoint of a socket address (sockaddr_in or sockaddr_in6); nullopt for other families.
std::optional<tcpEndpoint> endpointOf(const void* sockaddr, std::size_t length);
/// "127.0.0.1:25565", "[::1]:25565".
std::string endpointText(const tcpEndpoint& e);

/// One row of /proc/net/tcp or tcp6.
struct tcpSocket {
  tcpEndpoint local;
  tcpEndpoint remote;
  int state = 0;  ///< 1: ESTABLISHED
  std::uint64_t inode = 0;
};
/// The rows of the text of /proc/net/tcp (ipv6 false) or /proc/net/tcp6; the heading and rows
/// that do not read are skipped. Addresses are as the kernel prints them on this machine:
/// 32-bit words in hexadecimal, each in the machine's byte order.
std::vector<tcpSocket> parseTcpTable(std::string_view text, bool ipv6);
/// The inode of a /proc/<pid>/fd link's target "socket:[N]".
std::optional<std::uint64_t> socketInode(std::string_view linkTarget);
/// The established connections among sockets whose inode is in inodes and whose remote end
/// is one of server.
int countConnections(const std::vector<tcpSocket>& sockets, const std::set<std::uint64_t>& inodes,
                     const std::vector<tcpEndpoint>& server);

/// The number of established TCP connections that the bot of sessionName holds to one of the
/// server's endpoints (each address it is known by, the SRV target's included, with its port):
/// one per account on the server, for the bot holds one connection per account. The bot's
/// processes are botProcesses' (servers: the session's live screen servers), so also those
/// whose parent died. nullopt when /proc cannot be read. Cheap enough to be called every few
/// seconds.
std::optional<int> connectedAccounts(std::string_view sessionName, const std::vector<int>& servers,
                                     const std::vector<tcpEndpoint>& server);
/// The same count over the bot's processes pids, as a caller that has just read them from
/// /proc knows them, so that /proc is not walked twice.
std::optional<int> connectedAccounts(const std::vector<int>& pids,
                                     const std::vector<tcpEndpoint>& server);
