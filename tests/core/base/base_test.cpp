/*
 * Checks the base helpers: byte order and hex, a clock moved by hand, repeatable random numbers,
 * the kinds and texts of I/O errors, and the line written to stderr when a task fails. No test
 * relies on another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "nivor/base/bytes.h"
#include "nivor/base/clock.h"
#include "nivor/base/io_error.h"
#include "nivor/base/log.h"
#include "nivor/base/random.h"

namespace nivor {
namespace {

TEST(Bytes, BigEndianRoundTripAndHex) {
  Bytes out;
  append_be16(out, 0x0102);
  append_be32(out, 0x03040506);
  append_be64(out, 0x0708090a0b0c0d0eULL);
  // The appends write 2, 4 and 8 bytes, so the fields start at offsets 0, 2 and 6, and a byte out
  // of place breaks the rising digits.
  EXPECT_EQ(to_hex(out), "0102030405060708090a0b0c0d0e");
  EXPECT_EQ(get_be16(out.data()), 0x0102);
  EXPECT_EQ(get_be32(out.data() + 2), 0x03040506u);
  EXPECT_EQ(get_be64(out.data() + 6), 0x0708090a0b0c0d0eULL);
  EXPECT_EQ(from_hex("0A0b"), (Bytes{0x0a, 0x0b}));
  // An odd number of digits or a character outside hex gives empty bytes, not the part read so
  // far.
  EXPECT_TRUE(from_hex("abc").empty());
  EXPECT_TRUE(from_hex("zz").empty());
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  FakeClock clock;
  auto start = clock.now();
  auto wall = clock.wall_now();
  EXPECT_EQ(clock.now(), start);
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(599));
  EXPECT_EQ(clock.wall_now() - wall, std::chrono::seconds(599));
}

TEST(Random, SeededIsRepeatableAndUniformStaysInBounds) {
  SeededRandom a(7), b(7);
  EXPECT_EQ(a.next_u64(), b.next_u64());
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    auto v = a.uniform(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  // The fixed seed makes the 1000 draws the same on each run, and they must reach all ten values
  // from 0 to 9.
  EXPECT_EQ(seen.size(), 10u);
  std::uint8_t buf[33] = {};
  system_random().fill(buf);
}

TEST(IoError, KindsFromErrnoAndTexts) {
  auto refused = IoError::from_error_code(std::error_code(ECONNREFUSED, std::system_category()));
  EXPECT_EQ(refused.kind(), IoErrorKind::connection_refused);
  EXPECT_FALSE(refused.text().empty());
  EXPECT_EQ(IoError(IoErrorKind::timed_out).text(), "timed out");
  EXPECT_EQ(IoError(IoErrorKind::other, "inner").text(), "inner");
}

TEST(Log, FailureOfADetachedTaskIsLoggedUnlessItWasCancelled) {
  const boost::system::system_error aborted(boost::asio::error::operation_aborted);
  const boost::system::system_error refused(boost::asio::error::connection_refused);
  struct Case {
    std::exception_ptr error;
    std::string expected;  // empty: nothing logged
  } cases[] = {
      {nullptr, ""},
      {std::make_exception_ptr(aborted), ""},
      {std::make_exception_ptr(std::runtime_error("disk full")), "<4>nivor: writer failed: disk full\n"},
      {std::make_exception_ptr(refused), std::string("<4>nivor: writer failed: ") + refused.what() + "\n"},
      {std::make_exception_ptr(7), "<4>nivor: writer failed: an unknown exception\n"},
  };
  for (const auto& c : cases) {
    // Capturing anew for each case keeps its output apart from the others. The null and the
    // cancelled error must leave it empty, and the thrown 7 has no what() to print.
    testing::internal::CaptureStderr();
    log::failure(log::Level::warning, "writer", c.error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
}

}  // namespace
}  // namespace nivor
