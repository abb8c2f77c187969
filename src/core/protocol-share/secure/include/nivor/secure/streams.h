#pragma once

// Typed readers and writers of the peer protocol's messages on secure
// channels: one frame per message, a size limit per channel type.
//
// Writers keep no buffer; each send encodes one message into one frame at
// once (so the message need not outlive the call) and sends it whole. A writer
// may be shared by several tasks: its frames never interleave. Readers are
// owned by the one task that reads the channel; once a recv has failed the
// channel is of no further use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/side_messages.h"
#include "nivor/secure/connection.h"
#include "nivor/secure/framing.h"

namespace nivor::secure {

// The body of one control frame (prefix included); nothing when the frame
// does not decode or the message has no body.
std::optional<protocol_share::ControlBody> read_control(ByteView frame);
// The body of one input frame; nothing as above.
std::optional<protocol_share::InputBody> read_input(ByteView frame);

class ControlReader {
 public:
  explicit ControlReader(SecureReader reader) : frames_(std::move(reader), kControlMessageLimit) {}
  // The next control body; frames that do not decode or carry no body are
  // skipped.
  AsyncSecure<protocol_share::ControlBody> recv();

 private:
  FrameReader frames_;
};

class ControlWriter {
 public:
  explicit ControlWriter(SecureWriter writer) : writer_(std::move(writer)) {}
  AsyncSecure<void> send(const protocol_share::ControlMessage& message);

 private:
  SecureWriter writer_;
};

class InputReader {
 public:
  explicit InputReader(SecureReader reader) : frames_(std::move(reader), kInputMessageLimit) {}
  AsyncSecure<protocol_share::InputBody> recv();

 private:
  FrameReader frames_;
};

class InputWriter {
 public:
  explicit InputWriter(SecureWriter writer) : writer_(std::move(writer)) {}
  AsyncSecure<void> send(const protocol_share::InputMessage& message);

 private:
  SecureWriter writer_;
};

class ClipboardReader {
 public:
  explicit ClipboardReader(SecureReader reader) : frames_(std::move(reader), kClipboardMessageLimit) {}
  // The next clipboard text. Fails with "invalid clipboard message" or
  // "clipboard text is too long" (above 1,048,576 bytes).
  AsyncSecure<std::string> recv();

 private:
  FrameReader frames_;
};

class ClipboardWriter {
 public:
  explicit ClipboardWriter(SecureWriter writer) : writer_(std::move(writer)) {}
  AsyncSecure<void> send(std::string_view text);

 private:
  SecureWriter writer_;
};

class FileReader {
 public:
  explicit FileReader(SecureReader reader) : frames_(std::move(reader), kFileMessageLimit) {}
  // The next chunk. Fails with "invalid file message" or "file chunk is too
  // long" (data above 65,536 bytes).
  AsyncSecure<protocol_share::FileChunk> recv();

 private:
  FrameReader frames_;
};

class FileWriter {
 public:
  explicit FileWriter(SecureWriter writer) : writer_(std::move(writer)) {}
  AsyncSecure<void> send(std::uint32_t offer_id, std::uint32_t file, ByteView data);

 private:
  SecureWriter writer_;
};

class RefineReader {
 public:
  explicit RefineReader(SecureReader reader) : frames_(std::move(reader), kRefineMessageLimit) {}
  // The next tile. Fails with "invalid refine message".
  AsyncSecure<protocol_share::RefineTile> recv();

 private:
  FrameReader frames_;
};

class RefineWriter {
 public:
  explicit RefineWriter(SecureWriter writer) : writer_(std::move(writer)) {}
  AsyncSecure<void> send(const protocol_share::RefineTile& tile);

 private:
  SecureWriter writer_;
};

// Splitting a channel; each consumes it. The one-way forms drop the unused half.
std::pair<ControlReader, ControlWriter> control_stream(SecureChannel channel);
std::pair<InputReader, InputWriter> input_stream(SecureChannel channel);
ClipboardReader clipboard_reader(SecureChannel channel);
ClipboardWriter clipboard_writer(SecureChannel channel);
FileReader file_reader(SecureChannel channel);
FileWriter file_writer(SecureChannel channel);
RefineReader refine_reader(SecureChannel channel);
RefineWriter refine_writer(SecureChannel channel);

}  // namespace nivor::secure
