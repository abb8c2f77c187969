#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "nivor/secure/session.h"
#include "nivor/channel/channel_connection.h"

namespace nivor::session::testing {

// A media path that loses a share of the datagrams sent through it. The
// loss is a pure function of what is lost, so every run loses the same
// datagrams: for video pieces (read with the receiving side's keys) of the
// frame, piece and how often that piece was sent before, the third sending
// always passing; for other datagrams of their sequence number.
class LossyConnection final : public channel::ChannelConnection {
 public:
  LossyConnection(std::shared_ptr<channel::ChannelConnection> inner, secure::SecureSessionPtr receiver_keys,
                  double loss_percent, std::uint64_t seed);

  channel::AsyncIo<channel::ByteStreamPtr> open_reliable() const override { return inner_->open_reliable(); }
  channel::AsyncIo<channel::ByteStreamPtr> accept_reliable() const override { return inner_->accept_reliable(); }
  channel::AsyncIo<void> send_unreliable(ByteView datagram) const override;
  channel::AsyncIo<Bytes> recv_unreliable() const override { return inner_->recv_unreliable(); }
  std::size_t max_unreliable_size() const override { return inner_->max_unreliable_size(); }
  std::size_t unreliable_backlog() const override { return inner_->unreliable_backlog(); }

  std::uint64_t sent() const;
  std::uint64_t dropped() const;

 private:
  bool lose(ByteView datagram) const;

  std::shared_ptr<channel::ChannelConnection> inner_;
  secure::SecureSessionPtr keys_;
  std::uint64_t threshold_;  // of 1,000,000
  std::uint64_t seed_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> attempts_;
  mutable std::uint64_t sequence_ = 0;
  mutable std::uint64_t sent_ = 0;
  mutable std::uint64_t dropped_ = 0;
};

}  // namespace nivor::session::testing
