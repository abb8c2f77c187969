/*
 * Gives the tests a server to talk to, either over a real loopback socket or from memory.
 * ScriptedServer accepts one connection on its own thread and hands it to the script as a Peer,
 * whose waits are limited so that a stuck client cannot hang a test. The byte helpers build the
 * messages that scripts and tests send. ZrleEncoder keeps one deflate stream across calls, so its
 * payloads must be read in the order they were made. FixedStream needs no socket or thread and
 * serves prepared bytes.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace nivor::protocol_vnc::testing {

// One deadline covers the whole call, however many pieces it takes. On a timeout or a lost client
// it returns without reporting anything.
void Peer::send(ByteView bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  while (done < bytes.size()) {
    // A client that stops reading must not hold the script for ever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      if (errno == EINTR && left.count() > 0) continue;
      return;
    }
    // MSG_NOSIGNAL turns a closed connection into an error where SIGPIPE would end the test
    // process. MSG_DONTWAIT stops the blocking socket from waiting past the deadline for room.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;  // the client went away; the test sees it on its side
    done += static_cast<std::size_t>(n);
  }
}

Bytes Peer::recv(std::size_t n) {
  Bytes out(n);
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  while (done < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check, which decides whether to
    // go on.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Cuts off the part that was never filled, so the size tells the caller how much arrived.
  out.resize(done);
  return out;
}

bool Peer::wait_closed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  std::uint8_t sink[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Waits in steps of 100 ms to look at the deadline again. Data that still arrives is thrown
    // away, and a reset counts as closed.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = ::recv(fd_, sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

void Peer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless: the server thread closes the peer after the script, which may
  // have done so itself.
  fd_ = -1;
}

ScriptedServer::ScriptedServer(std::function<void(Peer&)> script) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports.
  address.sin_port = 0;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0) {
    throw std::runtime_error("scripted server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread uses this object's listener, so the object must outlive it; the destructor sees to
  // that by joining.
  thread_ = std::thread([this, script = std::move(script)] {
    pollfd p{listener_, POLLIN, 0};
    // Without this limit, a test whose client never connects would hang in join.
    if (::poll(&p, 1, kPeerWaitMs) <= 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Peer peer(fd);
    script(peer);
    peer.close();
  });
}

void ScriptedServer::join() {
  if (thread_.joinable()) thread_.join();
}

ScriptedServer::~ScriptedServer() {
  // The listener is closed only after the thread has ended, as the thread may still be polling it.
  join();
  if (listener_ >= 0) ::close(listener_);
}

Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void accept_without_sign_in(Peer& peer, std::uint16_t width, std::uint16_t height, std::string_view name) {
  peer.send("RFB 003.008\n");
  peer.recv(12);
  // One security type is offered, number 1, which is None. The zero sent after the client's choice
  // reports success.
  peer.send(Bytes{1, 1});
  peer.recv(1);
  peer.send(be32(0));
  peer.recv(1);  // ClientInit
  peer.send(cat({be16(width), be16(height), Bytes(16, 0), be32(static_cast<std::uint32_t>(name.size())),
                 to_bytes(name)}));
  peer.recv(kClientSetupBytes);
}

struct ZrleEncoder::State {
  z_stream stream{};
};

ZrleEncoder::ZrleEncoder() : state_(new State) { deflateInit(&state_->stream, 6); }
ZrleEncoder::~ZrleEncoder() {
  deflateEnd(&state_->stream);
  delete state_;
}

namespace {
// The output buffer must hold the whole result, since deflate is called just once. The 64 spare
// bytes leave room for what a flush adds.
Bytes deflate_with(z_stream& stream, ByteView raw, int flush) {
  Bytes out(deflateBound(&stream, raw.size()) + 64);
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(out.size() - stream.avail_out);
  return out;
}
}  // namespace

// A sync flush pushes out all input up to a byte boundary, so this payload can be inflated at once
// while the stream stays open for the next.
Bytes ZrleEncoder::compress(ByteView raw) { return deflate_with(state_->stream, raw, Z_SYNC_FLUSH); }
Bytes ZrleEncoder::finish(ByteView raw) { return deflate_with(state_->stream, raw, Z_FINISH); }

Bytes tiles_bytes(const std::vector<Tile>& tiles) {
  Bytes out;
  for (const auto& t : tiles) {
    out.push_back(t.sub);
    out.insert(out.end(), t.body.begin(), t.body.end());
  }
  return out;
}

Bytes update_header(std::uint16_t rects) { return cat({Bytes{0, 0}, be16(rects)}); }
Bytes rect_header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding) {
  // The cast keeps the bits of negative encodings: -239 goes out as 0xFFFFFF11.
  return cat({be16(x), be16(y), be16(w), be16(h), be32(static_cast<std::uint32_t>(encoding))});
}

}  // namespace nivor::protocol_vnc::testing

namespace nivor::protocol_vnc::testing {

channel::AsyncIo<std::size_t> FixedStream::read(MutableByteView buffer) {
  // Once the input is used up this gives 0, which the reader takes as the end of the stream.
  const std::size_t n = std::min({buffer.size(), chunk_, input_.size() - at_});
  std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
  at_ += n;
  co_return n;
}
channel::AsyncIo<std::size_t> FixedStream::write(ByteView bytes) {
  written.insert(written.end(), bytes.begin(), bytes.end());
  co_return bytes.size();
}
channel::AsyncIo<void> FixedStream::flush() { co_return channel::IoResult<void>{}; }
channel::AsyncIo<void> FixedStream::shutdown() { co_return channel::IoResult<void>{}; }
channel::AsyncIo<std::size_t> FixedStream::write_vectored(std::span<const ByteView> buffers) {
  std::size_t n = 0;
  for (const auto& b : buffers) {
    written.insert(written.end(), b.begin(), b.end());
    n += b.size();
  }
  co_return n;
}

}  // namespace nivor::protocol_vnc::testing
