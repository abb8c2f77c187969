/*
 * Takes a new connection from the server's version line to its screen size and name.
 * handshake::run drives the steps in the order the protocol fixes: version, security, client init,
 * server init. Each step reads through the same InputStream and passes its error straight up. The
 * agreed minor version, reduced to 3, 7 or 8, decides how the security type is chosen and whether
 * a result and a reason follow.
 */
#include "nivor/protocol_vnc/handshake.h"

#include <array>
#include <charconv>

#include "nivor/base/utf8.h"

namespace nivor::protocol_vnc {

namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // A sign alone is refused, because the empty check comes after its removal.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The sum is made in 64 bits so that overflow shows: 4294967295 passes and 4294967296 is
    // refused.
    const std::uint64_t next = std::uint64_t{value} * 10 + static_cast<std::uint32_t>(c - '0');
    if (next > 0xFFFF'FFFFu) return std::nullopt;
    value = static_cast<std::uint32_t>(next);
  }
  return value;
}

// Formats the type numbers for the error text: bytes 2 and 30 give "[2, 30]", and an empty list
// gives "[]".
std::string list_text(ByteView offered) {
  std::string out = "[";
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(offered[i]);
  }
  return out + "]";
}

VncError unsupported_security(ByteView offered) { return {VncErrorKind::unsupported_security, list_text(offered)}; }
VncError need_password() { return {VncErrorKind::password_required, {}}; }
VncError need_user_name() { return {VncErrorKind::username_required, {}}; }

// The credentials the chosen method needs, user name first for type 30.
VncResult<void> check_credentials(std::uint8_t type, const Credentials& credentials) {
  if (type == kSecurityApple && !credentials.user_name) return std::unexpected(need_user_name());
  if ((type == kSecurityApple || type == kSecurityVnc) && !credentials.password) {
    return std::unexpected(need_password());
  }
  return {};
}

AsyncVnc<void> run_method(std::uint8_t type, InputStream& in, channel::ByteStream& out,
                          const Credentials& credentials, RandomFill fill) {
  // Comes before any read, so a missing password is reported without waiting for the challenge.
  // The dereferences of user_name and password below rely on this check.
  if (auto ok = check_credentials(type, credentials); !ok) co_return std::unexpected(ok.error());
  if (type == kSecurityVnc) {
    std::array<std::uint8_t, 16> challenge{};
    auto read = in.read_exact(challenge);
    if (auto r = co_await std::move(read); !r) co_return std::unexpected(r.error());
    const auto answer = vnc_response(as_bytes(*credentials.password), challenge);
    if (!answer) co_return std::unexpected(VncError::protocol("DES is not available"));
    auto send = send_message(out, *answer);
    co_return co_await std::move(send);
  }
  if (type == kSecurityApple) {
    auto sign_in = apple::sign_in(in, out, *credentials.user_name, *credentials.password, std::move(fill));
    co_return co_await std::move(sign_in);
  }
  // The method without authentication exchanges nothing.
  co_return VncResult<void>{};
}

AsyncVnc<void> read_security_result(InputStream& in, std::uint32_t minor) {
  auto read = in.u32();
  auto result = co_await std::move(read);
  if (!result) co_return std::unexpected(result.error());
  if (*result == 0) co_return VncResult<void>{};
  // Only version 3.8 sends a reason after a failed result; reading one from an older server would
  // wait for bytes that do not come.
  if (minor < 8) co_return std::unexpected(VncError::refused("wrong password"));
  auto text = handshake::read_text(in);
  auto reason = co_await std::move(text);
  if (!reason) co_return std::unexpected(reason.error());
  co_return std::unexpected(VncError::refused(*reason));
}

// Ends in an error even when the text is read well: the reason then becomes the detail of the
// refusal.
AsyncVnc<void> refused_with_reason(InputStream& in) {
  auto text = handshake::read_text(in);
  auto reason = co_await std::move(text);
  if (!reason) co_return std::unexpected(reason.error());
  co_return std::unexpected(VncError::refused(*reason));
}

AsyncVnc<void> security(InputStream& in, channel::ByteStream& out, std::uint32_t minor, const Credentials& credentials,
                        RandomFill fill) {
  std::uint8_t chosen = 0;
  // In 3.3 the server picks the type and sends it as a 32-bit number, with no reply expected.
  // Later versions send a counted list of bytes and wait for the client's choice.
  if (minor == 3) {
    auto read = in.u32();
    auto type = co_await std::move(read);
    if (!type) co_return std::unexpected(type.error());
    if (*type == 0) {
      auto refused = refused_with_reason(in);
      co_return co_await std::move(refused);
    }
    if (*type != kSecurityNone && *type != kSecurityVnc && *type != kSecurityApple) {
      // The error list holds single bytes, so a larger type is shown as 255 instead of being cut
      // to its low byte, where 258 would appear as 2.
      const std::uint8_t capped = *type > 255 ? 255 : static_cast<std::uint8_t>(*type);
      co_return std::unexpected(unsupported_security(ByteView(&capped, 1)));
    }
    chosen = static_cast<std::uint8_t>(*type);
  } else {
    auto read = in.u8();
    auto count = co_await std::move(read);
    if (!count) co_return std::unexpected(count.error());
    // A count of zero means that the server refuses the connection, and the reason follows.
    if (*count == 0) {
      auto refused = refused_with_reason(in);
      co_return co_await std::move(refused);
    }
    Bytes offered(*count);
    auto read_list = in.read_exact(offered);
    if (auto r = co_await std::move(read_list); !r) co_return std::unexpected(r.error());
    auto choice = handshake::choose_security(offered, credentials);
    if (!choice) co_return std::unexpected(choice.error());
    chosen = *choice;
    const std::uint8_t reply[1] = {chosen};
    auto send = send_message(out, reply);
    if (auto r = co_await std::move(send); !r) co_return std::unexpected(r.error());
  }
  auto method = run_method(chosen, in, out, credentials, std::move(fill));
  if (auto r = co_await std::move(method); !r) co_return std::unexpected(r.error());
  // Before 3.8 no result follows this method; reading one would take the first bytes of the server
  // init or wait for ever.
  if (chosen == kSecurityNone && minor < 8) co_return VncResult<void>{};
  auto result = read_security_result(in, minor);
  co_return co_await std::move(result);
}

}  // namespace

// Copies valid UTF-8 unchanged and puts U+FFFD in place of the rest, so text from the server is
// always valid afterwards.
std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Continuation bytes needed and the range of the first one.
    int needed = 0;
    // The narrowed ranges refuse encodings that are valid in shape only: E0 and F0 exclude
    // overlong forms, ED excludes surrogates and F4 excludes values above U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b == 0xE0) {
      needed = 2, low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      needed = 2;
    } else if (b == 0xED) {
      needed = 2, high = 0x9F;
    } else if (b == 0xF0) {
      needed = 3, low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      needed = 3;
    } else if (b == 0xF4) {
      needed = 3, high = 0x8F;
    }
    std::size_t j = i + 1;
    bool whole = needed > 0;
    for (int k = 0; k < needed; ++k, ++j) {
      const std::uint8_t lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
      if (j >= bytes.size() || bytes[j] < lo || bytes[j] > hi) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    } else {
      out += "\xEF\xBF\xBD";  // one replacement per maximal invalid prefix
    }
    // After a failure j stands on the byte that did not fit, which is then examined afresh: E2 82
    // 41 gives one replacement and then "A". A byte that cannot start a character is skipped
    // alone.
    i = j;
  }
  return out;
}

namespace handshake {

// Accepts exactly twelve bytes such as "RFB 003.008" and a newline. Minor versions 3 to 6 are
// treated as 3, and those above 8 as 8, so 003.889 gives 8.
VncResult<std::uint32_t> parse_version(ByteView announcement) {
  const VncError not_rfb{VncErrorKind::not_rfb, {}};
  if (announcement.size() != 12 || !is_utf8(announcement.data(), announcement.size())) {
    return std::unexpected(not_rfb);
  }
  const std::string_view text = as_text(announcement);
  if (!text.starts_with("RFB ") || text.back() != '\n') return std::unexpected(not_rfb);
  const std::string_view numbers = text.substr(4, 7);
  const auto dot = numbers.find('.');
  if (dot == std::string_view::npos) return std::unexpected(not_rfb);
  const auto major = parse_u32(numbers.substr(0, dot));
  const auto minor = parse_u32(numbers.substr(dot + 1));
  if (!major || !minor) return std::unexpected(not_rfb);
  if (*major != 3 || *minor < 3) return std::unexpected(VncError{VncErrorKind::unsupported_version, {}});
  if (*minor < 7) return 3u;
  if (*minor == 7) return 7u;
  return 8u;
}

// The product is taken in 64 bits so that it cannot wrap before the comparison.
bool screen_size_ok(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         std::uint64_t{width} * height <= kMaxPixels;
}

VncResult<std::uint8_t> choose_security(ByteView offered, const Credentials& credentials) {
  const auto has = [&](std::uint8_t type) {
    for (const auto t : offered) {
      if (t == type) return true;
    }
    return false;
  };
  // Methods for which credentials are at hand come first, then the one that needs none. The last
  // two checks pick a method whose credentials are missing, so that run_method reports what to ask
  // for instead of an unsupported method.
  if (credentials.user_name && has(kSecurityApple)) return kSecurityApple;
  if (credentials.password && has(kSecurityVnc)) return kSecurityVnc;
  if (has(kSecurityNone)) return kSecurityNone;
  if (has(kSecurityVnc)) return kSecurityVnc;
  if (has(kSecurityApple)) return kSecurityApple;
  return std::unexpected(unsupported_security(offered));
}

AsyncVnc<std::string> read_text(InputStream& in) {
  auto read = in.u32();
  auto length = co_await std::move(read);
  if (!length) co_return std::unexpected(length.error());
  // Checked before allocating, as the length comes from the server.
  if (*length > kMaxTextLength) co_return std::unexpected(VncError::protocol(kTextTooLong));
  Bytes bytes(*length);
  auto read_bytes = in.read_exact(bytes);
  if (auto r = co_await std::move(read_bytes); !r) co_return std::unexpected(r.error());
  co_return utf8_lossy(bytes);
}

AsyncVnc<ServerInit> run(InputStream& in, channel::ByteStream& out, const Credentials& credentials,
                         RandomFill fill) {
  std::array<std::uint8_t, 12> announcement{};
  auto read_version = in.read_exact(announcement);
  if (auto r = co_await std::move(read_version); !r) co_return std::unexpected(r.error());
  const auto minor = parse_version(announcement);
  if (!minor) co_return std::unexpected(minor.error());
  // The minor version is a single digit here, so the reply keeps the fixed length of twelve bytes,
  // as in "RFB 003.008" and a newline.
  std::string reply = "RFB 003.00" + std::to_string(*minor) + "\n";
  auto send_version = send_message(out, as_bytes(reply));
  if (auto r = co_await std::move(send_version); !r) co_return std::unexpected(r.error());

  auto sign_in = security(in, out, *minor, credentials, std::move(fill));
  if (auto r = co_await std::move(sign_in); !r) co_return std::unexpected(r.error());

  const std::uint8_t client_init[1] = {1};  // shared: other clients stay connected
  auto send_init = send_message(out, client_init);
  if (auto r = co_await std::move(send_init); !r) co_return std::unexpected(r.error());

  // Two bytes each for width and height, then the server's 16-byte pixel format. That format is
  // not used, since connect sets its own afterwards.
  std::uint8_t head[20];
  auto read_init = in.read_exact(head);
  if (auto r = co_await std::move(read_init); !r) co_return std::unexpected(r.error());
  ServerInit init;
  init.width = get_be16(head);
  init.height = get_be16(head + 2);
  auto read_name = read_text(in);
  auto name = co_await std::move(read_name);
  if (!name) co_return std::unexpected(name.error());
  init.name = std::move(*name);
  if (!screen_size_ok(init.width, init.height)) co_return std::unexpected(VncError::protocol(kScreenSizeOutOfRange));
  co_return init;
}

}  // namespace handshake

}  // namespace nivor::protocol_vnc
