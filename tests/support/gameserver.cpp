// The game server and name server stand-ins: one poll loop each on a thread of its own.
#include "gameserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "bot/slp.h"

namespace testenv {

namespace {

// ASCII letters are lowercased and trailing dots dropped, so "Srv.Local." and "srv.local" land on
// the same record key.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A packet taken from the front of in: its body, or nothing while it is incomplete.
bool takePacket(std::string& in, std::string& body) {
  // A packet is a VarInt length followed by that many bytes; an incomplete VarInt or a short body
  // leaves in untouched for the next recv.
  const slp::VarInt length = slp::readVarInt(in);
  if (length.status != slp::VarInt::Status::Ok || in.size() < length.length + length.value) {
    return false;
  }
  // E.g. in = 03 'a' 'b' 'c' 'd': the length uses 1 byte and has value 3, so body becomes "abc"
  // and "d" is kept in in.
  body = in.substr(length.length, length.value);
  in.erase(0, length.length + length.value);
  return true;
}

// A string field read from the front of body.
std::string takeString(std::string& body) {
  const slp::VarInt n = slp::readVarInt(body);
  // On a bad or short length the result is empty and body is left as it was.
  if (n.status != slp::VarInt::Status::Ok || body.size() < n.length + n.value) return {};
  std::string s = body.substr(n.length, n.value);
  body.erase(0, n.length + n.value);
  return s;
}

std::string framed(std::string body) {
  std::string out;
  // The frame is the body's size as a VarInt, followed by the body itself.
  slp::appendVarInt(out, std::uint32_t(body.size()));
  return out + body;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; any error or
    // zero-byte send just stops, with the rest unsent.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(std::size_t(n));
  }
}

}  // namespace

GameServer::GameServer(bool ipv6) {
  // The listener binds to loopback with port 0, so the kernel picks a free port, which getsockname
  // then reads back into port_.
  listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr{};
  socklen_t size = 0;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *in;
  }
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    // On any setup failure the test is marked failed and no thread is started, so stop only closes
    // whatever descriptors are open.
    ADD_FAILURE() << "the game server stand-in could not listen: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  // The thread starts only after the listener and the pipe are ready, since serve polls both from
  // its first round.
  thread_ = std::thread([this] { serve(); });
}

GameServer::~GameServer() { stop(); }

void GameServer::stop() {
  if (thread_.joinable()) {
    const char byte = 'x';
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  // Descriptors are closed only after the join, so serve never polls a closed or reused fd.
  std::lock_guard lock(mutex_);
  for (auto& c : clients_) close(c.fd);
  clients_.clear();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void GameServer::setVersionName(std::string name) {
  std::lock_guard lock(mutex_);
  versionName_ = std::move(name);
}

void GameServer::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void GameServer::answerWith(std::string text) {
  std::lock_guard lock(mutex_);
  answer_ = Answer::Raw;
  // Raw mode sends this text in place of the generated status JSON.
  raw_ = std::move(text);
}

void GameServer::onStatusRequest(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  // The hook runs on the server thread, inside serve's locked section, each time a status request
  // arrives.
  onStatus_ = std::move(hook);
}

void GameServer::refuse(std::string username) {
  std::lock_guard lock(mutex_);
  refused_.insert(std::move(username));
}

std::vector<std::string> GameServer::loggedIn() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : clients_) {
    // Only clients that got through Login Start have a name; the list is sorted so tests can
    // compare it directly.
    if (!c.name.empty()) out.push_back(c.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string GameServer::statusJson() const {
  int online = 0;
  // It reads clients_ without locking, which relies on handle being called from serve with mutex_
  // held; e.g. two logged-in clients give "online":2.
  for (const auto& c : clients_) online += c.name.empty() ? 0 : 1;
  return R"({"version":{"name":")" + versionName_ +
         R"(","protocol":765},"players":{"max":20,"online":)" + std::to_string(online) +
         R"(},"description":{"text":"Test sunucusu"}})";
}

// Reads what came in; false when the connection is to be closed.
bool GameServer::handle(Client& c) {
  std::string body;
  // Every complete packet in c.in is handled in turn, and a partial one waits there for more
  // bytes.
  while (takePacket(c.in, body)) {
    const slp::VarInt id = slp::readVarInt(body);
    if (id.status != slp::VarInt::Status::Ok) return false;
    body.erase(0, id.length);
    switch (c.phase) {
      case Phase::Handshake: {
        if (id.value != 0) return false;
        // protocol, host, port, next state
        body.erase(0, slp::readVarInt(body).length);
        takeString(body);
        if (body.size() < 3) return false;
        // Next state 1 goes to Status; any other value is treated as Login.
        c.phase = slp::readVarInt(body.substr(2)).value == 1 ? Phase::Status : Phase::Login;
        break;
      }
      case Phase::Status:
        if (id.value == 1) {  // ping: the same payload back, then done
          // A ping gets its payload back under packet id 1, and the connection is then closed.
          sendAll(c.fd, framed(std::string(1, '\x01') + body));
          return false;
        }
        if (id.value != 0) return false;
        if (onStatus_) onStatus_();
        switch (answer_) {
          case Answer::Status:
          case Answer::Raw: {
            // A status response is packet id 0 holding the JSON as a VarInt-length string, framed
            // once more as a packet.
            const std::string json = answer_ == Answer::Raw ? raw_ : statusJson();
            std::string packet(1, '\0');
            slp::appendVarInt(packet, std::uint32_t(json.size()));
            sendAll(c.fd, framed(packet + json));
            break;
          }
          case Answer::Garbage:
            // Garbage sends an HTTP reply, which is not a valid packet, and closes.
            sendAll(c.fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return false;
          case Answer::TooMuch: {
            // An answer that claims a megabyte and starts to send it.
            std::string head;
            // The header claims 1 << 20 = 1048576 bytes, but only 64 KiB of '{' follows before the
            // close.
            slp::appendVarInt(head, 1 << 20);
            sendAll(c.fd, head + std::string(64 * 1024, '{'));
            return false;
          }
          case Answer::Silent:
            // Silent sends nothing and keeps the connection open.
            break;
        }
        break;
      case Phase::Login: {  // Login Start: the name comes first
        if (id.value != 0) return false;
        const std::string name = takeString(body);
        // An empty or refused name closes the connection, so that client never appears in
        // loggedIn.
        if (name.empty() || refused_.count(name) != 0) return false;
        c.name = name;
        c.phase = Phase::Playing;
        break;
      }
      case Phase::Playing:
        break;  // a logged-in client's packets are of no interest
    }
  }
  return true;
}

void GameServer::serve() {
  for (;;) {
    // The poll set is rebuilt each round: index 0 is the wake pipe, 1 the listener, and 2 onward
    // the clients; the lock is not held while poll waits, so setters can run.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    // Any event on the wake pipe, not just readable data, ends the loop.
    if (fds[0].revents != 0) return;
    std::lock_guard lock(mutex_);
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients_.push_back({fd, Phase::Handshake, "", ""});
    }
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      // Clients are found by fd, since accepts and erasures in this round move entries in clients_
      // away from their fds indices.
      auto it = std::find_if(clients_.begin(), clients_.end(),
                             [&](const Client& c) { return c.fd == fds[k].fd; });
      if (it == clients_.end()) continue;
      char buf[4096];
      const ssize_t n = recv(it->fd, buf, sizeof buf, 0);
      // A recv result of zero or an error drops the client, as does a false from handle.
      bool keep = n > 0;
      if (keep) {
        it->in.append(buf, std::size_t(n));
        keep = handle(*it);
      }
      if (!keep) {
        close(it->fd);
        clients_.erase(it);
      }
    }
  }
}

NameServer::NameServer() {
  // TCP on the UDP socket's port: a port whose TCP side is taken is given back and another tried.
  for (int attempt = 0; attempt < 20 && stream_ < 0; ++attempt) {
    if (socket_ >= 0) close(socket_);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      // A UDP failure stops the attempts at once; stream_ stays negative and the failure is
      // reported below.
      break;
    }
    port_ = ntohs(addr.sin_port);
    const int stream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stream >= 0 && bind(stream, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
        listen(stream, 16) == 0) {
      stream_ = stream;
    } else if (stream >= 0) {
      close(stream);
    }
  }
  if (stream_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the name server stand-in could not bind: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

NameServer::~NameServer() {
  if (thread_.joinable()) {
    const char byte = 'x';
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : {socket_, stream_, wake_[0], wake_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string NameServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void NameServer::srv(const std::string& name, const std::string& target, std::uint16_t port,
                     std::uint16_t priority) {
  std::lock_guard lock(mutex_);
  // Records are stored under the lowercased name, and several SRV entries can be added for one
  // name.
  records_[lower(name)].srv.push_back({target, port, priority});
}

void NameServer::address(const std::string& name, const std::string& ip) {
  std::lock_guard lock(mutex_);
  unsigned char buf[16];
  // An IPv4 text goes in as 4 raw bytes for A, an IPv6 text as 16 raw bytes for AAAA.
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1) {
    records_[lower(name)].a.emplace_back(reinterpret_cast<char*>(buf), 4);
  } else if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) {
    records_[lower(name)].aaaa.emplace_back(reinterpret_cast<char*>(buf), 16);
  } else {
    ADD_FAILURE() << "not an address: " << ip;
  }
}

// The response to one query; empty when it is not one.
std::string NameServer::answer(const std::string& q, bool datagram) const {
  // 17 bytes is the 12-byte header plus a root name byte plus type and class.
  if (q.size() < 17) return {};
  std::string name;
  std::size_t at = 12;
  while (at < q.size() && q[at] != 0) {
    const auto len = static_cast<unsigned char>(q[at]);
    // A length over 63, which also covers compression pointers, or a label running past the end
    // rejects the query.
    if (len > 63 || at + 1 + len > q.size()) return {};
    if (!name.empty()) name += '.';
    name += q.substr(at + 1, len);
    at += 1 + len;
  }
  // at sits on the name's closing zero, after which two bytes of type and two of class must
  // follow.
  if (at + 5 > q.size()) return {};
  // The question is copied as it came in, so the reply can repeat it word for word.
  const std::string question = q.substr(12, at + 5 - 12);
  const int type =
      (static_cast<unsigned char>(q[at + 1]) << 8) | static_cast<unsigned char>(q[at + 2]);
  std::lock_guard lock(mutex_);
  const auto found = records_.find(lower(name));
  std::vector<std::string> rdata;
  if (found != records_.end()) {
    if (type == 1) rdata = found->second.a;
    if (type == 28) rdata = found->second.aaaa;
    if (type == 33) {
      for (const auto& [target, port, priority] : found->second.srv) {
        // SRV rdata is priority, weight 5, port and the target in label form ending with a zero
        // byte; e.g. priority 0, port 25565, "mc.test" gives 00 00 00 05 63 DD 02 "mc" 04 "test"
        // 00.
        std::string r = {char(priority >> 8), char(priority & 0xFF), '\0', '\x05',
                         char(port >> 8),     char(port & 0xFF)};
        std::string rest = target;
        while (!rest.empty()) {
          const auto dot = rest.find('.');
          const std::string label = rest.substr(0, dot);
          r += char(label.size()) + label;
          rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
        }
        r += '\0';
        rdata.push_back(r);
      }
    }
  }
  std::string out = q.substr(0, 2);
  // Flags mark a response with recursion desired and available; an unknown name gets rcode 3
  // (NXDOMAIN), while a known name lacking the type gets no error and zero answers.
  out += found == records_.end() ? std::string("\x81\x83", 2) : std::string("\x81\x80", 2);
  // The reply has one question, as many answers as rdata, and no authority or additional records.
  out += std::string("\x00\x01", 2);
  out += char(rdata.size() >> 8);
  out += char(rdata.size() & 0xFF);
  out += std::string(4, '\0');
  out += question;
  for (const auto& r : rdata) {
    // Each answer names the question through pointer 0xC00C (offset 12), then gives the type,
    // class IN and a TTL of 60 seconds.
    out += std::string("\xc0\x0c", 2);
    out += char(type >> 8);
    out += char(type & 0xFF);
    out += std::string("\x00\x01\x00\x00\x00\x3c", 6);
    out += char(r.size() >> 8);
    out += char(r.size() & 0xFF);
    out += r;
  }
  if (datagram && out.size() > 512) {
    // Too long for a datagram: the header and the question, the TC bit set, no records.
    out.resize(12 + question.size());
    // Byte 2 gains the TC bit, and bytes 6 to 11 zero the answer, authority and additional counts,
    // which tells the client to ask again over TCP.
    out[2] = char(out[2] | 0x02);
    out.replace(6, 6, std::string(6, '\0'));
  }
  return out;
}

// Answers the queries of one TCP connection (each after its two-byte length) until it ends.
void NameServer::serveStream(int fd) const {
  const timeval limit{2, 0};
  // A two-second receive timeout keeps a silent TCP client from blocking the single serve thread
  // for good.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string in;
  char buf[1500];
  for (;;) {
    while (in.size() >= 2) {
      const std::size_t length =
          (static_cast<unsigned char>(in[0]) << 8) | static_cast<unsigned char>(in[1]);
      if (in.size() < 2 + length) break;
      const std::string reply = answer(in.substr(2, length), /*datagram=*/false);
      in.erase(0, 2 + length);
      // A query that cannot be parsed ends the connection, and any bytes still unread are dropped.
      if (reply.empty()) return;
      sendAll(fd, std::string{char(reply.size() >> 8), char(reply.size() & 0xFF)} + reply);
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, std::size_t(n));
  }
}

void NameServer::serve() {
  for (;;) {
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {socket_, POLLIN, 0}, {stream_, POLLIN, 0}};
    // Indices 0, 1 and 2 are the wake pipe, the UDP socket and the TCP listener.
    if (poll(fds, 3, 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[2].revents & POLLIN) {
      const int fd = accept4(stream_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // Each TCP connection is served to its end right here, so UDP queries wait until it
        // finishes.
        serveStream(fd);
        close(fd);
      }
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    char buf[1500];
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        recvfrom(socket_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n <= 0) continue;
    const std::string reply = answer(std::string(buf, std::size_t(n)), /*datagram=*/true);
    if (!reply.empty()) {
      // The reply goes back to whatever address the datagram came from.
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
}

}  // namespace testenv
