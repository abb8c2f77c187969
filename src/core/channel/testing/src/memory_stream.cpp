/*
 * Builds in-memory streams from two pipes, each written by one end and read by the other. A write
 * appends as much as fits and wakes the reader; a read copies bytes out and wakes the writer. Each
 * side rechecks its pipe under the lock after every wake-up. Closing flags and failures live in
 * the pipe too, so waking the other end is enough for it to notice them.
 */
#include <algorithm>
#include <cstring>

#include "pipe.h"

namespace nivor::channel::testing {

namespace {

using Pipe = MemoryStreamControl::Pipe;

IoError cancelled(const boost::system::error_code& ec) { return IoError::from_error_code(ec); }

class MemoryStream final : public ByteStream {
 public:
  // Side 0 writes pipe 0 and reads pipe 1; side 1 does the reverse.
  MemoryStream(std::shared_ptr<MemoryStreamControl> control, int side, std::function<void()> on_first_send)
      : control_(std::move(control)),
        in_(control_->pipe(1 - side)),
        out_(control_->pipe(side)),
        on_first_send_(std::move(on_first_send)) {}

  // Each flag is set before its notify, so a woken peer sees it: its reader drains what is left
  // and then gets 0, and its writer gets broken_pipe.
  ~MemoryStream() override {
    {
      std::lock_guard lock(out_.mutex);
      out_.write_closed = true;
    }
    out_.readable.notify();
    {
      std::lock_guard lock(in_.mutex);
      in_.read_closed = true;
    }
    in_.writable.notify();
  }

  AsyncIo<std::size_t> read(MutableByteView buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    for (;;) {
      {
        std::lock_guard lock(in_.mutex);
        ++in_.reads;
        if (in_.failure) co_return std::unexpected(*in_.failure);
        const std::size_t available = in_.data.size() - in_.start;
        // Tested before write_closed, so bytes written ahead of a shutdown are still delivered.
        if (available > 0) {
          const std::size_t n = std::min(available, buffer.size());
          std::memcpy(buffer.data(), in_.data.data() + in_.start, n);
          in_.start += n;
          if (in_.start == in_.data.size()) {
            in_.data.clear();
            in_.start = 0;
          }
          in_.writable.notify();
          if (in_.start < in_.data.size()) in_.readable.notify();
          co_return n;
        }
        if (in_.write_closed) co_return std::size_t{0};
        --in_.reads;  // a wait is not a read of its own
      }
      auto ec = co_await in_.readable.wait();
      if (ec) co_return std::unexpected(cancelled(ec));
    }
  }

  AsyncIo<std::size_t> write(ByteView bytes) override {
    // Lives in this coroutine's frame, so the span stays valid while the vectored write waits.
    ByteView one[1] = {bytes};
    co_return co_await write_vectored(one);
  }

  AsyncIo<std::size_t> write_vectored(std::span<const ByteView> buffers) override {
    std::size_t wanted = 0;
    for (ByteView b : buffers) wanted += b.size();
    // An empty write returns 0 at once, even on a failed or closed stream, and does not trigger
    // the announcement.
    if (wanted == 0) co_return std::size_t{0};
    for (;;) {
      std::size_t taken = 0;
      {
        std::lock_guard lock(out_.mutex);
        if (out_.failure) co_return std::unexpected(*out_.failure);
        if (out_.read_closed) co_return std::unexpected(IoError(IoErrorKind::broken_pipe));
        if (out_.write_closed) co_return std::unexpected(IoError(IoErrorKind::broken_pipe));
        const std::size_t queued = out_.data.size() - out_.start;
        // With capacity 10 and 8 bytes unread, room is 2, so buffers of 1 and 4 bytes give up 1
        // byte each and the call returns 2.
        const std::size_t room = queued < out_.capacity ? out_.capacity - queued : 0;
        if (room > 0) {
          // Consumed bytes are erased only once they make up about half of the buffer: with 100
          // bytes stored, a start of 50 moves the other 50 down, while 49 leaves them in place.
          // This saves moving the data on every write.
          if (out_.start > 0 && out_.start >= out_.data.size() / 2) {
            out_.data.erase(out_.data.begin(), out_.data.begin() + static_cast<std::ptrdiff_t>(out_.start));
            out_.start = 0;
          }
          for (ByteView b : buffers) {
            const std::size_t n = std::min(b.size(), room - taken);
            out_.data.insert(out_.data.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
            taken += n;
            if (taken == room) break;
          }
          out_.bytes_written += taken;
          out_.readable.notify();
        }
      }
      if (taken > 0) {
        // Called with the pipe unlocked, because the callback takes the link's mutex, and after
        // the append, so an accepted stream already has its first bytes.
        announce();
        co_return taken;
      }
      auto ec = co_await out_.writable.wait();
      if (ec) co_return std::unexpected(cancelled(ec));
    }
  }

  bool is_write_vectored() const override { return true; }

  AsyncIo<void> flush() override {
    std::lock_guard lock(out_.mutex);
    if (out_.failure) co_return std::unexpected(*out_.failure);
    co_return IoResult<void>{};
  }

  AsyncIo<void> shutdown() override {
    {
      std::lock_guard lock(out_.mutex);
      if (out_.failure) co_return std::unexpected(*out_.failure);
      out_.write_closed = true;
    }
    out_.readable.notify();
    announce();
    co_return IoResult<void>{};
  }

 private:
  void announce() {
    if (on_first_send_) {
      // Moved out and cleared before the call, so that it runs at most once; a moved-from
      // std::function is not guaranteed to be empty.
      auto call = std::move(on_first_send_);
      on_first_send_ = nullptr;
      call();
    }
  }

  // Declared before the two references, which are initialised through it, and keeps the pipes they
  // point to alive.
  std::shared_ptr<MemoryStreamControl> control_;
  Pipe& in_;
  Pipe& out_;
  // Touched only by the writing task.
  std::function<void()> on_first_send_;
};

}  // namespace

MemoryStreamControl::MemoryStreamControl(boost::asio::any_io_executor executor, std::size_t capacity) {
  pipes_[0] = std::make_unique<Pipe>(executor, capacity);
  pipes_[1] = std::make_unique<Pipe>(executor, capacity);
}

MemoryStreamControl::~MemoryStreamControl() = default;

void MemoryStreamControl::fail(const IoError& error) {
  for (auto& pipe : pipes_) {
    {
      std::lock_guard lock(pipe->mutex);
      // Keeps an earlier error, so both pending and later calls report the first cause.
      if (!pipe->failure) pipe->failure = error;
    }
    pipe->readable.notify();
    pipe->writable.notify();
  }
}

namespace {

template <class F>
auto locked(MemoryStreamControl::Pipe& pipe, F f) {
  std::lock_guard lock(pipe.mutex);
  return f(pipe);
}

}  // namespace

std::uint64_t MemoryStreamControl::bytes_from_first() const {
  return locked(*pipes_[0], [](Pipe& p) { return p.bytes_written; });
}
std::uint64_t MemoryStreamControl::bytes_from_second() const {
  return locked(*pipes_[1], [](Pipe& p) { return p.bytes_written; });
}
std::uint64_t MemoryStreamControl::reads_by_first() const {
  // The first end reads from pipe 1, so its read calls are counted there, not in pipe 0.
  return locked(*pipes_[1], [](Pipe& p) { return p.reads; });
}
std::uint64_t MemoryStreamControl::reads_by_second() const {
  return locked(*pipes_[0], [](Pipe& p) { return p.reads; });
}

MemoryStreamPair memory_stream_pair_announced(boost::asio::any_io_executor executor, std::size_t capacity,
                                              std::function<void()> on_first_send) {
  auto control = std::make_shared<MemoryStreamControl>(executor, capacity);
  MemoryStreamPair pair;
  pair.first = std::make_unique<MemoryStream>(control, 0, std::move(on_first_send));
  pair.second = std::make_unique<MemoryStream>(control, 1, nullptr);
  pair.control = std::move(control);
  return pair;
}

MemoryStreamPair memory_stream_pair(boost::asio::any_io_executor executor, std::size_t capacity) {
  // With a null callback the announcement does nothing; both ends are handed out at once.
  return memory_stream_pair_announced(std::move(executor), capacity, nullptr);
}

}  // namespace nivor::channel::testing
