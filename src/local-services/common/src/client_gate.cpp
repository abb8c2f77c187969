/*
 * Limits how many connections are open at once, in total and per local user, and keeps accepting
 * when accept itself fails. accept_next() yields a socket, peer_user() asks the kernel which user
 * owns its other end, and admit() books an entry and returns a Slot, whose destructor gives the
 * entry back. When room is needed, the connection idle for longest among those considered is cut;
 * busy ones are left alone. An entry and its Slot refer to each other, so whichever goes first has
 * to break the link.
 */
#include "nivor/local_services/client_gate.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Once this many connections were open at once, the heap is trimmed when
// no more than a few are left, this long after.
constexpr std::size_t kTrimAfter = 64;
constexpr std::size_t kTrimBelow = 8;
constexpr std::chrono::seconds kTrimDelay{1};
// How long the kernel gets to say who owns a socket.
constexpr timeval kDiagTimeout{0, 200'000};

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

// One log line per kind of trouble per minute.
bool time_for_line(std::chrono::steady_clock::time_point& next) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next) return false;
  next = now + std::chrono::minutes(1);
  return true;
}

}  // namespace

// Looks the peer's socket up by addresses and ports through the kernel's socket diagnostics. A
// failure, a time-out or an IPv6 end gives nullopt, which admit() counts as one shared unknown
// client.
std::optional<uid_t> peer_user(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec || !local.address().is_v4() || !remote.address().is_v4()) return std::nullopt;

  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kDiagTimeout, sizeof kDiagTimeout);
  // The peer's socket: its own end is our remote end.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  // Source and destination are the peer's view: for a client on port 50000 and a server on 8443,
  // the socket asked for has source 50000 and destination 8443. Ports need htons(); the address
  // bytes are in network order already.
  ask.request.id.idiag_sport = htons(remote.port());
  ask.request.id.idiag_dport = htons(local.port());
  const auto source = remote.address().to_v4().to_bytes();
  const auto destination = local.address().to_v4().to_bytes();
  std::memcpy(ask.request.id.idiag_src, source.data(), source.size());
  std::memcpy(ask.request.id.idiag_dst, destination.data(), destination.size());
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> user;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // The length is tested before the header is read, so a time-out (n is -1) stops here. An error
    // reply has another message type and leaves user empty.
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len <= static_cast<std::uint32_t>(n)) {
      user = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
    }
  }
  ::close(fd);
  return user;
}

// self_ is a shared pointer to this gate's address; slots and the trim timer keep weak copies to
// tell whether the gate still exists. The gate must therefore stay at one address.
ClientGate::ClientGate(asio::any_io_executor executor, Limits limits)
    : limits_(limits), trim_(std::move(executor)), self_(std::make_shared<ClientGate*>(this)) {}

// The slots' weak hold ends here: a slot that outlives its gate does nothing.
ClientGate::~ClientGate() = default;

ClientGate::Slot::~Slot() {
  if (auto gate = gate_.lock()) (*gate)->release(entry_);
}

void ClientGate::Slot::busy(bool busy) {
  // A slot that was cut has no gate and its entry is erased, so entry_ must not be touched before
  // this test.
  if (!gate_.lock()) return;
  entry_->busy = busy;
  entry_->since = std::chrono::steady_clock::now();
}

std::size_t ClientGate::count_of(const std::optional<uid_t>& client) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.client == client; }));
}

// The outer optional sets the scope: empty means every client, while one that holds an empty value
// means the unknown client. Returns false when nothing in scope is idle.
bool ClientGate::cut_oldest_idle(const std::optional<std::optional<uid_t>>& client) {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->busy || (client && it->client != *client)) continue;
    if (oldest == entries_.end() || it->since < oldest->since) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  // The slot lets go first, so that its destructor does not release an entry erased here. The
  // callback is moved out and run after the erase, when the list is consistent again.
  oldest->slot->gate_.reset();
  std::function<void()> cut = std::move(oldest->cut);
  entries_.erase(oldest);
  if (cut) cut();
  return true;
}

bool ClientGate::cut_idle() { return cut_oldest_idle(std::nullopt); }

std::unique_ptr<ClientGate::Slot> ClientGate::admit(std::optional<uid_t> client, std::function<void()> cut) {
  static std::chrono::steady_clock::time_point next_line{};
  bool room = true;
  // A client at its own limit gives up one of its own idle connections, so the total does not
  // grow. With a limit of 2 and both busy, its third is refused even if other clients have idle
  // ones.
  if (count_of(client) >= limits_.per_client) {
    room = cut_oldest_idle(std::optional<std::optional<uid_t>>(client));
  } else if (entries_.size() >= limits_.total) {
    // Room is made at the expense of the client that holds the most.
    std::map<std::optional<uid_t>, std::size_t> held;
    // Only idle connections are counted, since a busy one cannot be cut. If A has 5 busy and 1
    // idle and B has 3 idle, B loses its oldest.
    for (const Entry& e : entries_) {
      if (!e.busy) ++held[e.client];
    }
    const auto fullest =
        std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    room = fullest != held.end() && cut_oldest_idle(std::optional<std::optional<uid_t>>(fullest->first));
  }
  if (!room) {
    if (time_for_line(next_line)) {
      log::warning("services: a connection refused: " + std::to_string(entries_.size()) + " open, all busy");
    }
    return nullptr;
  }
  entries_.push_back(Entry{client, false, std::chrono::steady_clock::now(), std::move(cut), nullptr});
  peak_ = std::max(peak_, entries_.size());
  auto entry = std::prev(entries_.end());
  std::unique_ptr<Slot> slot(new Slot(self_, entry));
  entry->slot = slot.get();
  return slot;
}

void ClientGate::release(std::list<Entry>::iterator entry) {
  entries_.erase(entry);
  // A burst has closed: what it took from the heap goes back to the system.
  if (peak_ < kTrimAfter || entries_.size() > kTrimBelow || trim_waiting_) return;
  // Keeps further releases from arming the timer again. After a peak of 70, the release that
  // leaves 8 open gets here; the callback then lowers the peak to the current count, so the next
  // trim needs a new burst.
  trim_waiting_ = true;
  trim_.expires_after(kTrimDelay);
  trim_.async_wait([weak = std::weak_ptr<ClientGate*>(self_)](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    ClientGate& gate = **self;
    gate.trim_waiting_ = false;
    gate.peak_ = gate.entries_.size();
    ::malloc_trim(0);
  });
}

asio::awaitable<std::optional<tcp::socket>> accept_next(tcp::acceptor& acceptor, asio::any_io_executor executor,
                                                        ClientGate& gate) {
  static std::chrono::steady_clock::time_point next_line{};
  for (;;) {
    auto op = acceptor.async_accept(executor, kAwaitTuple);
    auto [ec, socket] = co_await std::move(op);
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return std::nullopt;
    if (!ec) co_return std::move(socket);
    if (ec == asio::error::connection_aborted) continue;
    if (time_for_line(next_line)) log::warning("services: accepting failed with " + ec.message() + "; waiting");
    // A cut connection frees its descriptor once its close has run, which
    // is queued before this goes on. With nothing to cut, a pause.
    if (gate.cut_idle()) {
      auto after_close = asio::post(acceptor.get_executor(), asio::use_awaitable);
      co_await std::move(after_close);
      continue;
    }
    asio::steady_timer wait(acceptor.get_executor(), kAcceptBackOff);
    auto pause = wait.async_wait(kAwaitTuple);
    co_await std::move(pause);
  }
}

asio::awaitable<bool> first_bytes(tcp::socket& socket, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), limit);
  constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
  // wait_read consumes nothing, so the bytes are still there for the TLS handshake. Neither wait
  // throws, so the first to finish decides and the other is cancelled: index 0 is the socket, 1
  // the timer.
  auto either = co_await (socket.async_wait(tcp::socket::wait_read, kTuple) || timer.async_wait(kTuple));
  if (either.index() != 0) co_return false;
  auto [ec] = std::get<0>(either);
  co_return !ec;
}

}  // namespace nivor::local_services
