/*
 * Runs many QUIC connections over one UDP socket. A receive coroutine reads packets in batches and
 * routes each by its destination connection ID, or lets a client's first packet start a connection
 * that is matched with a waiting accept. Sends go out in batches, segmented by the kernel where
 * possible; once the socket blocks, leftover packets are copied to a shared queue that drains
 * before the waiting connections flush again. Connection tables, accept queues and the blocked
 * state belong to one strand. Destroying the QuicEndpoint stops accepting, while destroying the
 * EndpointRef shared with pending operations closes the core.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include "nivor/base/log.h"
#include "quic_core.h"

namespace nivor::transport {

namespace quic_detail {

namespace {

// Closes the endpoints of an execution context that is destroyed while they
// still wait: a connection keeps its waiting operations (and through their
// handlers whatever awaits them) and the endpoint keeps the connection, so
// none of it would be freed with the context's own operations.
class EndpointRegistry final : public asio::execution_context::service {
 public:
  using key_type = EndpointRegistry;
  inline static asio::execution_context::id id;

  explicit EndpointRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<EndpointCore>& core) {
    std::lock_guard lock(mutex_);
    // Entries of endpoints already gone are pruned on each add, so the list does not grow with
    // every endpoint the context has ever had.
    std::erase_if(cores_, [](const std::weak_ptr<EndpointCore>& weak) { return weak.expired(); });
    cores_.push_back(core);
  }

 private:
  // No thread runs the context any more, so the strand's work may run here.
  void shutdown() override {
    std::vector<std::weak_ptr<EndpointCore>> cores;
    {
      std::lock_guard lock(mutex_);
      // The list is taken out under the lock and closed outside it, so close() and the handlers it
      // completes do not run with mutex_ held.
      cores.swap(cores_);
    }
    for (const auto& weak : cores) {
      if (auto core = weak.lock()) core->close();
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<EndpointCore>> cores_;
};

// The view copies nothing and is good only while the bytes behind it live. Lookups use it
// directly; add_cid() makes an owning string for the stored key.
std::string_view cid_key(const std::uint8_t* data, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(data), length);
}

// Room for one UDP_SEGMENT (a 16-bit size) or UDP_GRO (an int) control message.
union SegmentControl {
  char bytes[CMSG_SPACE(sizeof(int))];
  // Never read: it gives the byte array the alignment that the CMSG macros need.
  cmsghdr align;
};

// Asking for UDP_SEGMENT's value fails where the kernel does not know it.
bool can_segment(int fd) {
  int size = 0;
  socklen_t length = sizeof size;
  return ::getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &size, &length) == 0;
}

bool enable_coalescing(int fd) {
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

// The size of the packets the kernel coalesced into this read, 0 when it
// holds one packet.
std::size_t coalesced_size(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_UDP || c->cmsg_type != UDP_GRO) continue;
    int size = 0;
    // Copied out rather than read through a cast pointer, as CMSG_DATA promises no alignment for
    // an int.
    std::memcpy(&size, CMSG_DATA(c), sizeof size);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }
  return 0;
}

// Packets from `from` that go out as one segmented send: a run of the first
// one's length, which a shorter packet ends.
std::size_t segment_run(const std::size_t* lengths, std::size_t from, std::size_t count) {
  // The kernel cuts a segmented send into equal pieces of which the last may be shorter. Lengths
  // 1200, 1200, 800, 1200 from index 0 give 3: the 800 joins and ends the run. Lengths 800, 1200
  // give 1, since a longer packet cannot join. `from` must be below `count`.
  const std::size_t size = lengths[from];
  std::size_t n = 1;
  std::size_t bytes = size;
  while (from + n < count && n < kMaxSegments && lengths[from + n] <= size &&
         bytes + lengths[from + n] <= kMaxSegmentedBytes) {
    bytes += lengths[from + n];
    if (lengths[from + n++] < size) break;
  }
  return n;
}

}  // namespace

// Timestamps for ngtcp2 have to move forward steadily, so they come from the steady clock and not
// the wall clock.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

IoError quic_error(std::string text) { return IoError(IoErrorKind::other, std::move(text)); }


Address Address::from(const UdpAddress& address) {
  Address result;
  std::memcpy(&result.storage, address.data(), address.size());
  result.length = static_cast<socklen_t>(address.size());
  return result;
}

Address Address::from(const sockaddr* addr, socklen_t length) {
  Address result;
  // Clamped so that an overlong address cannot write past the storage; the stored length is the
  // clamped one.
  length = std::min<socklen_t>(length, sizeof result.storage);
  std::memcpy(&result.storage, addr, length);
  result.length = length;
  return result;
}

UdpAddress Address::to_udp() const {
  UdpAddress result;
  // The sockaddr bytes carry the address family, so the same copy serves IPv4 and IPv6.
  std::memcpy(result.data(), &storage, length);
  result.resize(length);
  return result;
}

// The last reference can go away on any thread, but close() has to run on the strand. The posted
// handler takes over the ownership and so keeps the core alive until it has closed. The strand is
// copied out first because `owned` is moved into the handler.
EndpointRef::~EndpointRef() {
  auto owned = std::move(core);
  Strand strand = owned->strand();
  asio::post(strand, [owned = std::move(owned)] { owned->close(); });
}

EndpointCore::EndpointCore(Strand strand, UdpSocket socket, UdpSocket punch_socket, QuicOptions options,
                           std::unique_ptr<TlsContext> tls, Address local)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      punch_socket_(std::move(punch_socket)),
      options_(std::move(options)),
      tls_(std::move(tls)),
      local_(local) {}

EndpointCore::~EndpointCore() = default;

// Checks the socket, makes the TLS context, wraps a duplicate descriptor and starts the receive
// loop. The socket is taken by value, so a failed create closes the caller's descriptor as well.
channel::IoResult<std::shared_ptr<EndpointCore>> EndpointCore::create(UdpSocket socket, QuicOptions options) {
  if (!socket.is_open()) return std::unexpected(IoError(IoErrorKind::invalid_input, "the UDP socket is not open"));
  if (options.alpn.empty()) {
    return std::unexpected(IoError(IoErrorKind::invalid_input, "no application protocol is set"));
  }
  boost::system::error_code ec;
  auto local = socket.local_endpoint(ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  if (local.port() == 0) return std::unexpected(IoError(IoErrorKind::invalid_input, "the UDP socket is not bound"));

  // The QUIC traffic runs on a duplicate descriptor; the caller's own one
  // stays for punch bytes. Both reach the same socket.
  int duplicate = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return std::unexpected(IoError::from_errno("dup", errno));

  auto tls = TlsContext::create(options.alpn);
  if (!tls) {
    ::close(duplicate);
    return std::unexpected(tls.error());
  }

  Strand strand = asio::make_strand(socket.get_executor());
  UdpSocket quic_socket(strand);
  // Until this succeeds the duplicate is a bare descriptor and the error paths close it by hand.
  // Afterwards quic_socket owns it, and a later return closes it through the destructor.
  quic_socket.assign(local.protocol(), duplicate, ec);
  if (ec) {
    ::close(duplicate);
    return std::unexpected(IoError::from_error_code(ec));
  }
  quic_socket.non_blocking(true, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Larger kernel buffers absorb bursts; the system may grant less.
  ::setsockopt(duplicate, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  ::setsockopt(duplicate, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);

  std::shared_ptr<EndpointCore> core(new EndpointCore(strand, std::move(quic_socket), std::move(socket),
                                                      std::move(options), std::move(*tls), Address::from(local)));
  // Both flags must be set before the receive loop is spawned, as it reads receive_offload_ once
  // to size its buffers. send_offload_ may still be turned off later by send_packets().
  if (core->options_.segmentation_offload) {
    core->send_offload_ = can_segment(duplicate);
    core->receive_offload_ = enable_coalescing(duplicate);
  }
  asio::use_service<EndpointRegistry>(asio::query(strand, asio::execution::context)).add(core);
  // The coroutine holds a shared_ptr to the core, so the endpoint lives until close() closes the
  // socket and ends the loop.
  asio::co_spawn(strand, receive_loop(core),
                 [](std::exception_ptr error) { log::failure(log::Level::error, "quic: receive loop", error); });
  return core;
}

channel::IoResult<UdpAddress> EndpointCore::local_address() const {
  boost::system::error_code ec;
  auto address = punch_socket_.local_endpoint(ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return address;
}

// Sends a single byte from the same local address as the QUIC packets. It does not wait: a full
// send buffer comes back as an error, and nothing is retried.
channel::IoResult<void> EndpointCore::punch(const UdpAddress& address) const {
  const std::uint8_t byte = kPunchByte;
  ssize_t sent = ::sendto(punch_socket_.native_handle(), &byte, 1, MSG_DONTWAIT, address.data(),
                          static_cast<socklen_t>(address.size()));
  if (sent < 0) return std::unexpected(IoError::from_errno("sendto", errno));
  return {};
}

asio::awaitable<void> EndpointCore::receive_loop(std::shared_ptr<EndpointCore> self) {
  // The mode is fixed for the life of the loop: a coalesced read carries several packets, so it
  // uses its own slot size and slot count. Control buffers exist only in that mode.
  const bool coalesced = self->receive_offload_;
  const std::size_t slot = coalesced ? kCoalescedReceiveBuffer : kReceiveBuffer;
  const int slots = coalesced ? kCoalescedPerReceive : kDatagramsPerReceive;
  std::vector<std::uint8_t> buffers(slots * slot);
  std::vector<mmsghdr> messages(slots);
  std::vector<iovec> iovs(slots);
  std::vector<Address> sources(slots);
  std::vector<SegmentControl> controls(coalesced ? slots : 0);
  std::vector<std::shared_ptr<ConnectionCore>> touched;
  const int fd = self->socket_.native_handle();
  while (!self->closed_) {
    auto [ec] = co_await self->socket_.async_wait(UdpSocket::wait_read, asio::as_tuple(asio::use_awaitable));
    // close() may have run on the strand while the coroutine was suspended, so closed_ is tested
    // again before the socket is used.
    if (self->closed_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    // The number of reads per turn is bounded, so steady traffic cannot keep the strand from
    // flushing replies and running other work.
    for (int call = 0; call < kReceiveCallsPerTurn && !self->closed_; ++call) {
      for (int i = 0; i < slots; ++i) {
        iovs[i] = iovec{buffers.data() + i * slot, slot};
        // recvmmsg overwrites the address length, control length and flags with its results, so
        // each header is rebuilt before every call.
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &sources[i].storage;
        messages[i].msg_hdr.msg_namelen = sizeof sources[i].storage;
        messages[i].msg_hdr.msg_iov = &iovs[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        if (coalesced) {
          messages[i].msg_hdr.msg_control = controls[i].bytes;
          messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
        }
      }
      int got = ::recvmmsg(fd, messages.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // An ICMP error for an earlier send (a punch toward a closed port,
        // say): it concerns no connection here.
        continue;
      }
      for (int i = 0; i < got && !self->closed_; ++i) {
        // A truncated datagram did not fit its slot; its tail is lost, so none of it is processed.
        if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
        sources[i].length = messages[i].msg_hdr.msg_namelen;
        std::uint8_t* data = buffers.data() + i * slot;
        const std::size_t length = messages[i].msg_len;
        // Coalesced packets are equal-sized but the last, which may be shorter.
        const std::size_t size = coalesced ? coalesced_size(messages[i].msg_hdr) : 0;
        // A 3000-byte read with a coalesced size of 1200 is handed on as 1200, 1200 and 600 bytes.
        // Without coalescing one step covers the whole read. The lower bound of 1 keeps the step
        // above zero; an empty datagram skips the loop.
        const std::size_t step = size > 0 ? size : std::max<std::size_t>(length, 1);
        for (std::size_t at = 0; at < length && !self->closed_; at += step) {
          self->on_datagram(sources[i], data + at, std::min(step, length - at), touched);
        }
      }
      // Fewer messages than slots means the socket was drained, so another read now would most
      // likely find nothing.
      if (got < slots) break;
    }
    // Each connection is flushed once for the whole turn, which lets one flush answer many
    // packets. The shared pointers in `touched` keep connections alive even if they were forgotten
    // meanwhile.
    for (auto& conn : touched) conn->flush();
    touched.clear();
  }
}

void EndpointCore::on_datagram(const Address& from, std::uint8_t* data, std::size_t length,
                               std::vector<std::shared_ptr<ConnectionCore>>& touched) {
  ngtcp2_version_cid vc{};
  // Short headers do not state the length of their connection ID, so kCidLength has to match the
  // IDs this endpoint hands out. Any nonzero result drops the packet.
  if (ngtcp2_pkt_decode_version_cid(&vc, data, length, kCidLength) != 0) return;
  auto found = by_cid_.find(cid_key(vc.dcid, vc.dcidlen));
  if (found != by_cid_.end()) {
    // A copy of the pointer, not a reference into the map: handling the packet can change by_cid_
    // and would leave `found` dangling.
    auto conn = found->second;
    conn->on_packet(from, data, length);
    if (std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
    return;
  }
  // Only a client's first packet may start a connection.
  if ((data[0] & 0x80) == 0 || !accepting_ || incoming_.size() >= kMaxPendingIncoming) return;
  ngtcp2_pkt_hd hd{};
  // The long-header bit is just a cheap filter; this call decides whether the packet can open a
  // connection and fills in hd.
  if (ngtcp2_accept(&hd, data, length) != 0) return;
  on_new_connection(from, hd, data, length, touched);
}

void EndpointCore::on_new_connection(const Address& from, const ngtcp2_pkt_hd& hd, std::uint8_t* data,
                                     std::size_t length, std::vector<std::shared_ptr<ConnectionCore>>& touched) {
  auto conn = std::make_shared<ConnectionCore>(*this, true, from);
  if (auto made = conn->init_server(hd); !made) {
    log::warning("quic: cannot take an incoming connection: " + made.error().text());
    // Removes any table entries for the failed connection, which would otherwise keep it alive.
    forget(*conn);
    return;
  }
  // The packet is processed before the connection is queued, because the checks below depend on
  // what it carried.
  conn->on_packet(from, data, length);
  // A packet that looks like an Initial but carries no handshake is noise.
  if (!conn->got_crypto() || conn->state() == ConnectionCore::State::closed) {
    conn->discard();
    return;
  }
  incoming_.push_back(conn);
  touched.push_back(conn);
  give_incoming();
}

// Pairs the oldest waiting connection with the oldest live accept. It runs whenever either queue
// gains an entry, so on return at least one of them is empty.
void EndpointCore::give_incoming() {
  while (!incoming_.empty() && !acceptors_.empty()) {
    auto [op, ref] = std::move(acceptors_.front());
    acceptors_.pop_front();
    // A finished operation, such as a cancelled accept, is skipped before a connection is taken,
    // so it does not use one up.
    if (op->done()) continue;
    auto conn = std::move(incoming_.front());
    incoming_.pop_front();
    // The connection keeps the operation while the handshake runs. A strong pointer in the cancel
    // handler would make the two keep each other alive.
    std::weak_ptr<ConnectionCore> weak = conn;
    op->on_cancel([weak] {
      if (auto abandoned = weak.lock()) abandoned->abandon();
    });
    conn->await_handshake(std::move(op), std::move(ref));
  }
}

void EndpointCore::connect(UdpAddress remote, std::string server_name, OpPtr<QuicConnectionPtr> op,
                           EndpointRefPtr ref) {
  if (closed_) {
    op->complete(std::unexpected(quic_error("the QUIC endpoint was closed")));
    return;
  }
  // One socket serves one address family, so an IPv6 remote on an IPv4 socket is refused before
  // any connection state is made.
  if (remote.protocol() != local_.to_udp().protocol()) {
    op->complete(std::unexpected(IoError(IoErrorKind::invalid_input, "the address family differs from the socket's")));
    return;
  }
  auto conn = std::make_shared<ConnectionCore>(*this, false, Address::from(remote));
  if (auto made = conn->init_client(server_name); !made) {
    forget(*conn);
    op->complete(std::unexpected(made.error()));
    return;
  }
  std::weak_ptr<ConnectionCore> weak = conn;
  op->on_cancel([weak] {
    if (auto abandoned = weak.lock()) abandoned->abandon();
  });
  // The operation is attached before flush() sends the first packets, so it is already in place
  // for whatever result follows.
  conn->await_handshake(std::move(op), std::move(ref));
  conn->flush();
}

void EndpointCore::accept(OpPtr<QuicConnectionPtr> op, EndpointRefPtr ref) {
  if (closed_ || !accepting_) {
    op->complete(std::unexpected(quic_error("the QUIC endpoint was closed")));
    return;
  }
  // Queued even if a connection is already waiting; give_incoming() then pairs them at once.
  acceptors_.emplace_back(std::move(op), std::move(ref));
  give_incoming();
}

// Drops connections nobody has accepted yet and fails waiting accepts; connections already given
// out go on. The flag is cleared first, so an accept started by one of the completions is refused.
// Both queues are moved out before the loops, because those calls may come back here and change
// them.
void EndpointCore::stop_accepting() {
  accepting_ = false;
  auto pending = std::move(incoming_);
  incoming_.clear();
  for (auto& conn : pending) conn->abandon();
  auto acceptors = std::move(acceptors_);
  acceptors_.clear();
  for (auto& [op, ref] : acceptors) op->complete(std::unexpected(quic_error("the QUIC endpoint was closed")));
}

// Must run on the strand; a second call returns at once. stop_accepting() comes before closed_ is
// set, so connections it abandons can still get packets through send_packets().
void EndpointCore::close() {
  if (closed_) return;
  stop_accepting();
  closed_ = true;
  // Iterates over a copy: aborting a connection can lead to forget(), which erases from
  // connections_.
  auto connections = connections_;
  for (auto& conn : connections) conn->abort(quic_error("the QUIC endpoint was closed"));
  connections_.clear();
  by_cid_.clear();
  waiting_writable_.clear();
  boost::system::error_code ec;
  // Closing the socket also ends the waits in receive_loop() and wait_writable().
  socket_.close(ec);
  punch_socket_.close(ec);
}

// Packet i starts at data + i * kMaxPacket. True means the caller is done with all packets,
// whether sent, given up as lost or ignored after close. False means the socket is blocked: the
// rest has been copied, and the connection will be flushed again once the socket is writable.
bool EndpointCore::send_packets(ConnectionCore& conn, const ngtcp2_addr& remote, const std::uint8_t* data,
                                const std::size_t* lengths, std::size_t count) {
  if (closed_) return true;
  auto keep_rest = [&](std::size_t from) {
    for (std::size_t i = from; i < count; ++i) {
      const std::uint8_t* packet = data + i * kMaxPacket;
      blocked_packets_.emplace_back(Address::from(remote.addr, remote.addrlen), Bytes(packet, packet + lengths[i]));
    }
    flush_when_writable(conn.shared_from_this());
  };
  // Earlier packets are still waiting, so new ones line up behind them instead of overtaking them
  // on a socket that just became writable.
  if (blocked_) {
    keep_rest(0);
    return false;
  }
  std::size_t done = 0;
  while (done < count) {
    const long sent = send_batch(remote, data, lengths, done, count);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
      blocked_ = true;
      keep_rest(done);
      wait_writable();
      return false;
    }
    // sendmmsg returns an error only when its first message fails; a later failure shows up as a
    // short count and then on the next call. The error therefore belongs to the run that starts at
    // `done`.
    const std::size_t first = send_offload_ ? segment_run(lengths, done, count) : 1;
    if (first > 1 && (error == EIO || error == EINVAL || error == EOPNOTSUPP)) {
      // The device cannot segment (no checksum offload, say): one packet per
      // datagram from now on, these included.
      send_offload_ = false;
      log::warning("quic: " + IoError::from_errno("segmented sendmmsg", error).text() +
                   "; sending one packet per datagram");
      continue;
    }
    // These packets cannot be sent (no route, say); QUIC's recovery or
    // time-outs cover their loss.
    done += first;
  }
  return true;
}

// Sends up to kPacketsPerFlush packets with one system call. Returns how many packets were taken,
// not messages, or -1 with errno left by sendmmsg.
long EndpointCore::send_batch(const ngtcp2_addr& remote, const std::uint8_t* data, const std::size_t* lengths,
                              std::size_t from, std::size_t count) {
  mmsghdr messages[kPacketsPerFlush];
  iovec iovs[kPacketsPerFlush];
  SegmentControl controls[kPacketsPerFlush];
  std::size_t ends[kPacketsPerFlush];  // one past each message's last packet
  const bool segment = send_offload_.load(std::memory_order_relaxed);
  const std::size_t limit = std::min<std::size_t>(count, from + kPacketsPerFlush);
  unsigned batch = 0;
  for (std::size_t next = from; next < limit; ++batch) {
    const std::size_t run = segment ? segment_run(lengths, next, limit) : 1;
    for (std::size_t i = next; i < next + run; ++i) {
      // Each packet gets its own iovec, and a message points at the first of its run. The kernel
      // gathers them, so packets lying kMaxPacket apart need no copying.
      iovs[i - from] = iovec{const_cast<std::uint8_t*>(data + i * kMaxPacket), lengths[i]};
    }
    msghdr& message = messages[batch].msg_hdr;
    messages[batch] = mmsghdr{};
    message.msg_name = remote.addr;
    message.msg_namelen = remote.addrlen;
    message.msg_iov = &iovs[next - from];
    message.msg_iovlen = run;
    if (run > 1) {
      message.msg_control = controls[batch].bytes;
      // The segment size is a 16-bit value, so the length given is smaller than the buffer, which
      // has room for an int.
      message.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = IPPROTO_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      // The first packet's length is where the kernel cuts, which is why a run may hold a shorter
      // packet only at its end.
      const auto size = static_cast<std::uint16_t>(lengths[next]);
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
    }
    next += run;
    ends[batch] = next;
  }
  const int sent = ::sendmmsg(socket_.native_handle(), messages, batch, MSG_DONTWAIT);
  if (sent <= 0) return -1;
  // With lengths 1200, 1200, 800, 1200 and segmentation on, the runs are 3 and 1 and `ends` holds
  // 3 and 4. If one message was sent, the result is 3, and the caller goes on with the fourth
  // packet.
  return static_cast<long>(ends[sent - 1] - from);
}

void EndpointCore::flush_when_writable(const std::shared_ptr<ConnectionCore>& conn) {
  // A connection can block several times before the socket is writable; listing it once gives it
  // one flush.
  for (auto& weak : waiting_writable_) {
    if (weak.lock() == conn) return;
  }
  waiting_writable_.push_back(conn);
}

void EndpointCore::wait_writable() {
  // A weak pointer, so a pending wait does not keep the endpoint alive.
  std::weak_ptr<EndpointCore> weak = weak_from_this();
  socket_.async_wait(UdpSocket::wait_write, [weak](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self || self->closed_ || ec) return;
    while (!self->blocked_packets_.empty()) {
      auto& [to, packet] = self->blocked_packets_.front();
      auto address = to.as_ngtcp2();
      ssize_t sent = ::sendto(self->socket_.native_handle(), packet.data(), packet.size(), MSG_DONTWAIT,
                              address.addr, address.addrlen);
      // The packet stays at the front and a new wait is started, with blocked_ still set. On other
      // errors it is removed as if sent, and QUIC treats it as lost.
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        self->wait_writable();
        return;
      }
      self->blocked_packets_.pop_front();
    }
    // Cleared before the flushes, or send_packets() would queue everything again. The waiting list
    // is moved out first because a flush that blocks adds its connection to it anew.
    self->blocked_ = false;
    auto waiting = std::move(self->waiting_writable_);
    self->waiting_writable_.clear();
    for (auto& entry : waiting) {
      if (auto conn = entry.lock()) conn->flush();
    }
  });
}

// A connection may be known by several IDs but is held once in connections_. If an ID is already
// present, the newer connection takes it over.
void EndpointCore::add_cid(const ngtcp2_cid& cid, const std::shared_ptr<ConnectionCore>& conn) {
  by_cid_.insert_or_assign(std::string(cid_key(cid.data, cid.datalen)), conn);
  connections_.insert(conn);
}

// Leaves connections_ alone: a connection without any ID stays alive until forget() is called.
void EndpointCore::remove_cid(const ngtcp2_cid& cid) {
  auto found = by_cid_.find(cid_key(cid.data, cid.datalen));
  if (found != by_cid_.end()) by_cid_.erase(found);
}

// Scans the whole table because a connection can have many IDs. The erasures may release the last
// references, so a caller that goes on using `conn` must hold its own.
void EndpointCore::forget(ConnectionCore& conn) {
  for (auto it = by_cid_.begin(); it != by_cid_.end();) {
    if (it->second.get() == &conn) {
      it = by_cid_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == &conn) {
      connections_.erase(it);
      break;
    }
  }
}

}  // namespace quic_detail

namespace {
constexpr std::string_view kIdleCloseText = "the connection timed out";
}  // namespace

IoError quic_idle_close_error() { return quic_detail::quic_error(std::string(kIdleCloseText)); }

// The idle close has no error kind of its own and is recognised by its exact text. An error
// wrapped with a different text no longer matches.
bool is_quic_idle_close(const IoError& error) {
  return error.kind() == IoErrorKind::other && error.has_inner() && error.text() == kIdleCloseText;
}

using quic_detail::EndpointCore;
using quic_detail::EndpointRef;

QuicEndpoint::QuicEndpoint(std::shared_ptr<EndpointRef> ref) : ref_(std::move(ref)) {}

// Connections already handed out are left running. The handler owns the reference, so if it is the
// last one, releasing it after stop_accepting() leads to the core's close.
QuicEndpoint::~QuicEndpoint() {
  auto ref = std::move(ref_);
  quic_detail::Strand strand = ref->core->strand();
  boost::asio::post(strand, [ref = std::move(ref)] { ref->core->stop_accepting(); });
}

channel::IoResult<std::shared_ptr<QuicEndpoint>> QuicEndpoint::from_socket(UdpSocket socket, QuicOptions options) {
  auto core = EndpointCore::create(std::move(socket), std::move(options));
  if (!core) return std::unexpected(core.error());
  auto ref = std::make_shared<EndpointRef>(std::move(*core));
  return std::shared_ptr<QuicEndpoint>(new QuicEndpoint(std::move(ref)));
}

channel::IoResult<std::shared_ptr<QuicEndpoint>> QuicEndpoint::bind(boost::asio::any_io_executor executor,
                                                           const UdpAddress& address, QuicOptions options) {
  UdpSocket socket(std::move(executor));
  boost::system::error_code ec;
  socket.open(address.protocol(), ec);
  // Runs only if open() succeeded, so ec keeps the first failure. Port 0 is fine here: the system
  // picks a port during bind, before the check for an unbound socket.
  if (!ec) socket.bind(address, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return from_socket(std::move(socket), std::move(options));
}

channel::IoResult<UdpAddress> QuicEndpoint::local_addr() const { return ref_->core->local_address(); }

channel::IoResult<void> QuicEndpoint::punch(const UdpAddress& address) const { return ref_->core->punch(address); }

channel::AsyncIo<QuicConnectionPtr> QuicEndpoint::connect(UdpAddress address, std::string server_name) {
  return quic_detail::start_op<QuicConnectionPtr>(
      ref_->core->strand(),
      [ref = ref_, address, name = std::move(server_name)](quic_detail::OpPtr<QuicConnectionPtr> op) mutable {
        ref->core->connect(address, std::move(name), std::move(op), ref);
      });
}

channel::AsyncIo<QuicConnectionPtr> QuicEndpoint::accept() {
  return quic_detail::start_op<QuicConnectionPtr>(ref_->core->strand(),
                                                  [ref = ref_](quic_detail::OpPtr<QuicConnectionPtr> op) {
                                                    ref->core->accept(std::move(op), ref);
                                                  });
}

Bytes QuicEndpoint::certificate() const { return ref_->core->tls().certificate_der(); }

QuicOffload QuicEndpoint::offload() const { return ref_->core->offload(); }

}  // namespace nivor::transport
