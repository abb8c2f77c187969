#pragma once

// Name lookup with a bound. The system's lookup cannot be interrupted, so the
// wait for it is abandoned at the deadline and its late answer dropped.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/basic_resolver.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/channel/byte_stream.h"

namespace nivor::transport::detail {

inline constexpr std::string_view kNoAddressText = "could not resolve to any address";

template <class Protocol>
struct ResolveWait {
  explicit ResolveWait(const boost::asio::any_io_executor& ex) : strand(ex), timer(strand) {}

  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::steady_timer timer;
  std::optional<channel::IoResult<std::vector<typename Protocol::endpoint>>> answer;
};

template <class Protocol>
boost::asio::awaitable<channel::IoResult<std::vector<typename Protocol::endpoint>>> resolve_on_strand(
    std::shared_ptr<ResolveWait<Protocol>> wait, std::string host, std::string port,
    std::chrono::steady_clock::duration limit) {
  namespace asio = boost::asio;
  using Endpoints = std::vector<typename Protocol::endpoint>;
  auto resolver = std::make_shared<typename Protocol::resolver>(wait->strand);
  wait->timer.expires_after(limit);
  resolver->async_resolve(
      host, port,
      asio::bind_executor(wait->strand, [wait, resolver](const boost::system::error_code& ec,
                                                         typename Protocol::resolver::results_type results) {
        if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
            ec == asio::error::no_data) {
          wait->answer = std::unexpected(IoError(IoErrorKind::invalid_input, std::string(kNoAddressText)));
        } else if (ec) {
          wait->answer = std::unexpected(IoError::from_error_code(ec));
        } else {
          Endpoints out;
          for (const auto& entry : results) out.push_back(entry.endpoint());
          if (out.empty()) {
            wait->answer = std::unexpected(IoError(IoErrorKind::invalid_input, std::string(kNoAddressText)));
          } else {
            wait->answer = std::move(out);
          }
        }
        wait->timer.cancel();
      }));
  // The timer is the event: cancelled by the answer, or expiring first.
  for (;;) {
    auto op = wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    if (wait->answer) co_return std::move(*wait->answer);
    if (!ec || wait->timer.expiry() <= std::chrono::steady_clock::now()) {
      co_return std::unexpected(IoError(IoErrorKind::timed_out, "name lookup timed out"));
    }
  }
}

// Every address `host` and `port` resolve to, in the system's order, or an
// error: kind invalid_input with "could not resolve to any address" when the
// name has none, timed_out when the lookup takes longer than `limit`.
template <class Protocol>
boost::asio::awaitable<channel::IoResult<std::vector<typename Protocol::endpoint>>> resolve_within(
    std::string host, std::string port, std::chrono::steady_clock::duration limit) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto wait = std::make_shared<ResolveWait<Protocol>>(ex);
  auto op = asio::co_spawn(wait->strand, resolve_on_strand<Protocol>(wait, std::move(host), std::move(port), limit),
                           asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace nivor::transport::detail
