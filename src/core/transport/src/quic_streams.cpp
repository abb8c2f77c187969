// Bidirectional streams: sending kept until acknowledged, receiving with
// credit given back as the reader takes bytes, and the ByteStream handles.

#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>

#include "quic_core.h"

namespace nivor::transport::quic_detail {

namespace {

IoError stream_reset_error() { return IoError(IoErrorKind::connection_reset, "the peer reset the stream"); }
IoError stream_stopped_error() {
  return IoError(IoErrorKind::connection_reset, "the peer stopped reading the stream");
}
IoError stream_shut_error() {
  return IoError(IoErrorKind::broken_pipe, "the stream's sending side was shut down");
}

}  // namespace

// Writes at most one packet, from the stream at the head of the queue. kNoPacket tells flush to go
// on with other work, while 0 ends its loop.
ngtcp2_ssize ConnectionCore::write_stream(ngtcp2_path* path, std::uint8_t* buffer, ngtcp2_tstamp ts) {
  // A stream's state can change while it waits in the queue, so the conditions of make_sendable
  // are tested again and stale entries dropped.
  while (!sendable_.empty()) {
    auto& front = *sendable_.front();
    if (!front.closed && front.known && !front.flow_blocked && !front.send_error && front.has_unsent()) break;
    front.in_sendable = false;
    sendable_.pop_front();
  }
  if (sendable_.empty()) return kNoPacket;
  // Taken off the front here and put at the back by make_sendable below, so streams with data take
  // turns packet by packet.
  auto stream = sendable_.front();
  sendable_.pop_front();
  stream->in_sendable = false;

  constexpr std::size_t kMaxVecs = 16;
  ngtcp2_vec vecs[kMaxVecs];
  std::size_t count = 0;
  // Finds the first unsent byte. With chunk_base 1000, sent 1300 and chunks of 200 and 500 bytes,
  // offset is 300: the first chunk is skipped, leaving 100, and the first vector covers the last
  // 400 bytes of the second.
  std::uint64_t offset = stream->sent - stream->chunk_base;
  std::uint64_t total = 0;
  for (auto& chunk : stream->chunks) {
    if (count == kMaxVecs) break;
    if (offset >= chunk.size()) {
      offset -= chunk.size();
      continue;
    }
    // ngtcp2 keeps these pointers for retransmission instead of copying the bytes, so a chunk must
    // neither move nor be freed until it is acknowledged.
    vecs[count].base = chunk.data() + offset;
    vecs[count].len = chunk.size() - offset;
    total += vecs[count].len;
    ++count;
    offset = 0;
  }
  std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
  // FIN may go along only if the vectors reach the end of what was written; with more than
  // kMaxVecs chunks left it waits for a later packet.
  if (stream->fin_requested && stream->sent + total == stream->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
  ngtcp2_ssize taken = -1;
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize written = ngtcp2_conn_writev_stream(conn_.get(), path, &pi, buffer, kMaxPacket, &taken, flags,
                                                   stream->id, vecs, count, ts);
  if (written < 0) {
    switch (written) {
      case NGTCP2_ERR_STREAM_DATA_BLOCKED:
        // Keeps the stream out of the queue until on_extend_max_stream_data clears the flag;
        // otherwise flush would pick it again and again without progress.
        stream->flow_blocked = true;
        return kNoPacket;
      case NGTCP2_ERR_STREAM_SHUT_WR:
      case NGTCP2_ERR_STREAM_NOT_FOUND:
        stream->send_error = stream_stopped_error();
        if (stream->writer) {
          auto op = std::move(stream->writer);
          op->complete(std::unexpected(*stream->send_error));
        }
        return kNoPacket;
      default:
        close_after_error(static_cast<int>(written));
        return 0;
    }
  }
  // taken stays -1 when the packet carries nothing of this stream. If only part of the data
  // fitted, FIN was not sent either, hence the second test on sent.
  if (taken >= 0) {
    stream->sent += static_cast<std::uint64_t>(taken);
    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->written) stream->fin_sent = true;
  }
  // Also needed when written is 0: nothing was taken then, and the stream must be back in the
  // queue for the next flush.
  make_sendable(stream);
  return written;
}

int ConnectionCore::on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                        std::size_t length) {
  auto stream = remote_stream(id);
  if (!stream) return 0;
  stream->known = true;
  if (length > 0) {
    if (stream->read_stopped) {
      // The bytes are thrown away but still used up the window shared by all streams, so that
      // credit goes back. The stream itself gets none, as no more is wanted from it.
      connection_credit_ += length;
    } else {
      // Only with rx empty may bytes go directly to the reader, or they would overtake older ones.
      // With a buffer of 1000, 800 filled and 500 arriving, 200 go in here and 300 are kept in rx.
      if (stream->rx_bytes == 0 && stream->reader && !stream->reader->done() &&
          stream->reader_filled < stream->reader_buffer.size()) {
        // A read is waiting: straight into its buffer, without a copy kept
        // here first.
        const std::size_t take = std::min(length, stream->reader_buffer.size() - stream->reader_filled);
        std::memcpy(stream->reader_buffer.data() + stream->reader_filled, data, take);
        stream->reader_filled += take;
        // Credited here because copy_out later counts only the bytes it copies itself. Credits are
        // merely noted; apply_credits passes them to ngtcp2 during a flush.
        stream_credits_.emplace_back(stream->id, take);
        connection_credit_ += take;
        data += take;
        length -= take;
      }
      if (length > 0) {
        // Appended to the last chunk while it has room: no allocation per packet.
        if (stream->rx.empty() || stream->rx.back().capacity() - stream->rx.back().size() < length) {
          stream->rx.emplace_back().reserve(std::max(kStreamChunk, length));
        }
        stream->rx.back().insert(stream->rx.back().end(), data, data + length);
        stream->rx_bytes += length;
      }
    }
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) stream->fin_received = true;
  // The read completes once this turn's packets are all in.
  if (!stream->read_due && stream->reader) {
    stream->read_due = true;
    reads_due_.push_back(stream);
  }
  return 0;
}

// Called by flush before it checks the connection's state, so bytes already received reach their
// reader even when nothing can be sent any more. The list is moved out first, leaving reads_due_
// free for new entries while this one is walked.
void ConnectionCore::complete_due_reads() {
  if (reads_due_.empty()) return;
  auto due = std::move(reads_due_);
  reads_due_.clear();
  for (auto& stream : due) {
    stream->read_due = false;
    fill_reader(stream);
  }
}

int ConnectionCore::on_acked_stream_data(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->acked = std::max(stream->acked, offset + length);
  // Only wholly acknowledged chunks go. With chunk_base 0, chunks of 100 and 200 bytes and acked
  // at 250, the first is dropped, chunk_base becomes 100, and the second stays until 300.
  while (!stream->chunks.empty() && stream->chunk_base + stream->chunks.front().size() <= stream->acked) {
    stream->chunk_base += stream->chunks.front().size();
    stream->chunks.pop_front();
  }
  // A write that found the send buffer full waits for exactly this space.
  fill_writer(stream);
  return 0;
}

// Streams that remote_stream created ahead of their first frame are held back until ngtcp2 knows
// them. Whatever was asked of such a stream meanwhile, a read stop or data to send, is started
// here.
int ConnectionCore::on_stream_open(std::int64_t id) {
  auto stream = remote_stream(id);
  if (!stream) return 0;
  if (!stream->known) {
    stream->known = true;
    if (stream->read_stopped) read_stops_.push_back(id);
    make_sendable(stream);
    schedule_flush();
  }
  return 0;
}

int ConnectionCore::on_stream_close(std::uint32_t, std::int64_t id, std::uint64_t) {
  if (auto stream = find_stream(id)) {
    stream->closed = true;
    // An error is set only for a direction that had not ended in order, so a reader that has seen
    // FIN still gets a normal end of stream.
    if (!stream->fin_received && !stream->recv_error) stream->recv_error = stream_reset_error();
    if (!stream->fin_sent && !stream->send_error) stream->send_error = stream_stopped_error();
    if (stream->writer) {
      auto op = std::move(stream->writer);
      op->complete(std::unexpected(*stream->send_error));
    }
    stream->chunks.clear();
    fill_reader(stream);
    // Only the map's entry goes. A handle still shares the state, so bytes left in rx can be read
    // after the close.
    streams_.erase(id);
  }
  // One closed peer stream lets the peer open one more; apply_credits announces it.
  if (!ngtcp2_conn_is_local_stream(conn_.get(), id) && ngtcp2_is_bidi_stream(id)) {
    ++remote_stream_credit_;
    schedule_flush();
  }
  return 0;
}

int ConnectionCore::on_stream_reset(std::int64_t id, std::uint64_t) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->recv_error = stream_reset_error();
  // Discarded bytes will never pass through copy_out, so their connection credit is returned here.
  // Bytes already placed in a waiting reader's buffer are still delivered, and the read after that
  // gets the error.
  connection_credit_ += stream->rx_bytes;
  stream->rx.clear();
  stream->rx_bytes = 0;
  stream->rx_skip = 0;
  fill_reader(stream);
  schedule_flush();
  return 0;
}

int ConnectionCore::on_extend_max_local_streams() {
  // The waiting openers are served from apply_credits in the next flush, not from within this
  // ngtcp2 callback.
  retry_openers_ = true;
  schedule_flush();
  return 0;
}

int ConnectionCore::on_extend_max_stream_data(std::int64_t id) {
  auto stream = find_stream(id);
  if (!stream) return 0;
  stream->flow_blocked = false;
  make_sendable(stream);
  schedule_flush();
  return 0;
}

// ---- streams ---------------------------------------------------------------

StreamPtr ConnectionCore::find_stream(std::int64_t id) const {
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

// Ids below next_remote_stream_ are only looked up, so a late frame cannot bring a closed stream
// back to life.
StreamPtr ConnectionCore::remote_stream(std::int64_t id) {
  if (ngtcp2_conn_is_local_stream(conn_.get(), id) || !ngtcp2_is_bidi_stream(id) || id < next_remote_stream_) {
    return find_stream(id);
  }
  // Opening a stream opens every lower one of its kind: hand them out in
  // order, so the peer's first stream is the first one accepted here.
  for (std::int64_t next = next_remote_stream_; next <= id; next += 4) {
    auto stream = std::make_shared<StreamState>(next);
    stream->known = false;
    streams_[next] = stream;
    // After a connection error the stream is still tracked but no longer offered to acceptors.
    if (!error_) incoming_streams_.push_back(stream);
  }
  next_remote_stream_ = id + 4;
  give_streams();
  return find_stream(id);
}

// The one way into sendable_, with in_sendable keeping a stream from being queued twice. Call it
// after each change that may give a stream something to send; it does nothing if the stream is not
// ready.
void ConnectionCore::make_sendable(const StreamPtr& stream) {
  if (stream->in_sendable || stream->closed || !stream->known || stream->flow_blocked || stream->send_error ||
      !stream->has_unsent()) {
    return;
  }
  stream->in_sendable = true;
  sendable_.push_back(stream);
}

// Takes as much of the waiting write as the send buffer has room for and completes it with that
// count. With room for 300 and 1000 bytes offered, the result is 300 and the caller has to write
// the rest again.
void ConnectionCore::fill_writer(const StreamPtr& stream) {
  if (!stream->writer || stream->writer->done()) {
    stream->writer.reset();
    return;
  }
  // The inner min keeps the unsigned subtraction from wrapping if more than the limit is held.
  // With no space the write stays pending until an acknowledgement calls this again.
  std::size_t space = kStreamSendBuffer - std::min(kStreamSendBuffer, stream->held());
  if (space == 0) return;
  ByteView bytes = stream->writer_bytes.first(std::min(space, stream->writer_bytes.size()));
  auto& chunks = stream->chunks;
  if (!chunks.empty() && chunks.back().capacity() - chunks.back().size() >= bytes.size()) {
    // Within capacity the chunk does not move, so bytes handed to ngtcp2
    // stay where they are.
    chunks.back().insert(chunks.back().end(), bytes.begin(), bytes.end());
  } else {
    Bytes chunk;
    chunk.reserve(std::max(kStreamChunk, bytes.size()));
    chunk.assign(bytes.begin(), bytes.end());
    // chunk_base is the stream offset of the first byte in chunks, which for an empty list is
    // where the new bytes begin.
    if (chunks.empty()) stream->chunk_base = stream->written;
    chunks.push_back(std::move(chunk));
  }
  stream->written += bytes.size();
  // The bytes are copied by now, so the view of the caller's memory is dropped, and the writer
  // slot is empty before the completion can lead to another write.
  auto op = std::move(stream->writer);
  stream->writer_bytes = {};
  op->complete(bytes.size());
  make_sendable(stream);
  schedule_flush();
}

std::size_t ConnectionCore::copy_out(StreamState& stream, MutableByteView buffer) {
  std::size_t copied = 0;
  // rx_skip counts the bytes already read from the front chunk. With a front of 500, rx_skip 200
  // and a buffer of 400, 300 bytes finish that chunk and 100 come from the next, leaving rx_skip
  // at 100.
  while (copied < buffer.size() && !stream.rx.empty()) {
    auto& front = stream.rx.front();
    std::size_t take = std::min(buffer.size() - copied, front.size() - stream.rx_skip);
    std::memcpy(buffer.data() + copied, front.data() + stream.rx_skip, take);
    copied += take;
    stream.rx_skip += take;
    if (stream.rx_skip == front.size()) {
      stream.rx.pop_front();
      stream.rx_skip = 0;
    }
  }
  stream.rx_bytes -= copied;
  // Reading makes room: give the peer that much more to send.
  if (copied > 0) {
    stream_credits_.emplace_back(stream.id, copied);
    connection_credit_ += copied;
    schedule_flush();
  }
  return copied;
}

// Completes the waiting read if there is an outcome for it. The order matters: received bytes come
// first, then the end of the stream as 0, then the stream's error, then the connection's, so no
// error hides data that arrived before it.
void ConnectionCore::fill_reader(const StreamPtr& stream) {
  if (!stream->reader) return;
  if (stream->reader->done()) {
    stream->reader.reset();
    stream->reader_filled = 0;
    return;
  }
  channel::IoResult<std::size_t> result;
  if (stream->reader_filled > 0 || stream->rx_bytes > 0) {
    const std::size_t filled = stream->reader_filled;
    // Adds to what on_recv_stream_data put in the buffer: with 800 of 1000 filled and 300 in rx,
    // 200 more are copied, the read returns 1000 and 100 stay.
    result = filled + copy_out(*stream, stream->reader_buffer.subspan(filled));
  } else if (stream->fin_received) {
    result = std::size_t{0};
  } else if (stream->recv_error) {
    result = std::unexpected(*stream->recv_error);
  } else if (error_) {
    result = std::unexpected(*error_);
  } else {
    return;
  }
  auto op = std::move(stream->reader);
  stream->reader_buffer = {};
  stream->reader_filled = 0;
  op->complete(std::move(result));
}

void ConnectionCore::give_streams() {
  while (!incoming_streams_.empty() && !stream_acceptors_.empty()) {
    auto [op, ref] = std::move(stream_acceptors_.front());
    stream_acceptors_.pop_front();
    // An acceptor that is already done is dropped without using up a stream.
    if (op->done()) continue;
    auto stream = std::move(incoming_streams_.front());
    incoming_streams_.pop_front();
    op->complete(make_stream_handle(stream, std::move(ref)));
  }
}

void ConnectionCore::give_openers() {
  while (!openers_.empty()) {
    auto& [op, ref] = openers_.front();
    if (op->done()) {
      openers_.pop_front();
      continue;
    }
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr);
    // The peer's stream limit is reached. The opener stays at the front, keeping its turn until
    // on_extend_max_local_streams.
    if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return;
    // op and ref refer into the queue's front element, so both are moved out before pop_front
    // destroys it.
    auto waiting = std::move(op);
    auto waiting_ref = std::move(ref);
    openers_.pop_front();
    if (rv != 0) {
      waiting->complete(std::unexpected(quic_error(std::string("opening a stream failed: ") + ngtcp2_strerror(rv))));
      continue;
    }
    auto stream = std::make_shared<StreamState>(id);
    streams_[id] = stream;
    waiting->complete(make_stream_handle(stream, std::move(waiting_ref)));
  }
}

channel::ByteStreamPtr ConnectionCore::make_stream_handle(const StreamPtr& stream, EndpointRefPtr ref) {
  return std::make_unique<QuicStream>(shared_from_this(), std::move(ref), stream);
}

// ---- operations ------------------------------------------------------------

void ConnectionCore::open_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref) {
  if (error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  // Queued even if a stream could be opened at once, so earlier openers go first.
  openers_.emplace_back(std::move(op), std::move(ref));
  give_openers();
}

void ConnectionCore::accept_stream(OpPtr<channel::ByteStreamPtr> op, EndpointRefPtr ref) {
  // Streams that arrived before the connection failed are still handed out; the error comes once
  // none are left.
  if (incoming_streams_.empty() && error_) {
    op->complete(std::unexpected(*error_));
    return;
  }
  stream_acceptors_.emplace_back(std::move(op), std::move(ref));
  give_streams();
}

// The buffer must stay valid until the operation completes, because incoming packets are copied
// straight into it. An empty buffer is answered at once, as its 0 does not mean the end of the
// stream.
void ConnectionCore::stream_read(const StreamPtr& stream, MutableByteView buffer, OpPtr<std::size_t> op) {
  if (buffer.empty()) {
    op->complete(std::size_t{0});
    return;
  }
  if (stream->reader && !stream->reader->done()) {
    op->complete(std::unexpected(IoError(IoErrorKind::invalid_input, "a read is already waiting on this stream")));
    return;
  }
  stream->reader = std::move(op);
  stream->reader_buffer = buffer;
  fill_reader(stream);
}

void ConnectionCore::stream_write(const StreamPtr& stream, ByteView bytes, OpPtr<std::size_t> op) {
  if (stream->writer && !stream->writer->done()) {
    op->complete(std::unexpected(IoError(IoErrorKind::invalid_input, "a write is already waiting on this stream")));
    return;
  }
  // The stream's own error comes before the connection's, being the more precise one. An empty
  // write succeeds only after these checks, so it still reports a broken stream.
  if (stream->send_error) {
    op->complete(std::unexpected(*stream->send_error));
  } else if (stream->fin_requested) {
    op->complete(std::unexpected(stream_shut_error()));
  } else if (error_) {
    op->complete(std::unexpected(*error_));
  } else if (bytes.empty()) {
    op->complete(std::size_t{0});
  } else {
    stream->writer = std::move(op);
    stream->writer_bytes = bytes;
    fill_writer(stream);
  }
}

// Completes as soon as the end is requested, without waiting for FIN to be sent or acknowledged.
// Repeating it after a connection error succeeds if the first request was already made.
void ConnectionCore::stream_shutdown(const StreamPtr& stream, OpPtr<void> op) {
  if (stream->send_error) {
    op->complete(std::unexpected(*stream->send_error));
    return;
  }
  if (error_ && !stream->fin_requested) {
    op->complete(std::unexpected(*error_));
    return;
  }
  stream->fin_requested = true;
  make_sendable(stream);
  schedule_flush();
  op->complete({});
}

void ConnectionCore::stream_detach(const StreamPtr& stream) {
  stream->detached = true;
  if (stream->closed || error_) return;
  // A dropped stream ends its sending side in order, like a shutdown.
  if (!stream->fin_requested && !stream->send_error) {
    stream->fin_requested = true;
    make_sendable(stream);
  }
  // And stops the peer's sending side: nobody will read it.
  if (!stream->fin_received && !stream->recv_error && !stream->read_stopped) {
    stream->read_stopped = true;
    // Unread bytes will not reach copy_out any more, so their share of the connection window is
    // given back here.
    connection_credit_ += stream->rx_bytes;
    stream->rx.clear();
    stream->rx_bytes = 0;
    stream->rx_skip = 0;
    // ngtcp2 cannot stop a stream it does not know yet; on_stream_open queues the stop in that
    // case.
    if (stream->known) read_stops_.push_back(stream->id);
  }
  schedule_flush();
}

// ---- handles ---------------------------------------------------------------

QuicStream::~QuicStream() {
  // The strand is fetched before core_ is moved into the handler. Stream state is changed only on
  // the strand, and the captures keep the core, ref and stream alive until the detach has run.
  Strand strand = core_->strand();
  asio::post(strand, [core = std::move(core_), ref = std::move(ref_), stream = std::move(stream_)] {
    core->stream_detach(stream);
  });
}

channel::AsyncIo<std::size_t> QuicStream::read(MutableByteView buffer) {
  return start_op<std::size_t>(core_->strand(),
                               [core = core_, ref = ref_, stream = stream_, buffer](OpPtr<std::size_t> op) {
                                 core->stream_read(stream, buffer, std::move(op));
                               });
}

channel::AsyncIo<std::size_t> QuicStream::write(ByteView bytes) {
  return start_op<std::size_t>(core_->strand(),
                               [core = core_, ref = ref_, stream = stream_, bytes](OpPtr<std::size_t> op) {
                                 core->stream_write(stream, bytes, std::move(op));
                               });
}

// Nothing to wait for: fill_writer schedules a flush itself whenever it accepts bytes.
channel::AsyncIo<void> QuicStream::flush() { co_return channel::IoResult<void>{}; }

channel::AsyncIo<void> QuicStream::shutdown() {
  return start_op<void>(core_->strand(), [core = core_, ref = ref_, stream = stream_](OpPtr<void> op) {
    core->stream_shutdown(stream, std::move(op));
  });
}

// Writes only the first non-empty buffer, so for sizes 0, 10 and 20 the result is at most 10 and
// the caller goes on from there. If all are empty, the empty write still reports a stream error.
channel::AsyncIo<std::size_t> QuicStream::write_vectored(std::span<const ByteView> buffers) {
  for (const auto& buffer : buffers) {
    if (!buffer.empty()) return write(buffer);
  }
  return write(ByteView{});
}

}  // namespace nivor::transport::quic_detail
