// The server check: the host looked up on a thread of its own (left behind when it takes too
// long), then the status exchange over a non-blocking socket, all against one deadline.
#include "bot/ping.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/text.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the tests' own name server listens ("127.0.0.1:PORT"): it takes the place of
// resolv.conf's for the SRV and address look-ups, so that no test asks a name server beyond
// the loopback interface.
constexpr const char* kTestNameserverVariable = "TAVLON_TEST_NAMESERVER";
// Addresses tried one after another before giving up.
constexpr std::size_t kMaxAttempts = 4;

struct Resolution {
  std::string target;  // name contacted
  std::uint16_t targetPort = 0;
  std::vector<tcpEndpoint> targetAddresses;
  std::vector<tcpEndpoint> hostAddresses;
  std::string error;
};

// What the resolver thread and the caller share; the caller may have left when it ends.
struct Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Resolution result;
};

void useTestNameserver() {
  const char* value = std::getenv(kTestNameserverVariable);
  if (value == nullptr) return;
  const std::string_view text(value);
  const auto colon = text.rfind(':');
  const auto port = platform::parseInt64(text.substr(colon + 1));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  if (colon == std::string_view::npos || !port || *port < 1 || *port > 65535 ||
      inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &server.sin_addr) != 1) {
    return;
  }
  server.sin_port = htons(static_cast<std::uint16_t>(*port));
  // glibc's getaddrinfo follows this thread's _res when it was changed after res_init.
  _res.nsaddr_list[0] = server;
  _res.nscount = 1;
  _res.retrans = 1;
  _res.retry = 1;
}

// The SRV record's target and port with the lowest priority (the highest weight among equals);
// nullopt when there is none.
std::optional<std::pair<std::string, std::uint16_t>> srvTarget(const std::string& host) {
  // As long as a DNS message can be: an answer too long for a datagram comes again over TCP
  // (the resolver does that on the TC bit), and res_query returns the answer's full length
  // even when it had to cut it to the buffer, so a smaller buffer would lose records.
  std::vector<unsigned char> answer(NS_MAXMSG);
  const int n = res_query(("_minecraft._tcp." + host).c_str(), ns_c_in, ns_t_srv, answer.data(),
                          static_cast<int>(answer.size()));
  if (n <= 0) return std::nullopt;
  ns_msg msg;
  const int length = std::min(n, static_cast<int>(answer.size()));
  if (ns_initparse(answer.data(), length, &msg) != 0) return std::nullopt;
  std::optional<std::pair<std::string, std::uint16_t>> best;
  int bestPriority = 0x10000, bestWeight = -1;
  for (int k = 0; k < ns_msg_count(msg, ns_s_an); ++k) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, k, &rr) != 0) return best;
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* data = ns_rr_rdata(rr);
    const int priority = ns_get16(data);
    const int weight = ns_get16(data + 2);
    const auto port = static_cast<std::uint16_t>(ns_get16(data + 4));
    char name[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), data + 6, name, sizeof name) < 0) continue;
    if (priority < bestPriority || (priority == bestPriority && weight > bestWeight)) {
      bestPriority = priority;
      bestWeight = weight;
      best = std::make_pair(std::string(name), port);
    }
  }
  // "." as target: the service is decidedly not offered there.
  if (best && (best->first.empty() || best->first == ".")) return std::nullopt;
  return best;
}

std::string resolverReason(int code, const std::string& name) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "adres bulunamadı (" + name + ")";
    case EAI_AGAIN:
      return "ad sunucusu yanıt vermedi (" + name + ")";
    default:
      return "adres çözülemedi (" + name + ")";
  }
}

std::vector<tcpEndpoint> addressesOf(const std::string& name, std::uint16_t port,
                                     std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int code = getaddrinfo(name.c_str(), nullptr, &hints, &list);
  std::vector<tcpEndpoint> out;
  if (code != 0) {
    if (error != nullptr) *error = resolverReason(code, name);
    return out;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    auto e = endpointOf(a->ai_addr, a->ai_addrlen);
    if (!e) continue;
    e->port = port;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == *e;
    if (!seen) out.push_back(*e);
  }
  freeaddrinfo(list);
  return out;
}

Resolution resolve(const std::string& host, std::int64_t port) {
  Resolution r;
  r.target = host;
  r.targetPort = static_cast<std::uint16_t>(port);
  res_init();
  useTestNameserver();
  if (port == kGamePort && !isAddressLiteral(host)) {
    if (auto srv = srvTarget(host)) {
      r.target = srv->first;
      r.targetPort = srv->second;
      // The host's own addresses too: a bot that skips SRV connects there.
      r.hostAddresses = addressesOf(host, static_cast<std::uint16_t>(port), nullptr);
    }
  }
  r.targetAddresses = addressesOf(r.target, r.targetPort, &r.error);
  return r;
}

// Resolution within the deadline, or an error that says it took too long.
Resolution resolveUntil(const std::string& host, std::int64_t port, Clock::time_point deadline,
                        std::string_view limitText) {
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, host, port] {
      Resolution r = resolve(host, port);
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(r);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    Resolution r;
    r.error = "ad çözümlemesi başlatılamadı";
    return r;
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
    Resolution r;
    r.target = host;
    r.error = "ad çözümlemesi " + std::string(limitText) + " içinde bitmedi (" + host + ")";
    return r;
  }
  return std::move(pending->result);
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : int(left.count());
}

std::string connectReason(int error, const std::string& target) {
  switch (error) {
    case ECONNREFUSED:
      return "bağlantı reddedildi (" + target + ")";
    case ETIMEDOUT:
      return "bağlantı zaman aşımına uğradı (" + target + ")";
    case ENETUNREACH:
    case EHOSTUNREACH:
      return "sunucuya ağ yolu yok (" + target + ")";
    default:
      return "bağlantı kurulamadı (" + target + "): " + std::strerror(error);
  }
}

// A connected non-blocking socket to one of the addresses, or -1 with error set.
int connectTo(const std::vector<tcpEndpoint>& addresses, const std::string& target,
              Clock::time_point deadline, std::string_view limitText, std::string& error) {
  error = "adres bulunamadı (" + target + ")";
  for (std::size_t k = 0; k < addresses.size() && k < kMaxAttempts; ++k) {
    const tcpEndpoint& e = addresses[k];
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (e.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_port = htons(e.port);
      std::memcpy(&in->sin_addr, e.address.data(), 4);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(e.port);
      std::memcpy(&in6->sin6_addr, e.address.data(), 16);
      length = sizeof(sockaddr_in6);
    }
    const int fd = socket(e.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = connectReason(errno, target);
      continue;
    }
    int code = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
      code = errno;
      if (code == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        do {
          ready = poll(&p, 1, remainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        socklen_t size = sizeof code;
        if (ready <= 0) {
          code = ETIMEDOUT;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
          code = errno;
        }
      }
    }
    if (code == 0) return fd;
    close(fd);
    error = code == ETIMEDOUT && remainingMs(deadline) == 0
                ? "sunucu " + std::string(limitText) + " içinde bağlantıyı kabul etmedi (" +
                      target + ")"
                : connectReason(code, target);
    if (remainingMs(deadline) == 0) break;
  }
  return -1;
}

// Sends the request and reads the answer's JSON; empty with error set when there is none.
std::string exchange(int fd, std::string_view host, std::uint16_t port, Clock::time_point deadline,
                     std::string_view limitText, std::int64_t& latencyMs, std::string& error) {
  const std::string request = slp::statusRequest(host, port);
  std::size_t sent = 0;
  const auto timedOut = [&] {
    error = "sunucu " + std::string(limitText) + " içinde yanıt vermedi";
    return std::string();
  };
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error = std::string("istek gönderilemedi: ") + std::strerror(errno);
      return {};
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, remainingMs(deadline)) == 0) return timedOut();
  }
  const auto askedAt = Clock::now();
  std::string received;
  char buf[16384];
  while (true) {
    const slp::Frame frame = slp::readStatusFrame(received);
    if (frame.status == slp::Frame::Status::Complete) {
      latencyMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - askedAt).count();
      return frame.json;
    }
    if (frame.status == slp::Frame::Status::Invalid) {
      error = frame.error;
      return {};
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return timedOut();
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      error = std::string("yanıt okunamadı: ") + std::strerror(errno);
      return {};
    }
    if (n == 0) {
      error = received.empty() ? "sunucu yanıt vermeden bağlantıyı kapattı"
                               : "sunucu yanıtın ortasında bağlantıyı kapattı";
      return {};
    }
    received.append(buf, std::size_t(n));
  }
}

std::string hostPort(const std::string& name, std::int64_t port) {
  const bool v6 = name.find(':') != std::string::npos;
  return (v6 ? "[" + name + "]" : name) + ":" + std::to_string(port);
}

}  // namespace

bool isAddressLiteral(std::string_view host) {
  unsigned char buf[16];
  const std::string h(host);
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

serverCheck pingServer(std::string_view host, std::int64_t port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::string limitText = std::to_string((limit.count() + 999) / 1000) + " sn";
  serverCheck check;
  check.host = std::string(host);
  check.port = port;
  check.target = hostPort(check.host, port);
  if (check.host.empty() || port < 1 || port > 65535) {
    check.error = "geçersiz adres";
    return check;
  }
  // No name holds them, and the name is printed wherever the check is reported.
  if (const std::string shown = platform::visibleText(check.host); shown != check.host) {
    check.target = hostPort(shown, port);
    check.error = "geçersiz adres (kontrol karakteri içeriyor)";
    return check;
  }
  const Resolution r = resolveUntil(check.host, port, deadline, limitText);
  check.target =
      hostPort(r.target.empty() ? check.host : r.target, r.targetPort ? r.targetPort : port);
  check.endpoints = r.targetAddresses;
  for (const auto& e : r.hostAddresses) {
    bool seen = false;
    for (const auto& o : check.endpoints) seen = seen || o == e;
    if (!seen) check.endpoints.push_back(e);
  }
  if (!r.error.empty()) {
    check.error = r.error;
    return check;
  }
  const int fd = connectTo(r.targetAddresses, check.target, deadline, limitText, check.error);
  if (fd < 0) return check;
  const std::string json =
      exchange(fd, r.target, r.targetPort, deadline, limitText, check.latencyMs, check.error);
  close(fd);
  if (json.empty()) return check;
  slp::ParsedAnswer parsed = slp::parseStatusJson(json);
  if (!parsed.answer) {
    check.error = parsed.error;
    return check;
  }
  check.answer = std::move(*parsed.answer);
  check.reachable = true;
  return check;
}

std::string pingAnswerText(const serverCheck& check) {
  const auto count = [](const std::optional<std::int64_t>& n) {
    return n ? std::to_string(*n) : std::string("?");
  };
  return " Sunucu yanıt verdi: " + check.answer.versionName + ", " +
         count(check.answer.playersOnline) + "/" + count(check.answer.playersMax) + " oyuncu";
}

void printPingLine(const serverCheck& check, std::string_view tail) {
  if (check.reachable) {
    checkLine(pingAnswerText(check));
  } else {
    logWarn("Sunucuya ulaşılamadı: " + check.error + "." + std::string(tail));
  }
}
