// The bot's connections: /proc/net/tcp rows, socket links and the count against the server.
#include "bot/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Captured on a little-endian machine: a listener on 127.0.0.1:51779 with two connections
// from ports 38588 and 38572, and the same over IPv6 loopback, one of them from a socket of the
// IPv6 family to the mapped IPv4 address.
const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "2242 1 000000005635eb82 100 0 0 10 0\n"
    "   1: 0100007F:CA43 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "118876 1 0000000065b9e02b 100 0 0 10 0\n"
    "   2: 0100007F:CA43 0100007F:96BC 01 00000000:00000000 00:00000000 00000000     0        0 "
    "118883 1 00000000cdb046c0 20 0 0 10 -1\n"
    "   3: 0100007F:CA43 0100007F:96AC 01 00000000:00000000 00:00000000 00000000     0        0 "
    "118878 1 00000000a74d1ff8 20 0 0 10 -1\n"
    "   4: 0100007F:96AC 0100007F:CA43 01 00000000:00000000 00:00000000 00000000     0        0 "
    "118877 2 00000000641fa773 20 0 0 10 -1\n"
    "   5: 0100007F:96AD 0100007F:CA43 06 00000000:00000000 03:00000D1B 00000000     0        0 "
    "0 3 0000000000000000\n";
const char* const kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:DC13 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 118879 1 000000004051768b 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:C45E 00000000000000000000000001000000:DC13 01 "
    "00000000:00000000 00:00000000 00000000     0        0 118880 2 00000000764f6c7f 20 0 0 10 -1\n"
    "   3: 0000000000000000FFFF00000100007F:96BC 0000000000000000FFFF00000100007F:CA43 01 "
    "00000000:00000000 00:00000000 00000000     0        0 118882 2 0000000095d45f8f 20 0 0 10 -1\n"
    "   4: 0000000000000000FFFF00000100007F:96BC garbage 01 0 0 0 0 0 1 2\n";

tcpEndpoint v4(const char* address, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, address, &in.sin_addr);
  return *endpointOf(&in, sizeof in);
}

tcpEndpoint v6(const char* address, std::uint16_t port) {
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &in6.sin6_addr);
  return *endpointOf(&in6, sizeof in6);
}

}  // namespace

TEST(Connections, ReadsTheKernelsTablesOfBothFamilies) {
  const auto tcp = parseTcpTable(kTcp, false);
  ASSERT_EQ(tcp.size(), 6u);
  EXPECT_EQ(endpointText(tcp[0].local), "0.0.0.0:2024");
  EXPECT_EQ(tcp[0].state, 0x0A);
  EXPECT_EQ(tcp[4].local, v4("127.0.0.1", 38572));
  EXPECT_EQ(tcp[4].remote, v4("127.0.0.1", 51779));
  EXPECT_EQ(tcp[4].state, 1);
  EXPECT_EQ(tcp[4].inode, 118877u);
  EXPECT_EQ(tcp[5].state, 6);  // TIME_WAIT, no inode

  const auto tcp6 = parseTcpTable(kTcp6, true);
  ASSERT_EQ(tcp6.size(), 3u);  // the garbage row is skipped
  EXPECT_EQ(endpointText(tcp6[1].remote), "[::1]:56339");
  EXPECT_EQ(tcp6[1].remote, v6("::1", 56339));
  // A mapped address reads as the IPv4 address itself, from either side.
  EXPECT_EQ(tcp6[2].remote, v4("127.0.0.1", 51779));
  EXPECT_EQ(v6("::ffff:127.0.0.1", 1), v4("127.0.0.1", 1));

  for (const char* bad : {"", "garbage", "0: 0100007F:CA43 0100007F:96BC 01 a b c d e f",
                          "0: 0100007F:CA4 0100007F:96BC 01 0 0 0 0 0 12",
                          "0: 0100007G:CA43 0100007F:96BC 01 0 0 0 0 0 12"}) {
    EXPECT_TRUE(parseTcpTable(bad, false).empty()) << bad;
  }
  EXPECT_TRUE(parseTcpTable(kTcp6, false).empty());
}

TEST(Connections, SocketLinks) {
  EXPECT_EQ(socketInode("socket:[118877]"), 118877u);
  for (const char* other : {"pipe:[118877]", "/dev/null", "socket:[]", "socket:[-1]", "socket:[12",
                            "socket:[1x]", "anon_inode:[eventpoll]"}) {
    EXPECT_FALSE(socketInode(other).has_value()) << other;
  }
}

TEST(Connections, CountsTheBotsEstablishedOnesToTheServer) {
  auto sockets = parseTcpTable(kTcp, false);
  for (auto& s : parseTcpTable(kTcp6, true)) sockets.push_back(s);
  const std::vector<tcpEndpoint> server = {v4("127.0.0.1", 51779)};
  // 118877 and 118882 run to the server (the second over IPv6 to the mapped address); 118878
  // is the server's side, and 118880 goes elsewhere.
  EXPECT_EQ(countConnections(sockets, {118877, 118882, 118878, 118880, 0}, server), 2);
  EXPECT_EQ(countConnections(sockets, {118877}, server), 1);
  EXPECT_EQ(countConnections(sockets, {}, server), 0);
  EXPECT_EQ(countConnections(sockets, {118877}, {v4("127.0.0.1", 51780)}), 0);
  EXPECT_EQ(countConnections(sockets, {118880, 118877}, {v6("::1", 56339), v4("10.0.0.1", 1)}), 1);
  // A closing connection (TIME_WAIT) is not one.
  EXPECT_EQ(countConnections(sockets, {0}, {v4("127.0.0.1", 51779)}), 0);
}
