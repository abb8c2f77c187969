/*
 * Exercises length-prefixed messages from the size decision on the prefix up to the typed readers
 * and writers on top of a secure channel. Two tests call the size and encoding functions directly;
 * the fixture tests join both ends of a channel through an in-memory stream pair, send raw records
 * or typed messages at one end and then read at the other. Sending is finished before reading
 * starts, so the pipe has to hold everything a test sends. Dropping the writer ends the stream,
 * which lets a test tell a reader still waiting for bytes from one that has already reached a
 * decision.
 */
#include "nivor/secure/framing.h"

#include <optional>
#include <string>
#include <vector>

#include "nivor/secure/streams.h"
#include "secure_fixture.h"

namespace nivor::secure::testing {
namespace {

namespace asio = boost::asio;
namespace ps = protocol_share;

// ---------------------------------------------------------------------------
// complete_message_size

Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// Takes the vector by value, so a table row can extend a temporary, such as nine 0xff bytes, with
// the byte that decides the case.
Bytes with(Bytes a, std::initializer_list<std::uint8_t> more) {
  a.insert(a.end(), more);
  return a;
}

TEST(CompleteMessageSize, DecidesFromThePrefix) {
  // A row has one of three outcomes: a failure text, a total size, or neither, which means that
  // more bytes are needed. When failure is set, total is not looked at.
  struct Row {
    const char* name;
    Bytes buffer;
    std::size_t limit;
    std::optional<std::size_t> total;  // nothing: incomplete (when no failure)
    const char* failure;
  };
  // A varint carries seven bits a byte, low bits first, so nine bytes hold 63 bits and the tenth
  // may add only bit 63. There 0x02 would be bit 64 and is invalid, while 0x01 gives 2^64 - 1, a
  // valid length that is merely over the limit. In the limit rows 0x80 0x80 0x04 is 4 << 14 =
  // 65'536, and a first byte of 0x81 adds one. The overlong 0x81 0x00 still means 1, so the total
  // is two prefix bytes plus one, and 'b' is left over.
  const Row rows[] = {
      {"empty", {}, 100, std::nullopt, nullptr},
      {"nine continuation bytes", repeat(0xff, 9), 100, std::nullopt, nullptr},
      {"ten continuation bytes", repeat(0xff, 10), 100, std::nullopt, "invalid message length"},
      {"tenth byte beyond 64 bits", with(repeat(0xff, 9), {0x02}), 100, std::nullopt, "invalid message length"},
      {"largest 64-bit length", with(repeat(0xff, 9), {0x01}), 100, std::nullopt, "message is too large"},
      {"empty message", {0x00}, 100, 1, nullptr},
      {"part of the body", {0x05, 1, 2, 3, 4}, 100, std::nullopt, nullptr},
      {"body and more", {0x05, 1, 2, 3, 4, 5, 6}, 100, 6, nullptr},
      {"limit, prefix only", {0x80, 0x80, 0x04}, 65'536, std::nullopt, nullptr},
      {"limit + 1, prefix only", {0x81, 0x80, 0x04}, 65'536, std::nullopt, "message is too large"},
      {"over a small limit", {0x06}, 5, std::nullopt, "message is too large"},
      {"longer prefix than needed", {0x81, 0x00, 'a', 'b'}, 100, 3, nullptr},
  };
  for (const auto& row : rows) {
    // The result has two layers: the outer one says whether the prefix is acceptable, the inner
    // optional whether the whole message is there. An incomplete buffer is therefore a success
    // holding nothing.
    auto size = complete_message_size(row.buffer, row.limit);
    if (row.failure) {
      ASSERT_FALSE(size) << row.name;
      EXPECT_EQ(size.error().text(), std::string("the other side broke the protocol: ") + row.failure) << row.name;
    } else {
      ASSERT_TRUE(size) << row.name << ": " << size.error().debug();
      EXPECT_EQ(*size, row.total) << row.name;
    }
  }
}

TEST(LengthDelimited, PrefixesTheVarintLength) {
  EXPECT_EQ(length_delimited({}), Bytes{0x00});
  Bytes message(300, 0x61);
  Bytes frame = length_delimited(message);
  ASSERT_EQ(frame.size(), 302u);
  // 300 is 2 * 128 + 44: the low seven bits 0x2c go first with the continuation bit set, giving
  // 0xac, and the remaining 2 follows as 0x02.
  EXPECT_EQ(frame[0], 0xac);
  EXPECT_EQ(frame[1], 0x02);
  // The limit covers the body only: a limit of 300 admits this frame although it is 302 bytes long
  // with its prefix.
  EXPECT_EQ(complete_message_size(frame, 300).value(), std::optional<std::size_t>(302));
}

// ---------------------------------------------------------------------------
// Readers on a channel

// Both ends of one channel as they stand after open and accept: the sender
// writes with the sharer's session, the receiver reads with the viewer's.
struct ChannelEnds {
  // Optional because the ends are built in place by channel() and moved out later by the test.
  // After such a move the optional still has a value, but the channel in it is used up, so take
  // each end once.
  std::optional<SecureChannel> sender;
  std::optional<SecureChannel> receiver;
};

class FramingTest : public SecureFixture {
 protected:
  // Builds both ends over one stream pair. The kind must be the same on both, while the last two
  // arguments are swapped between them. The 4 MiB pipe leaves room for the largest messages here,
  // a million-byte tile and a clipboard text just over 1 MiB, which are written completely before
  // anyone reads; a smaller pipe could leave the writer waiting for a reader that has not started.
  ChannelEnds channel(Kind kind) {
    auto streams = channel::testing::memory_stream_pair(io_.get_executor(), 4 << 20);
    ChannelEnds ends;
    ends.sender.emplace(std::move(streams.first), sessions_.sharer, kind, 1, 0);
    ends.receiver.emplace(std::move(streams.second), sessions_.viewer, kind, 0, 1);
    return ends;
  }

  // Keeps one direction only: the sender's writing half, for raw records, and the receiver's
  // reading half, wrapped in a FrameReader with the given limit. The other two halves are
  // discarded.
  std::pair<FrameReader, SecureWriter> frame_pipe(Kind kind, std::size_t limit) {
    auto ends = channel(kind);
    auto writer = std::move(*ends.sender).split().second;
    auto reader = std::move(*ends.receiver).split().first;
    return {FrameReader(std::move(reader), limit), std::move(writer)};
  }
};

// Sends each part as its own record.
asio::awaitable<void> send_records(SecureWriter& writer, std::vector<Bytes> parts) {
  // EXPECT rather than ASSERT, because the ASSERT macros contain a plain return, which a coroutine
  // may not have. The writer is held by reference and must outlive the run; the parts are owned by
  // the coroutine.
  for (const Bytes& part : parts) EXPECT_TRUE(co_await writer.send(part));
}

asio::awaitable<SecureResult<ByteView>> next_frame(FrameReader& reader) { co_return co_await reader.next(); }

TEST_F(FramingTest, LimitIsWaitedForAndLimitPlusOneRefusedFromThePrefixAlone) {
  {
    auto [reader, writer] = frame_pipe(kControlKind, kControlMessageLimit);
    // The prefix announces 65'536 bytes, exactly the limit, and no body follows. The end-of-file
    // error below shows that the reader accepted the length and went on to wait for the body.
    run(send_records(writer, {Bytes{0x80, 0x80, 0x04}}));
    { auto gone = std::move(writer); }  // the peer reads the end after the prefix
    auto got = run(next_frame(reader));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().debug(), "Io(unexpected end of file)");
  }
  {
    auto [reader, writer] = frame_pipe(kControlKind, kControlMessageLimit);
    // One more than the limit. The stream ends here as well, so getting the size error instead of
    // end of file proves that the prefix alone was enough to refuse.
    run(send_records(writer, {Bytes{0x81, 0x80, 0x04}}));
    { auto gone = std::move(writer); }
    auto got = run(next_frame(reader));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().debug(), "Protocol(message is too large)");
  }
  {
    auto [reader, writer] = frame_pipe(kControlKind, kControlMessageLimit);
    const Bytes frame = length_delimited(Bytes(kControlMessageLimit, 0x33));
    // 65'536 bytes of body plus a three-byte prefix.
    ASSERT_EQ(frame.size(), 65'539u);
    run(send_records(writer, {frame}));
    auto got = run(next_frame(reader));
    ASSERT_TRUE(got);
    // The view returned by next() spans the whole frame, prefix included, which is why it is
    // compared with the encoded frame and not with the body.
    EXPECT_TRUE(std::equal(got->begin(), got->end(), frame.begin(), frame.end()));
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// Three messages of different kinds, shared by the control tests. Their order matters to callers
// that pick one by index or compare position by position.
std::vector<ps::ControlMessage> sample_controls() {
  ps::UpdateOffered offer;
  offer.version = "2.6.1";
  ps::FileCancel cancel;
  cancel.offer_id = 7;
  cancel.by_sender = true;
  return {ps::ControlMessage(ps::KeyframeRequest{.last_complete_frame = 300}), ps::ControlMessage(offer),
          ps::ControlMessage(cancel)};
}

// Stops at the first failure, so the result can be shorter than n. Callers check the size before
// they index into it.
asio::awaitable<std::vector<ps::ControlBody>> read_controls(ControlReader& reader, std::size_t n) {
  std::vector<ps::ControlBody> bodies;
  for (std::size_t i = 0; i < n; ++i) {
    auto body = co_await reader.recv();
    EXPECT_TRUE(body) << body.error().debug();
    if (!body) break;
    bodies.push_back(std::move(*body));
  }
  co_return bodies;
}

// Named coroutines around the typed operations (g++ 12 wants no capturing
// coroutine lambdas).
asio::awaitable<SecureResult<void>> send_control(ControlWriter& writer, ps::ControlMessage message) {
  // The message is a by-value parameter and so lives in the coroutine frame until the send is
  // done; the writer is only referenced.
  co_return co_await writer.send(message);
}
asio::awaitable<SecureResult<void>> send_input(InputWriter& writer, ps::InputMessage message) {
  co_return co_await writer.send(message);
}
asio::awaitable<SecureResult<ps::InputBody>> recv_input(InputReader& reader) { co_return co_await reader.recv(); }
asio::awaitable<SecureResult<void>> send_tile(RefineWriter& writer, ps::RefineTile tile) {
  co_return co_await writer.send(tile);
}
asio::awaitable<SecureResult<ps::RefineTile>> recv_tile(RefineReader& reader) { co_return co_await reader.recv(); }
asio::awaitable<SecureResult<void>> send_clipboard(ClipboardWriter& writer, std::string text) {
  co_return co_await writer.send(text);
}
asio::awaitable<SecureResult<std::string>> recv_clipboard(ClipboardReader& reader) { co_return co_await reader.recv(); }
asio::awaitable<SecureResult<void>> send_chunk(FileWriter& writer, std::uint32_t offer, std::uint32_t file, Bytes data) {
  co_return co_await writer.send(offer, file, data);
}
asio::awaitable<SecureResult<ps::FileChunk>> recv_chunk(FileReader& reader) { co_return co_await reader.recv(); }

TEST_F(FramingTest, EveryByteBoundarySplitGivesTheSameMessages) {
  const auto messages = sample_controls();
  Bytes stream;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Bytes frame = messages[i].encode_length_delimited_to_vec();
    stream.insert(stream.end(), frame.begin(), frame.end());
    if (i == 0) stream.push_back(0x00);  // an empty message: no body, skipped
  }
  // Both bounds are included: split 0 and split == size send the stream as a single record, and
  // the values between cut it in two, also inside a prefix or next to the empty message. The two
  // conditions below keep empty parts from being sent.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    std::vector<Bytes> parts;
    if (split > 0) parts.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split));
    if (split < stream.size()) parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end());
    // A fresh channel for each split, so no buffered bytes or session progress of one round can
    // affect the next.
    auto ends = channel(kControlKind);
    auto sender = std::move(*ends.sender).split().second;
    auto control = control_stream(std::move(*ends.receiver)).first;
    run(send_records(sender, parts));
    // Asks for three bodies although the stream holds four frames; the empty one must not use up a
    // result.
    auto bodies = run(read_controls(control, messages.size()));
    ASSERT_EQ(bodies.size(), messages.size()) << "split at " << split;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_TRUE(bodies[i] == messages[i].body) << "split at " << split << ", message " << i;
    }
  }
}

TEST_F(FramingTest, GarbledFrameIsSkippedOnControlAndInput) {
  ps::InputMessage key_input(ps::Key{.usb_hid = 0x04, .down = true});
  const auto control = sample_controls()[0];
  // The framing is valid, a length of 3 and three bytes, but the body is a varint that does not
  // end. Since the frame's extent is known, the reader can drop exactly these four bytes and go on
  // with the next message.
  const Bytes garbled{0x03, 0xff, 0xff, 0xff};
  {
    auto ends = channel(kControlKind);
    auto sender = std::move(*ends.sender).split().second;
    auto reader = control_stream(std::move(*ends.receiver)).first;
    run(send_records(sender, {garbled, control.encode_length_delimited_to_vec()}));
    auto bodies = run(read_controls(reader, 1));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0] == control.body);
  }
  {
    auto ends = channel(kInputKind);
    auto sender = std::move(*ends.sender).split().second;
    auto reader = input_stream(std::move(*ends.receiver)).first;
    // Two frames in a row give no input here, the garbled one and the empty one, so a single
    // recv() has to pass over both before it returns the key.
    run(send_records(sender, {garbled, Bytes{0x00}, key_input.encode_length_delimited_to_vec()}));
    auto body = run(recv_input(reader));
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == key_input.body);
  }
}

asio::awaitable<std::vector<SecureResult<ps::ControlBody>>> read_two_then_one_more(ControlReader& reader) {
  std::vector<SecureResult<ps::ControlBody>> results;
  // Results are kept without checking them, since the third is expected to fail and the test
  // inspects each one itself.
  for (int i = 0; i < 3; ++i) results.push_back(co_await reader.recv());
  co_return results;
}

TEST_F(FramingTest, TwoFramesInOneRecordNeedNoFurtherRead) {
  const auto messages = sample_controls();
  auto ends = channel(kControlKind);
  auto reader = control_stream(std::move(*ends.receiver)).first;
  Bytes both = messages[0].encode_length_delimited_to_vec();
  const Bytes second = messages[1].encode_length_delimited_to_vec();
  both.insert(both.end(), second.begin(), second.end());
  {
    // One record, then the stream ends: a second read would see the end.
    auto writer = std::move(*ends.sender).split().second;
    run(send_records(writer, {both}));
  }
  auto results = run(read_two_then_one_more(reader));
  ASSERT_TRUE(results[0]);
  ASSERT_TRUE(results[1]) << results[1].error().debug();
  EXPECT_TRUE(*results[0] == messages[0].body);
  EXPECT_TRUE(*results[1] == messages[1].body);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().debug(), "Io(unexpected end of file)");
}

TEST_F(FramingTest, TypedMessagesRoundTrip) {
  auto control_ends = channel(kControlKind);
  // Binding the whole pair keeps the unused halves alive to the end of the test. The input part
  // below takes only .first or .second and lets the other half go.
  auto [control_unused, control_writer] = control_stream(std::move(*control_ends.sender));
  auto [control_reader, control_unused_writer] = control_stream(std::move(*control_ends.receiver));
  const auto messages = sample_controls();
  for (const auto& m : messages) ASSERT_TRUE(run(send_control(control_writer, m)));
  auto bodies = run(read_controls(control_reader, messages.size()));
  ASSERT_EQ(bodies.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(bodies[i] == messages[i].body);

  auto input_ends = channel(kInputKind);
  auto input_writer = input_stream(std::move(*input_ends.sender)).second;
  auto input_reader = input_stream(std::move(*input_ends.receiver)).first;
  ps::InputMessage wheel(ps::Wheel{.delta_x = -120, .delta_y = 240});
  ASSERT_TRUE(run(send_input(input_writer, wheel)));
  auto input = run(recv_input(input_reader));
  ASSERT_TRUE(input);
  EXPECT_TRUE(*input == wheel.body);

  auto refine_ends = channel(kRefineKind);
  auto refine_out = refine_writer(std::move(*refine_ends.sender));
  auto refine_in = refine_reader(std::move(*refine_ends.receiver));
  ps::RefineTile tile;
  tile.display = 1;
  tile.x = 64;
  tile.width = 128;
  tile.height = 64;
  tile.format = ps::TileFormat::QoiZstd;
  tile.data.assign(1'000'000, 0x7e);  // a frame over many records
  ASSERT_TRUE(run(send_tile(refine_out, tile)));
  auto got = run(recv_tile(refine_in));
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_TRUE(*got == tile);
}

TEST_F(FramingTest, ClipboardLimits) {
  struct Row {
    std::size_t text_size;
    const char* failure;
  };
  // The limit of 1 MiB is inclusive and enforced on the receiving side: sending 1'048'577 bytes
  // succeeds, and only recv_clipboard fails. The error names the text, not the message size, so it
  // comes from a check separate from the frame limit.
  const Row rows[] = {{0, nullptr}, {1'048'576, nullptr}, {1'048'577, "Protocol(clipboard text is too long)"}};
  for (const auto& row : rows) {
    auto ends = channel(kClipboardKind);
    auto out = clipboard_writer(std::move(*ends.sender));
    auto in = clipboard_reader(std::move(*ends.receiver));
    const std::string text(row.text_size, 'c');
    ASSERT_TRUE(run(send_clipboard(out, text)));
    auto got = run(recv_clipboard(in));
    if (row.failure) {
      ASSERT_FALSE(got) << row.text_size;
      EXPECT_EQ(got.error().debug(), row.failure);
    } else {
      ASSERT_TRUE(got) << row.text_size << ": " << got.error().debug();
      EXPECT_EQ(*got, text);
    }
  }
  // A lone 0x00 is an empty message: an empty text.
  auto ends = channel(kClipboardKind);
  auto sender = std::move(*ends.sender).split().second;
  auto in = clipboard_reader(std::move(*ends.receiver));
  run(send_records(sender, {Bytes{0x00}}));
  auto empty = run(recv_clipboard(in));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(FramingTest, FileChunkLimits) {
  // The largest chunk allowed and one byte more. As with the clipboard, the send succeeds both
  // times and the reader refuses the longer chunk.
  for (std::size_t size : {std::size_t{65'536}, std::size_t{65'537}}) {
    auto ends = channel(kFileKind);
    auto out = file_writer(std::move(*ends.sender));
    auto in = file_reader(std::move(*ends.receiver));
    const Bytes data(size, 0x42);
    ASSERT_TRUE(run(send_chunk(out, 9, 2, data)));
    auto got = run(recv_chunk(in));
    if (size == 65'536) {
      ASSERT_TRUE(got) << got.error().debug();
      EXPECT_EQ(got->offer_id, 9u);
      EXPECT_EQ(got->file, 2u);
      EXPECT_EQ(got->data, data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().debug(), "Protocol(file chunk is too long)");
    }
  }
}

TEST_F(FramingTest, UndecodableSideMessagesFailWithTheirOwnTexts) {
  // Field 1 as a 5-byte string of which one byte is there.
  const Bytes garbled{0x02, 0x0a, 0x05};
  {
    auto ends = channel(kClipboardKind);
    auto sender = std::move(*ends.sender).split().second;
    auto in = clipboard_reader(std::move(*ends.receiver));
    run(send_records(sender, {garbled}));
    auto got = run(recv_clipboard(in));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "the other side broke the protocol: invalid clipboard message");
  }
  {
    auto ends = channel(kFileKind);
    auto sender = std::move(*ends.sender).split().second;
    auto in = file_reader(std::move(*ends.receiver));
    run(send_records(sender, {garbled}));
    auto got = run(recv_chunk(in));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "the other side broke the protocol: invalid file message");
  }
  {
    auto ends = channel(kRefineKind);
    auto sender = std::move(*ends.sender).split().second;
    auto in = refine_reader(std::move(*ends.receiver));
    run(send_records(sender, {garbled}));
    auto got = run(recv_tile(in));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "the other side broke the protocol: invalid refine message");
  }
}

}  // namespace
}  // namespace nivor::secure::testing
