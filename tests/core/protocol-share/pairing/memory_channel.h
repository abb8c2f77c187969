#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/secure/pairing.h"

namespace nivor::secure::testing {

using Queue = boost::asio::experimental::channel<void(boost::system::error_code, Bytes)>;

// One end of an in-memory link between two pairing sides. Keeps what it sent;
// can be told to fail its n-th operation (sends and receives counted together,
// from 0) with a given I/O error.
class MemoryChannel final : public PairingChannel {
 public:
  MemoryChannel(std::shared_ptr<Queue> in, std::shared_ptr<Queue> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  channel::AsyncIo<void> send(Bytes message) override {
    if (auto injected = take_failure()) co_return std::unexpected(*injected);
    sent_.push_back(message);
    if (!out_->try_send(boost::system::error_code{}, std::move(message))) {
      co_return std::unexpected(IoError(IoErrorKind::broken_pipe, "link closed"));
    }
    co_return channel::IoResult<void>{};
  }

  channel::AsyncIo<Bytes> recv() override {
    if (auto injected = take_failure()) co_return std::unexpected(*injected);
    auto receiving = in_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [ec, message] = co_await std::move(receiving);
    if (ec) co_return std::unexpected(IoError(IoErrorKind::connection_aborted, "link closed"));
    co_return std::move(message);
  }

  void fail_operation(int index, IoError error) {
    fail_at_ = index;
    failure_ = std::move(error);
  }

  const std::vector<Bytes>& sent() const { return sent_; }

  // Ends both directions: pending and later receives fail.
  void close() {
    in_->close();
    out_->close();
  }

 private:
  template <class T>
  using IoResult = channel::IoResult<T>;

  std::optional<IoError> take_failure() {
    const int index = operations_++;
    if (failure_ && index == fail_at_) return failure_;
    return std::nullopt;
  }

  std::shared_ptr<Queue> in_;
  std::shared_ptr<Queue> out_;
  std::vector<Bytes> sent_;
  int operations_ = 0;
  int fail_at_ = -1;
  std::optional<IoError> failure_;
};

// Two connected ends on one io_context.
struct MemoryLink {
  explicit MemoryLink(boost::asio::io_context& io)
      : viewer_to_sharer(std::make_shared<Queue>(io, 8)),
        sharer_to_viewer(std::make_shared<Queue>(io, 8)),
        viewer(sharer_to_viewer, viewer_to_sharer),
        sharer(viewer_to_sharer, sharer_to_viewer) {}

  std::shared_ptr<Queue> viewer_to_sharer;
  std::shared_ptr<Queue> sharer_to_viewer;
  MemoryChannel viewer;
  MemoryChannel sharer;
};

}  // namespace nivor::secure::testing
