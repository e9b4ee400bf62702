/*
 * Runs reverse (PTR) lookups through c-ares on one thread of its own. QueryPTR, on any thread,
 * queues a TDnsQuery under FLock and wakes the thread through the eventfd. Execute moves queued
 * queries into c-ares up to FMaxInFlight, then polls the wake fd and the sockets that c-ares
 * reported through SocketState. It feeds the readiness it sees back with ares_process_fd. Each
 * finished query passes through QueryDone, which completes it with the first PTR answer.
 */
#include "Core/Dns/AresResolver.h"

#include "Common/Exceptions.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

namespace Core {

namespace {

// ares_library_init is process-wide, so all resolvers share this one call.
std::once_flag AresInitOnce;

std::uint16_t ReadU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Skips one encoded name at pos; false when it runs past the message.
bool SkipName(const unsigned char* buf, int len, int& pos) {
  char* name = nullptr;
  long enclen = 0;
  if (ares_expand_name(buf + pos, buf, len, &name, &enclen) != ARES_SUCCESS) return false;
  ares_free_string(name);
  // A name ending in a compression pointer occupies only two bytes at pos, so enclen can be much
  // shorter than the expanded name.
  pos += static_cast<int>(enclen);
  return pos <= len;
}

// The first PTR record of the answer section, whatever its owner name; nothing when the
// message has none or is malformed. The message comes from the network: every read is
// checked against len.
std::optional<std::string> FirstPtr(const unsigned char* buf, int len) {
  if (buf == nullptr || len < HFIXEDSZ) return std::nullopt;
  const int questions = ReadU16(buf + 4);
  const int answers = ReadU16(buf + 6);
  int pos = HFIXEDSZ;
  for (int i = 0; i < questions; ++i) {
    if (!SkipName(buf, len, pos) || pos + QFIXEDSZ > len) return std::nullopt;
    pos += QFIXEDSZ;
  }
  for (int i = 0; i < answers; ++i) {
    if (!SkipName(buf, len, pos) || pos + RRFIXEDSZ > len) return std::nullopt;
    // The fixed part after the owner name holds the type at +0, the class at +2, the TTL at +4 and
    // the data length at +8; only the type and the data length are read.
    const int type = ReadU16(buf + pos);
    const int dataLen = ReadU16(buf + pos + 8);
    pos += RRFIXEDSZ;
    if (pos + dataLen > len) return std::nullopt;
    if (type == T_PTR) {
      char* name = nullptr;
      long enclen = 0;
      // The PTR data is itself a name that may be compressed, so it is expanded against the whole
      // message rather than copied from the record data.
      if (ares_expand_name(buf + pos, buf, len, &name, &enclen) != ARES_SUCCESS) return std::nullopt;
      std::string result(name);
      ares_free_string(name);
      if (result.empty()) return std::nullopt;
      return result;
    }
    pos += dataLen;
  }
  return std::nullopt;
}

} // namespace

struct TAresResolver::TChannel {
  ares_channel Channel = nullptr;
  std::map<ares_socket_t, short> Sockets; // c-ares sockets and the poll events each wants
  // Queries handed to c-ares whose QueryDone has not run yet; Execute weighs this against
  // FMaxInFlight.
  std::size_t InFlight = 0;

  // c-ares calls this from inside its own calls on the resolver thread. A socket with neither
  // interest is leaving, so it drops out of the poll set; otherwise its entry is overwritten.
  static void SocketState(void* data, ares_socket_t socket, int readable, int writable) {
    auto* self = static_cast<TChannel*>(data);
    if (!readable && !writable) {
      self->Sockets.erase(socket);
      return;
    }
    self->Sockets[socket] = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  }
};

namespace {

// What c-ares carries for one query between ares_query and its callback.
struct TInFlight {
  std::shared_ptr<TDnsQuery> Query;
  TAresResolver::TChannel* Channel;
};

void QueryDone(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  // Takes back the TInFlight allocated in Execute, so it is freed on every status, including the
  // destruction status reported during ares_destroy.
  std::unique_ptr<TInFlight> flight(static_cast<TInFlight*>(arg));
  --flight->Channel->InFlight;
  std::optional<std::string> answer;
  // Any failure status, and a successful reply without a PTR record, deliver an empty answer.
  if (status == ARES_SUCCESS) answer = FirstPtr(abuf, alen);
  flight->Query->Complete(answer);
}

} // namespace

TAresResolver::TAresResolver(const TAresOptions& Options)
    : FChannel(std::make_unique<TChannel>()), FMaxInFlight(Options.MaxInFlight == 0 ? 1 : Options.MaxInFlight) {
  std::call_once(AresInitOnce, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options options{};
  options.sock_state_cb = &TChannel::SocketState;
  options.sock_state_cb_data = FChannel.get();
  options.timeout = Options.TimeoutMs;
  options.tries = Options.Tries;
  const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  int status = ares_init_options(&FChannel->Channel, &options, mask);
  if (status != ARES_SUCCESS)
    throw Common::Exception(std::string("Cannot start the name resolver: ") + ares_strerror(status));
  if (!Options.Servers.empty()) {
    status = ares_set_servers_ports_csv(FChannel->Channel, Options.Servers.c_str());
    if (status != ARES_SUCCESS) {
      // The destructor does not run for a constructor that throws, so the channel is destroyed
      // here.
      ares_destroy(FChannel->Channel);
      throw Common::Exception("Invalid name servers \"" + Options.Servers + "\": " + ares_strerror(status));
    }
  }
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) {
    ares_destroy(FChannel->Channel);
    Common::RaiseLastOSError("eventfd");
  }
  // The thread starts last, after every step that can throw, so a failed constructor never leaves
  // a thread running.
  FThread = std::thread([this] { Execute(); });
}

TAresResolver::~TAresResolver() {
  {
    std::lock_guard lock(FLock);
    FTerminated = true;
  }
  // The wake comes after the flag is set, so a poll blocked without a timeout returns and sees it.
  Wake();
  FThread.join();
  close(FWakeFd);
}

std::shared_ptr<TDnsQuery> TAresResolver::QueryPTR(const std::string& Name, TDnsQuery::TCallback Callback) {
  auto query = std::make_shared<TDnsQuery>(Name, std::move(Callback));
  {
    std::lock_guard lock(FLock);
    if (FTerminated) return nullptr;
    FQueue.push_back(query);
  }
  Wake();
  return query;
}

void TAresResolver::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof(one));
}

void TAresResolver::Execute() {
  TChannel& ch = *FChannel;
  std::vector<pollfd> fds;
  for (;;) {
    // Hand queued requests to c-ares while there is room; cancelled ones are dropped
    // before they cost a packet.
    bool terminated;
    std::vector<std::shared_ptr<TDnsQuery>> start;
    {
      std::lock_guard lock(FLock);
      terminated = FTerminated;
      // start.size() counts the queries already picked this round. With 62 in flight and a limit
      // of 64, for example, only 2 are taken.
      while (!terminated && !FQueue.empty() && ch.InFlight + start.size() < FMaxInFlight) {
        start.push_back(std::move(FQueue.front()));
        FQueue.pop_front();
      }
    }
    if (terminated) break;
    for (auto& query : start) {
      if (!query->Pending()) continue;
      ++ch.InFlight;
      auto* flight = new TInFlight{query, &ch};
      // If c-ares ends the query at once, QueryDone runs inside this call; InFlight was raised
      // before it, so the decrement balances.
      ares_query(ch.Channel, query->Name().c_str(), C_IN, T_PTR, &QueryDone, flight);
    }

    fds.clear();
    fds.push_back({FWakeFd, POLLIN, 0});
    for (const auto& [socket, events] : ch.Sockets) fds.push_back({socket, events, 0});
    int timeoutMs = -1;
    timeval tv{};
    if (ares_timeout(ch.Channel, nullptr, &tv) != nullptr)
      timeoutMs = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) continue; // EINTR; the fds are valid, so nothing else is expected
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = read(FWakeFd, &count, sizeof(count));
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const short ev = fds[i].revents;
      if (ev == 0) continue;
      // Errors and hang-ups count as readable, so c-ares reads the socket and sees the failure.
      const bool readable = (ev & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (ev & POLLOUT) != 0;
      ares_process_fd(ch.Channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Expired tries and time-outs.
    ares_process_fd(ch.Channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }

  // Shutdown: in-flight queries end through their callbacks (ARES_EDESTRUCTION), queued
  // ones without ever being sent.
  ares_destroy(ch.Channel);
  ch.Channel = nullptr;
  std::deque<std::shared_ptr<TDnsQuery>> rest;
  {
    std::lock_guard lock(FLock);
    rest.swap(FQueue);
  }
  // Queued queries complete without a name; cancelled ones ignore it because Complete checks
  // FDone.
  for (auto& query : rest) query->Complete(std::nullopt);
}

} // namespace Core
