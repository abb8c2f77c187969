/*
 * Pins down what a FlowError shows to the outside: the numeric order of its kinds, the exact
 * wording of text(), the compact form from debug(), and access to a wrapped error. Errors are
 * built through the named factories or by conversion from SecureError and IoError, then read back
 * through the accessors. The expected strings are written out in full, so a change of wording has
 * to be made here as well.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "nivor/transport/flow_error.h"

namespace nivor::transport {
namespace {

using protocol_rendezvous::ErrorCode;

TEST(FlowError, VariantsInOrderWithTheirTexts) {
  // A row's position is the numeric value its kind must have: locked(30) is at index 10, so its
  // kind has to be 10. Rows can't be reordered freely, and a kind inserted in the middle shifts
  // all later ones.
  const std::vector<std::pair<FlowError, std::string>> table = {
      {FlowError::server(ErrorCode::Busy), "the server refused: Busy"},
      {FlowError::disconnected(), "the connection to the server ended"},
      {FlowError::peer_left(), "the other side left"},
      {FlowError::declined(), "the sharer declined"},
      {FlowError::update_required(), "this app needs an update"},
      {FlowError::no_path(), "no media path could be opened"},
      {FlowError::invalid_target(), "the link or code is not valid"},
      {FlowError::share_voided(), "no valid link or code is left"},
      {FlowError::first_frame_timeout(), "the first frame did not arrive in time"},
      {FlowError::wrong_secret(), "the PIN or password was wrong"},
      {FlowError::locked(30), "too many wrong tries; locked for 30 seconds"},
      {FlowError::protocol("expected Welcome"), "the other side broke the protocol: expected Welcome"},
      {FlowError(secure::SecureError::wrong_secret()), "the pairing secret does not match"},
      {FlowError(IoError(IoErrorKind::connection_reset, "Connection reset by peer")), "Connection reset by peer"},
  };
  ASSERT_EQ(table.size(), 14u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].second);
    EXPECT_EQ(static_cast<std::size_t>(table[i].first.kind()), i);
    EXPECT_EQ(table[i].first.text(), table[i].second);
  }
}

TEST(FlowError, PayloadEdges) {
  EXPECT_EQ(FlowError::locked(0).text(), "too many wrong tries; locked for 0 seconds");
  // The largest 32-bit count has to print in full as an unsigned number, without wrapping to -1.
  EXPECT_EQ(FlowError::locked(std::numeric_limits<std::uint32_t>::max()).text(),
            "too many wrong tries; locked for 4294967295 seconds");
  EXPECT_EQ(FlowError::server(ErrorCode::NotAllowed).text(), "the server refused: NotAllowed");

  // Casting from plain integers ties each code's number to its name, which using the enumerators
  // would not check.
  const std::vector<std::pair<int, std::string>> names = {
      {0, "Unspecified"}, {1, "BadRequest"},     {2, "NotAvailable"}, {3, "Busy"},
      {4, "NotAllowed"},  {5, "SignInRequired"}, {6, "RateLimited"},  {7, "UpdateRequired"},
  };
  for (const auto& [code, name] : names) {
    EXPECT_EQ(FlowError::server(static_cast<ErrorCode>(code)).text(), "the server refused: " + name);
  }
  // Codes the service may add later read as Unspecified.
  for (int code : {8, 9, 10, 1000, -1}) {
    SCOPED_TRACE(code);
    auto error = FlowError::server(static_cast<ErrorCode>(code));
    EXPECT_EQ(error.server_code(), ErrorCode::Unspecified);
    EXPECT_EQ(error.text(), "the server refused: Unspecified");
  }
}

TEST(FlowError, WrappedErrorsShowTheirOwnTextAndStayReachable) {
  auto secure_error = secure::SecureError::protocol("record is too large");
  // The conversion is implicit. Only the accessor for the wrapped type gives a pointer; the other
  // returns null.
  FlowError from_secure = secure_error;
  EXPECT_EQ(from_secure.kind(), FlowErrorKind::Secure);
  EXPECT_EQ(from_secure.text(), secure_error.text());
  ASSERT_NE(from_secure.secure_error(), nullptr);
  EXPECT_EQ(*from_secure.secure_error(), secure_error);
  EXPECT_EQ(from_secure.io_error(), nullptr);

  // Without a message of its own, an IoError's text falls back to the name of its kind.
  FlowError from_io = IoError(IoErrorKind::timed_out);
  EXPECT_EQ(from_io.kind(), FlowErrorKind::Io);
  EXPECT_EQ(from_io.text(), "timed out");
  ASSERT_NE(from_io.io_error(), nullptr);
  EXPECT_EQ(from_io.io_error()->kind(), IoErrorKind::timed_out);
}

// A payload appears in parentheses after the kind, and a kind without one is the bare name. For an
// IoError with a message, debug() gives both kind and message, while text() gives the message
// alone.
TEST(FlowError, DebugForms) {
  EXPECT_EQ(FlowError::server(ErrorCode::Busy).debug(), "Server(Busy)");
  EXPECT_EQ(FlowError::locked(30).debug(), "Locked(30)");
  EXPECT_EQ(FlowError::protocol("expected HelloOk").debug(), "Protocol(expected HelloOk)");
  EXPECT_EQ(FlowError(secure::SecureError::rejected()).debug(), "Secure(Rejected)");
  EXPECT_EQ(FlowError(IoError(IoErrorKind::timed_out, "no answer")).debug(), "Io(timed out: no answer)");
  EXPECT_EQ(FlowError::disconnected().debug(), "Disconnected");
  EXPECT_EQ(FlowError::first_frame_timeout().debug(), "FirstFrameTimeout");
}

}  // namespace
}  // namespace nivor::transport
