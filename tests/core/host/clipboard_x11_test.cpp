#include <gtest/gtest.h>

#include "nivor/host/x11.h"
#include "nivor/test_services/xvfb.h"

namespace nivor::host {
namespace {

using test_services::run_on_display;
using test_services::Xvfb;

std::string sized_text(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = x11::open_clipboard(x.display());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    board = std::move(*opened);
  }
  std::string xclip_out() { return run_on_display(x.display(), {"xclip", "-o", "-selection", "clipboard"}); }
  void xclip_in(const std::string& text) {
    run_on_display(x.display(), {"xclip", "-i", "-selection", "clipboard"}, text);
  }

  Xvfb x;
  std::unique_ptr<Clipboard> board;
};

TEST_F(ClipboardX11, OurTextReachesOtherProgramsAndOurWriteIsCountedOnce) {
  const std::int64_t before = board->change_count();
  ASSERT_TRUE(board->write_text("grüße 😀"));
  const std::int64_t after = board->change_count();
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(xclip_out(), "grüße 😀");
  EXPECT_EQ(board->read_text(), "grüße 😀");
  EXPECT_EQ(board->change_count(), after);  // being read changes nothing

  ASSERT_TRUE(board->write_text(""));
  EXPECT_EQ(board->read_text(), "");
}

TEST_F(ClipboardX11, AnOutsideCopyRaisesTheCountAndIsRead) {
  const std::int64_t before = board->change_count();
  xclip_in("from outside");
  for (int i = 0; i < 500 && board->change_count() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(board->change_count(), before);
  EXPECT_EQ(board->read_text(), "from outside");
}

TEST_F(ClipboardX11, OneMebibyteGoesBothWaysAndMoreIsRefused) {
  const std::string big = sized_text(x11::kClipboardLimit);
  xclip_in(big);
  std::optional<std::string> read;
  for (int i = 0; i < 100 && read != big; ++i) {
    read = board->read_text();
    if (read != big) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(read == big);

  ASSERT_TRUE(board->write_text(big));
  EXPECT_TRUE(xclip_out() == big);

  // Between two of ours the text goes in pieces (INCR) both ways.
  auto other = x11::open_clipboard(x.display());
  ASSERT_TRUE(other.has_value());
  const std::string pieces = sized_text(x11::kClipboardLimit - 3);
  ASSERT_TRUE((*other)->write_text(pieces));
  EXPECT_TRUE(board->read_text() == pieces);

  xclip_in(sized_text(x11::kClipboardLimit + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(board->read_text().has_value());
  EXPECT_FALSE(board->write_text(sized_text(x11::kClipboardLimit + 1)));
}

}  // namespace
}  // namespace nivor::host
