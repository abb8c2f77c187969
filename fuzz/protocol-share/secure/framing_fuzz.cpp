// The record and framing readers of a secure channel against what a peer may
// put on the stream.
//
// Input: byte 0 picks the mode and the channel type; the rest is either the
// raw stream (mode 0: record lengths, forged packets) or a list of record
// payloads, each one length byte and that many bytes, which a real session
// seals so they pass authentication (mode 1: the framing proper). In mode 1
// the frames FrameReader cuts are checked against a plain reference cutter
// run over the concatenated payloads, and the typed reader of the channel
// type reads the same records until it fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "nivor/secure/framing.h"
#include "nivor/secure/streams.h"
#include "nivor/channel/testing/memory_stream.h"

namespace {

namespace asio = boost::asio;
using namespace nivor;
using namespace nivor::secure;

struct Sessions {
  SecureSessionPtr sender;
  SecureSessionPtr receiver;
};

Sessions make_sessions() {
  TransportKey first{};
  TransportKey second{};
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i);
    second[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  return {*SecureSession::create(first, second, Role::responder),
          *SecureSession::create(first, second, Role::initiator)};
}

constexpr std::size_t kLimits[] = {kControlMessageLimit, kInputMessageLimit, kClipboardMessageLimit,
                                   kFileMessageLimit, kRefineMessageLimit};
constexpr Kind kKinds[] = {kControlKind, kInputKind, kClipboardKind, kFileKind, kRefineKind};

// What cutting frames out of `bytes` must give: the frames, then the error
// that ends the reading (the end of the stream when the rest is incomplete).
struct Expected {
  std::vector<Bytes> frames;
  std::string end;  // debug form of the final error
};

Expected reference_cut(const Bytes& bytes, std::size_t limit) {
  Expected expected;
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = bytes.size() - at;
    std::uint64_t length = 0;
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < 10 && i < left; ++i) {
      const std::uint8_t b = bytes[at + i];
      if (i == 9 && b > 1) break;
      length |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) {
        prefix = i + 1;
        break;
      }
    }
    if (prefix == 0) {
      expected.end = left >= 10 ? "Protocol(invalid message length)" : "Io(unexpected end of file)";
      return expected;
    }
    if (length > limit) {
      expected.end = "Protocol(message is too large)";
      return expected;
    }
    if (left - prefix < length) {
      expected.end = "Io(unexpected end of file)";
      return expected;
    }
    const std::size_t total = prefix + static_cast<std::size_t>(length);
    expected.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + total));
    at += total;
  }
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Writes `wire` and ends the stream.
asio::awaitable<void> write_and_end(channel::ByteStreamPtr stream, Bytes wire) {
  auto written = co_await channel::write_all(*stream, wire);
  check(written.has_value());
}

asio::awaitable<void> cut_frames(FrameReader& reader, Expected expected) {
  for (const Bytes& frame : expected.frames) {
    auto got = co_await reader.next();
    check(got.has_value());
    check(got->size() == frame.size() && std::equal(got->begin(), got->end(), frame.begin()));
  }
  auto last = co_await reader.next();
  check(!last.has_value());
  check(last.error().debug() == expected.end);
}

template <class Reader>
asio::awaitable<void> drain(Reader& reader) {
  // Every frame consumes at least one byte, so this ends.
  for (;;) {
    auto got = co_await reader.recv();
    if (!got) co_return;
  }
}

asio::awaitable<void> drain_raw(FrameReader& reader) {
  for (;;) {
    auto got = co_await reader.next();
    if (!got) co_return;
  }
}

SecureReader reader_on(channel::ByteStreamPtr stream, SecureSessionPtr session, Kind kind) {
  return SecureReader(std::shared_ptr<channel::ByteStream>(std::move(stream)), std::move(session), kind, 1);
}

void run_typed(asio::io_context& io, int type, SecureReader reader) {
  switch (type) {
    case 0: {
      ControlReader typed(std::move(reader));
      asio::co_spawn(io, drain(typed), asio::detached);
      io.run();
      break;
    }
    case 1: {
      InputReader typed(std::move(reader));
      asio::co_spawn(io, drain(typed), asio::detached);
      io.run();
      break;
    }
    case 2: {
      ClipboardReader typed(std::move(reader));
      asio::co_spawn(io, drain(typed), asio::detached);
      io.run();
      break;
    }
    case 3: {
      FileReader typed(std::move(reader));
      asio::co_spawn(io, drain(typed), asio::detached);
      io.run();
      break;
    }
    default: {
      RefineReader typed(std::move(reader));
      asio::co_spawn(io, drain(typed), asio::detached);
      io.run();
      break;
    }
  }
  io.restart();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool sealed = data[0] & 1;
  const int type = (data[0] >> 1) % 5;
  const ByteView rest(data + 1, size - 1);
  const Sessions sessions = make_sessions();
  asio::io_context io;

  if (!sealed) {
    auto pair = channel::testing::memory_stream_pair(io.get_executor(), rest.size() + 1);
    FrameReader reader(reader_on(std::move(pair.second), sessions.receiver, kKinds[type]), kLimits[type]);
    asio::co_spawn(io, write_and_end(std::move(pair.first), Bytes(rest.begin(), rest.end())), asio::detached);
    asio::co_spawn(io, drain_raw(reader), asio::detached);
    io.run();
    return 0;
  }

  // Record payloads, sealed in order under counters 1, 2, ... once for the
  // frame check and once for the typed reader, each with its own receiver
  // (a receiver refuses records it has already taken).
  const Sessions typed_sessions = make_sessions();
  Bytes wire;
  Bytes typed_wire;
  Bytes joined;
  std::uint64_t counter = 1;
  std::uint64_t typed_counter = 1;
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t length = std::min<std::size_t>(rest[at], rest.size() - at - 1);
    const ByteView payload = rest.subspan(at + 1, length);
    auto record = sealed_record(*sessions.sender, kKinds[type], counter, payload);
    auto typed_record = sealed_record(*typed_sessions.sender, kKinds[type], typed_counter, payload);
    check(record.has_value() && typed_record.has_value());
    wire.insert(wire.end(), record->begin(), record->end());
    typed_wire.insert(typed_wire.end(), typed_record->begin(), typed_record->end());
    joined.insert(joined.end(), payload.begin(), payload.end());
    at += 1 + length;
  }

  {
    auto pair = channel::testing::memory_stream_pair(io.get_executor(), wire.size() + 1);
    FrameReader reader(reader_on(std::move(pair.second), sessions.receiver, kKinds[type]), kLimits[type]);
    asio::co_spawn(io, write_and_end(std::move(pair.first), wire), asio::detached);
    asio::co_spawn(io, cut_frames(reader, reference_cut(joined, kLimits[type])), asio::detached);
    io.run();
    io.restart();
  }
  {
    auto pair = channel::testing::memory_stream_pair(io.get_executor(), typed_wire.size() + 1);
    asio::co_spawn(io, write_and_end(std::move(pair.first), typed_wire), asio::detached);
    io.run();
    io.restart();
    run_typed(io, type, reader_on(std::move(pair.second), typed_sessions.receiver, kKinds[type]));
  }
  return 0;
}
