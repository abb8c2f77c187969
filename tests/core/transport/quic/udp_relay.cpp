/*
 * Pairs UDP sources by the ticket they send and passes datagrams between the two addresses of a
 * ticket. One thread polls the socket and alone touches the maps; other threads reach it only
 * through atomics, and the address is fixed before the thread starts.
 */
#include "udp_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nivor::transport::testing {

namespace {

// How often the relay thread looks at its stop flag.
constexpr int kPollMillis = 20;

}  // namespace

UdpRelay::UdpRelay() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  UdpAddress any(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  if (::bind(fd_, any.data(), static_cast<socklen_t>(any.size())) != 0) throw std::runtime_error("bind failed");
  socklen_t length = static_cast<socklen_t>(address_.capacity());
  ::getsockname(fd_, address_.data(), &length);
  address_.resize(length);
  thread_ = std::thread([this] { run(); });
}

UdpRelay::~UdpRelay() {
  // The thread must have ended before the descriptor is closed; it sees the flag within about one
  // 20 ms poll.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void UdpRelay::run() {
  Bytes buffer(65536);
  while (!stop_) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, kPollMillis) <= 0) continue;
    UdpAddress from;
    socklen_t length = static_cast<socklen_t>(from.capacity());
    // Does not block even if poll's datagram has vanished, so the stop flag is still seen.
    ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, from.data(), &length);
    if (got < 0) continue;
    from.resize(length);
    handle(from, Bytes(buffer.begin(), buffer.begin() + got));
  }
}

void UdpRelay::handle(const UdpAddress& from, const Bytes& datagram) {
  // Binding requests are dropped too, so no new address can bind meanwhile.
  if (blackhole_) return;
  auto bound = ticket_of_.find(from);
  bool binding = !datagram.empty() && datagram[0] == kRelayBindRequest;
  Bytes ticket = binding ? Bytes(datagram.begin() + 1, datagram.end()) : Bytes{};
  // A QUIC packet may begin with 0x01 too: from a bound address only a
  // repeat of its own ticket is a binding request.
  if (binding && (bound == ticket_of_.end() || bound->second == ticket)) {
    auto& sides = by_ticket_[ticket];
    if (bound == ticket_of_.end()) {
      // A third address for a ticket gets no answer and stays unbound.
      if (sides.size() >= 2) return;
      sides.push_back(from);
      ticket_of_[from] = ticket;
    }
    // A repeated request is answered again without being listed twice, which covers a lost reply.
    Bytes reply{kRelayBindReply};
    auto text = format_socket_address(from);
    reply.insert(reply.end(), text.begin(), text.end());
    ::sendto(fd_, reply.data(), reply.size(), 0, from.data(), static_cast<socklen_t>(from.size()));
    return;
  }
  if (bound == ticket_of_.end()) return;
  // With A and B bound, A's datagram goes to B alone; with only A bound it goes nowhere.
  for (const auto& side : by_ticket_[bound->second]) {
    if (side == from) continue;
    ::sendto(fd_, datagram.data(), datagram.size(), 0, side.data(), static_cast<socklen_t>(side.size()));
    ++forwarded_;
  }
}

}  // namespace nivor::transport::testing
