/*
 * Carries typed protocol messages over the frames of a secure channel. A writer encodes its
 * message with a length prefix and hands it to send_frame; a reader awaits the next frame, decodes
 * it and returns the content. Control and input readers skip frames they can't use and keep
 * waiting, while clipboard, file and refine readers turn such a frame into a protocol error. The
 * functions at the end split a channel and wrap both halves, or just the one a direction needs.
 */
#include "nivor/secure/streams.h"

namespace nivor::secure {

namespace ps = protocol_share;

// A frame that doesn't decode and a message without a body both give nullopt, so the caller can't
// tell them apart.
std::optional<ps::ControlBody> read_control(ByteView frame) {
  auto message = ps::ControlMessage::decode_length_delimited(frame);
  if (!message || !message->has_body()) return std::nullopt;
  return std::move(message->body);
}

// Looks only at the encoding and the presence of a body; the ranges of the values are a matter for
// input_accepted.
std::optional<ps::InputBody> read_input(ByteView frame) {
  auto message = ps::InputMessage::decode_length_delimited(frame);
  if (!message || !message->has_body()) return std::nullopt;
  return std::move(message->body);
}

// One call may consume several frames: with two unusable frames before a good one, it drops two
// and returns the third. Only an error from frames_.next() ends the loop without a body.
AsyncSecure<ps::ControlBody> ControlReader::recv() {
  for (;;) {
    auto frame = co_await frames_.next();
    if (!frame) co_return fail(frame.error());
    if (auto body = read_control(*frame)) co_return std::move(*body);
  }
}

// A plain function rather than a coroutine, so the message is encoded during the call and the
// reference isn't needed once it returns. The other writers work the same way.
AsyncSecure<void> ControlWriter::send(const ps::ControlMessage& message) {
  return send_frame(writer_, message.encode_length_delimited_to_vec());
}

AsyncSecure<ps::InputBody> InputReader::recv() {
  for (;;) {
    auto frame = co_await frames_.next();
    if (!frame) co_return fail(frame.error());
    if (auto body = read_input(*frame)) co_return std::move(*body);
  }
}

AsyncSecure<void> InputWriter::send(const ps::InputMessage& message) {
  return send_frame(writer_, message.encode_length_delimited_to_vec());
}

// Every call takes exactly one frame, and a bad one is reported rather than skipped.
AsyncSecure<std::string> ClipboardReader::recv() {
  auto frame = co_await frames_.next();
  if (!frame) co_return fail(frame.error());
  auto message = ps::ClipboardText::decode_length_delimited(*frame);
  if (!message) co_return fail(SecureError::protocol("invalid clipboard message"));
  // The limit counts bytes, not characters, and text of exactly that size passes.
  if (message->text.size() > ps::kMaxClipboardTextBytes) {
    co_return fail(SecureError::protocol("clipboard text is too long"));
  }
  co_return std::move(message->text);
}

// The length isn't checked here. The reader enforces kMaxClipboardTextBytes, so longer text is
// sent but makes the receiving recv() fail.
AsyncSecure<void> ClipboardWriter::send(std::string_view text) {
  ps::ClipboardText message;
  message.text = std::string(text);
  return send_frame(writer_, message.encode_length_delimited_to_vec());
}

AsyncSecure<ps::FileChunk> FileReader::recv() {
  auto frame = co_await frames_.next();
  if (!frame) co_return fail(frame.error());
  auto chunk = ps::FileChunk::decode_length_delimited(*frame);
  if (!chunk) co_return fail(SecureError::protocol("invalid file message"));
  // An empty chunk passes; offer_id and file are handed on as received, for the caller to match.
  if (chunk->data.size() > ps::kMaxFileChunkBytes) co_return fail(SecureError::protocol("file chunk is too long"));
  co_return std::move(*chunk);
}

// Callers split a file themselves: data above kMaxFileChunkBytes is refused by FileReader::recv().
AsyncSecure<void> FileWriter::send(std::uint32_t offer_id, std::uint32_t file, ByteView data) {
  ps::FileChunk chunk;
  chunk.offer_id = offer_id;
  chunk.file = file;
  chunk.data.assign(data.begin(), data.end());
  return send_frame(writer_, chunk.encode_length_delimited_to_vec());
}

// Checks only that the frame decodes; the tile's fields reach the caller as they came.
AsyncSecure<ps::RefineTile> RefineReader::recv() {
  auto frame = co_await frames_.next();
  if (!frame) co_return fail(frame.error());
  auto tile = ps::RefineTile::decode_length_delimited(*frame);
  if (!tile) co_return fail(SecureError::protocol("invalid refine message"));
  co_return std::move(*tile);
}

AsyncSecure<void> RefineWriter::send(const ps::RefineTile& tile) {
  return send_frame(writer_, tile.encode_length_delimited_to_vec());
}

// split() consumes the channel, hence the move. The two halves are named variables here and need a
// move of their own to pass into the wrappers.
std::pair<ControlReader, ControlWriter> control_stream(SecureChannel channel) {
  auto [reader, writer] = std::move(channel).split();
  return {ControlReader(std::move(reader)), ControlWriter(std::move(writer))};
}

std::pair<InputReader, InputWriter> input_stream(SecureChannel channel) {
  auto [reader, writer] = std::move(channel).split();
  return {InputReader(std::move(reader)), InputWriter(std::move(writer))};
}

// One-way streams keep a single half of the split; the other is destroyed with the temporary pair
// at the end of the statement.
ClipboardReader clipboard_reader(SecureChannel channel) { return ClipboardReader(std::move(channel).split().first); }
ClipboardWriter clipboard_writer(SecureChannel channel) { return ClipboardWriter(std::move(channel).split().second); }
FileReader file_reader(SecureChannel channel) { return FileReader(std::move(channel).split().first); }
FileWriter file_writer(SecureChannel channel) { return FileWriter(std::move(channel).split().second); }
RefineReader refine_reader(SecureChannel channel) { return RefineReader(std::move(channel).split().first); }
RefineWriter refine_writer(SecureChannel channel) { return RefineWriter(std::move(channel).split().second); }

}  // namespace nivor::secure
