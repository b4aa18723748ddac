// Stand-ins of the tests' own for the network: a game server that answers status requests and
// keeps the connections of the accounts it lets in, and a name server for SRV and address
// records, both on the loopback interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

/// A game server on 127.0.0.1 (or ::1) on a free port, serving on a thread of its own.
class GameServer {
 public:
  /// What it answers to a status request (Raw: the text set by answerWith, as it is).
  enum class Answer { Status, Garbage, TooMuch, Silent, Raw };
  explicit GameServer(bool ipv6 = false);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;
  std::uint16_t port() const { return port_; }
  /// "Paper 1.21.8" unless set; players.online counts the open logins.
  void setVersionName(std::string name);
  void setAnswer(Answer answer);
  /// Answers each status request with text as the answer's JSON, whatever it holds.
  void answerWith(std::string text);
  /// Runs hook on the server's thread when a status request has come in, before it is answered
  /// (an empty hook: none).
  void onStatusRequest(std::function<void()> hook);
  /// Logins of this name are closed at once, as a server does with a banned account.
  void refuse(std::string username);
  /// The names whose logins are open now, sorted.
  std::vector<std::string> loggedIn() const;
  /// Closes the listener and every connection: the server is down from now on.
  void stop();

 private:
  enum class Phase { Handshake, Status, Login, Playing };
  struct Client {
    int fd;
    Phase phase;
    std::string in;
    std::string name;  // set once logged in
  };
  void serve();
  bool handle(Client& c);  // false: close it
  std::string statusJson() const;

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string versionName_ = "Paper 1.21.8";
  Answer answer_ = Answer::Status;
  std::string raw_;
  std::function<void()> onStatus_;
  std::set<std::string> refused_;
  std::vector<Client> clients_;
  std::thread thread_;
};

/// A DNS server on 127.0.0.1 over UDP and TCP (on the same port): SRV, A and AAAA records set by
/// the test, NXDOMAIN for every other name. An answer longer than 512 bytes goes over UDP as a
/// truncated one (the TC bit, no records), as name servers do; over TCP it goes whole.
class NameServer {
 public:
  NameServer();
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;
  /// "127.0.0.1:PORT", for TAVLON_TEST_NAMESERVER.
  std::string address() const;
  void srv(const std::string& name, const std::string& target, std::uint16_t port,
           std::uint16_t priority = 10);
  /// An A record (IPv4 text) or an AAAA record (IPv6 text).
  void address(const std::string& name, const std::string& ip);

 private:
  struct Srv {
    std::string target;
    std::uint16_t port, priority;
  };
  struct Records {
    std::vector<Srv> srv;
    std::vector<std::string> a, aaaa;  // 4 or 16 bytes each
  };
  void serve();
  void serveStream(int fd) const;
  /// The response to one query; a datagram's holds no record when they would not fit in 512.
  std::string answer(const std::string& query, bool datagram) const;

  int socket_ = -1;
  int stream_ = -1;  // the TCP listener
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Records> records_;
  std::thread thread_;
};

}  // namespace testenv
