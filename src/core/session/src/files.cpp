/*
 * Moves batches of files both ways over one session, at most one batch in each direction at a
 * time. FileTransfers is the handle that checks and queues commands, while a single FileTask loop
 * owns the batch state and handles commands, peer messages, received chunks and sender reports one
 * by one. A batch runs from offer through answer and chunks to the receiver's done message, and
 * its outcome reaches the caller as an event. Separate sender and reader coroutines carry the
 * bytes, and file reads and writes go to a blocking pool.
 */
#include "nivor/session/files.h"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <random>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "nivor/base/random.h"
#include "nivor/protocol_share/side_messages.h"
#include "nivor/secure/streams.h"
#include "nivor/sync/notify.h"
#include "nivor/sync/select.h"
#include "nivor/sync/task_set.h"
#include "nivor/sync/use_tuple.h"

namespace nivor::session::files {
namespace asio = boost::asio;
namespace ps = protocol_share;
using Steady = std::chrono::steady_clock;

namespace {

using ChunkQueue = sync::mpsc<ps::FileChunk>;
struct SentReport {
  std::uint32_t offer_id = 0;
  bool ok = false;
};
using Events = sync::mpsc<FileEvent>;
using Reports = sync::mpsc<SentReport>;

// Progress reports and new offers leave this much of the event queue free, so
// that the final event of every open batch (at most one each way) still fits
// when the API layer stops taking events. The margin also covers a sender and
// the task checking at the same moment.
constexpr std::size_t kFinalEventRoom = 8;

// Also asked by on_peer before it takes a new offer, so a lagging API layer leads to a Busy answer
// instead of a lost event.
bool room_for_optional(const Events::Sender& events) { return events.size() + kFinalEventRoom < kEventQueue; }

// Queues an event that may be left out when the API layer lags behind.
void emit_optional(Events::Sender& events, FileEvent event) {
  if (room_for_optional(events)) (void)events.try_send(std::move(event));
}

struct WriterSlot {
  // Shared by the senders of all batches. The lock lets one batch at a time use the stream, and
  // the writer, once opened, stays for later batches.
  sync::AsyncMutex lock;
  std::optional<secure::FileWriter> writer;
};
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// ---- Blocking jobs ---------------------------------------------------------

struct ReadJob {
  // Reads exactly n bytes or fails. A file that has become shorter than its offered size ends in
  // unexpected_eof, not in a short block.
  std::shared_ptr<UniqueFd> file;
  std::uint64_t n = 0;
  std::expected<Bytes, IoError> operator()() const {
    Bytes buffer(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(file->get(), buffer.data() + got, n - got);
      // An interrupted call is repeated with got unchanged; a short read goes round again for the
      // rest.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::unexpected(IoError::from_errno("read", errno));
      if (r == 0) return std::unexpected(IoError(IoErrorKind::unexpected_eof));
      got += static_cast<std::size_t>(r);
    }
    return buffer;
  }
};

struct WriteJob {
  std::shared_ptr<UniqueFd> file;
  std::vector<Bytes> parts;  // in file order
  std::expected<void, IoError> operator()() const {
    for (const Bytes& data : parts) {
      // Counts within one part only. The file offset carries on by itself, so the parts land one
      // after another.
      std::size_t put = 0;
      while (put < data.size()) {
        const ssize_t r = ::write(file->get(), data.data() + put, data.size() - put);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(IoError::from_errno("write", errno));
        if (r == 0) return std::unexpected(IoError(IoErrorKind::write_zero));
        put += static_cast<std::size_t>(r);
      }
    }
    return {};
  }
};

// The blocking pool is visited once per this many chunks, not once per chunk:
// reads take a block and send it in chunks, and chunks already queued for
// the same file join one write.
constexpr std::uint64_t kDiskBlockBytes = 16 * kChunkBytes;

struct FinishJob {
  std::shared_ptr<SaveTo> target;
  std::expected<std::optional<std::string>, IoError> operator()() const { return target->finish(true); }
};

// ---- Sender ------------------------------------------------------------------

struct SenderArgs {
  // The sender coroutine owns this copy and does not touch FileTask: it learns of a cancel through
  // the flag and answers through reports.
  secure::SecureConnectionPtr connection;
  std::shared_ptr<WriterSlot> slot;
  CancelFlag cancel;
  Events::Sender events;
  std::optional<pace::VideoPace> pace;
  std::uint32_t offer_id = 0;
  std::vector<SendFile> files;
  Reports::Sender reports;
};

// Waits while queued video should go first; false once the batch is cancelled.
asio::awaitable<bool> wait_for_video(const SenderArgs& a) {
  if (a.cancel->load()) co_return false;
  if (!a.pace) co_return true;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (video_waiting(*a.pace, a.connection->datagram_backlog())) {
    // The flag is looked at after each step, so a cancel does not have to wait until the queued
    // video has drained.
    timer.expires_after(kVideoWaitStep);
    co_await timer.async_wait(asio::use_awaitable);
    if (a.cancel->load()) co_return false;
  }
  co_return true;
}

// Cancelled is kept apart from failed because run_sender reports it as ok: whoever raised the flag
// sees to the final event.
enum class SendOutcome { ok, failed, cancelled };

using ReadResult = std::expected<Bytes, IoError>;
using ReadAhead = sync::OneshotReceiver<ReadResult>;

// Starts one read on the blocking pool; its result arrives on the receiver.
// The job holds the file, so a batch that ends first closes nothing under it.
ReadAhead start_read(std::shared_ptr<UniqueFd> file, std::uint64_t n) {
  auto [tx, rx] = sync::oneshot<ReadResult>::channel();
  asio::post(blocking_pool(), [job = ReadJob{std::move(file), n}, tx = std::move(tx)]() mutable {
    (void)tx.send(job());
  });
  // rx is a structured binding, which a plain return would not move implicitly.
  return std::move(rx);
}

asio::awaitable<SendOutcome> send_files(SenderArgs& a, secure::FileWriter& writer) {
  std::uint64_t total = 0;
  for (const SendFile& f : a.files) total += f.size;
  std::uint64_t sent = 0;
  auto progress_at = Steady::now();
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    SendFile& f = a.files[i];
    const auto index = static_cast<std::uint32_t>(i);
    // An empty file still sends one empty chunk. The receiver finishes a file only on a chunk, so
    // without it the batch would stop at this index.
    if (f.size == 0) {
      auto r = co_await writer.send(a.offer_id, index, ByteView());
      if (!r) co_return SendOutcome::failed;
    }
    std::uint64_t remaining = f.size;
    // The next block is read while this one is sent; one read at a time.
    std::optional<ReadAhead> ahead;
    while (remaining > 0) {
      const std::uint64_t n = std::min<std::uint64_t>(remaining, kDiskBlockBytes);
      // Only the first block of a file is started here; later ones were started one turn earlier
      // with the same n. A file of 40 chunks is read as 16, 16 and 8.
      if (!ahead) ahead = start_read(f.file, n);
      auto wait = ahead->recv(asio::as_tuple(asio::use_awaitable));
      auto [ec, read] = co_await std::move(wait);
      ahead.reset();
      // Three failures in one test: the wait itself, no value delivered, and a read error.
      if (ec || !read || !*read) co_return SendOutcome::failed;
      if (remaining > n) ahead = start_read(f.file, std::min<std::uint64_t>(remaining - n, kDiskBlockBytes));
      const ByteView block(**read);
      for (std::size_t at = 0; at < block.size(); at += kChunkBytes) {
        // Asked before each chunk, not each block, so waiting video and a cancel are held up by
        // one chunk at most.
        const bool go_on = co_await wait_for_video(a);
        if (!go_on) co_return SendOutcome::cancelled;
        const ByteView data = block.subspan(at, std::min(kChunkBytes, block.size() - at));
        auto r = co_await writer.send(a.offer_id, index, data);
        if (!r) co_return SendOutcome::failed;
        sent += data.size();
        if (Steady::now() - progress_at >= kProgressInterval) {
          progress_at = Steady::now();
          emit_optional(a.events, Progress{a.offer_id, false, sent, total});
        }
      }
      remaining -= n;
    }
    // Lets go of each file once it is sent instead of holding the whole batch open until the end.
    f.file.reset();
  }
  co_return SendOutcome::ok;
}

asio::awaitable<void> run_sender(SenderArgs a) {
  // Waits for an earlier batch to leave the stream; a cancelled one may still be inside a write.
  auto [ec, guard] = co_await a.slot->lock.lock(asio::as_tuple(asio::use_awaitable));
  SendOutcome outcome = SendOutcome::failed;
  if (!ec) {
    if (!a.slot->writer) {
      // If opening fails, the slot stays empty and the next batch tries again.
      auto opened = co_await a.connection->open(secure::kFileKind);
      if (opened) a.slot->writer.emplace(secure::file_writer(std::move(*opened)));
    }
    if (a.slot->writer) {
      auto op = send_files(a, *a.slot->writer);
      outcome = co_await std::move(op);
    }
  }
  a.files.clear();  // closes what was not sent
  guard.unlock();
  (void)a.reports.try_send(SentReport{a.offer_id, outcome != SendOutcome::failed});
}

// ---- Reader --------------------------------------------------------------------

asio::awaitable<void> run_reader(std::shared_ptr<channels::IncomingChannels> incoming, ChunkQueue::Sender chunks) {
  // Takes one channel and reads the chunks of successive batches from it, told apart by offer_id.
  // Returning drops the chunk sender, which the loop sees as a closed source.
  auto channel = co_await incoming->next(secure::kFileKind);
  if (!channel) co_return;
  secure::FileReader reader = secure::file_reader(std::move(*channel));
  for (;;) {
    auto chunk = co_await reader.recv();
    if (!chunk) co_return;
    // Waits while the queue is full, so a slow disk holds back reading from the channel. An error
    // means the loop has given up its receiver.
    auto op = chunks.send(std::move(*chunk), asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    if (ec) co_return;
  }
}

// ---- The task ----------------------------------------------------------------------

struct Receiving {
  // targets runs parallel to Incoming::files, and index is the file being filled. written counts
  // bytes in that file and restarts at 0 with the next; done and total span the batch. For files
  // of 10 and 20 bytes, 5 bytes into the second, index is 1, written 5, done 15 and total 30.
  std::vector<std::shared_ptr<SaveTo>> targets;
  std::vector<std::string> paths;
  Steady::time_point progress_at;
  std::size_t index = 0;
  std::uint64_t written = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct Incoming {
  std::uint32_t offer_id = 0;
  std::vector<FileInfo> files;
  // Empty while the offer waits for a local answer; set once it is accepted.
  std::optional<Receiving> receiving;
};

struct Outgoing {
  std::uint32_t offer_id = 0;
  std::vector<SendFile> waiting;  // until answered
  bool sending = false;
  // Shared with the running sender, which may outlive this object.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // A declared destructor suppresses the implicit moves, so they are asked for here. A moved-from
  // object has a null cancel, and its destructor then raises nothing.
  Outgoing() = default;
  Outgoing(Outgoing&&) = default;
  Outgoing& operator=(Outgoing&&) = default;
  // Resetting outgoing_ is therefore how a running sender is told to stop; on_peer, stop_outgoing
  // and the end of the loop rely on it.
  ~Outgoing() {
    if (cancel) cancel->store(true);
  }
};

// Raised when the service is told to stop or every handle is gone. A control
// message still waiting for a peer that does not read is then given up, so
// that the task ends and lets go of the connection.
struct Ending {
  std::atomic<bool> raised{false};
  sync::Notify wake;
  // The flag is set before the wake, so a send that starts later sees it and one already waiting
  // is woken. One notification is enough, as only the task's loop waits here.
  void raise() {
    raised.store(true);
    wake.notify_one();
  }
};
using EndingPtr = std::shared_ptr<Ending>;

}  // namespace

struct FileTransfers::Shared {
  // Runs when the last holder goes. The command sender is destroyed with it, so the loop finds
  // that queue closed and ends as it does after Stop.
  ~Shared() { ending->raise(); }
  EndingPtr ending = std::make_shared<Ending>();
  sync::mpsc<Command>::Sender commands;
  sync::mpsc<ps::ControlBody>::Sender controls;
  // There is one event receiver, so concurrent next_event calls take turns under this lock.
  sync::AsyncMutex event_lock;
  Events::Receiver events;
  std::uint64_t max_file_size = 0;
  bool allowed = false;
  bool peer_supports = false;
};

namespace {

// Owns the state of both batches. The loop handles one input to its end before it takes the next,
// so the members need no lock; only the writer slot, which senders use on their own, has one.
class FileTask {
 public:
  FileTask(asio::any_io_executor executor, FileLink link, Events::Sender events, EndingPtr ending,
           std::uint64_t max_file_size, bool allowed, bool peer_supports)
      : tasks_(std::move(executor)),
        link_(std::move(link)),
        events_(std::move(events)),
        ending_(std::move(ending)),
        max_file_size_(max_file_size),
        allowed_(allowed),
        peer_supports_(peer_supports) {
    // Unbounded, so a sender's closing report is not refused for lack of room.
    auto [tx, rx] = Reports::unbounded();
    reports_tx_ = std::move(tx);
    reports_ = std::move(rx);
  }

  // Takes the task by shared_ptr, so the coroutine frame keeps it alive until the loop has ended.
  static asio::awaitable<void> run(std::shared_ptr<FileTask> self, sync::mpsc<Command>::Receiver commands,
                                   sync::mpsc<ps::ControlBody>::Receiver controls,
                                   std::optional<ChunkQueue::Receiver> chunks) {
    auto op = self->loop(std::move(commands), std::move(controls), std::move(chunks));
    co_await std::move(op);
  }

  void start_reader(ChunkQueue::Sender chunks) {
    tasks_.spawn(run_reader(link_.channels, std::move(chunks)), "file reader");
  }

 private:
  asio::awaitable<void> loop(sync::mpsc<Command>::Receiver commands, sync::mpsc<ps::ControlBody>::Receiver controls,
                             std::optional<ChunkQueue::Receiver> chunks) {
    // Without a chunk source this stands in for one that never delivers.
    auto [idle_tx, idle_rx] = ChunkQueue::bounded(1);
    // idle_tx stays in scope for the whole loop; without it idle_rx would count as closed instead
    // of silent.
    ChunkQueue::Receiver chunk_rx = chunks ? std::move(*chunks) : std::move(idle_rx);
    for (;;) {
      // What is ready now, tried from a random source so none is starved.
      const auto start = static_cast<int>(pick_(rng_) % 4);
      int picked = -1;
      std::optional<Command> command;
      std::optional<ps::ControlBody> body;
      std::optional<ps::FileChunk> chunk;
      std::optional<SentReport> report;
      bool closed = false;
      // This chunk left the queue before those still in it, so it is handled first to keep the
      // file order.
      if (carried_) {
        chunk = std::move(carried_);
        carried_.reset();
        picked = 2;
      }
      for (int k = 0; k < 4 && picked < 0; ++k) {
        const int source = (start + k) % 4;
        if (source == 0) {
          auto r = commands.try_recv();
          if (r) command = std::move(*r);
          // A closed queue counts as ready too, and closed tells it from a value. An empty one
          // leaves picked at -1 and the search goes on.
          if (r || r.error() == sync::SyncError::closed) picked = 0, closed = !r;
        } else if (source == 1) {
          auto r = controls.try_recv();
          if (r) body = std::move(*r);
          if (r || r.error() == sync::SyncError::closed) picked = 1, closed = !r;
        } else if (source == 2) {
          auto r = chunk_rx.try_recv();
          if (r) chunk = std::move(*r);
          if (r || r.error() == sync::SyncError::closed) picked = 2, closed = !r;
        } else {
          // No test for closed is needed: the task holds reports_tx_ itself, so this queue stays
          // open.
          auto r = reports_.try_recv();
          if (r) report = *r, picked = 3;
        }
      }
      if (picked < 0) {
        // The three that lose end with operation_aborted as a value, not as
        // a thrown exception: this wait comes once per chunk of a file.
        auto a = commands.recv(asio::as_tuple(asio::use_awaitable));
        auto b = controls.recv(asio::as_tuple(asio::use_awaitable));
        auto c = chunk_rx.recv(asio::as_tuple(asio::use_awaitable));
        auto d = reports_.recv(asio::as_tuple(asio::use_awaitable));
        auto ready = co_await sync::select(std::move(a), std::move(b), std::move(c), std::move(d));
        // The arguments of select stand in the order of the source numbers above, so its index can
        // serve as picked.
        picked = static_cast<int>(ready.index());
        boost::system::error_code ec;
        switch (picked) {
          case 0: std::tie(ec, command) = std::get<0>(std::move(ready)); closed = !command; break;
          case 1: std::tie(ec, body) = std::get<1>(std::move(ready)); closed = !body; break;
          case 2: std::tie(ec, chunk) = std::get<2>(std::move(ready)); closed = !chunk; break;
          default: std::tie(ec, report) = std::get<3>(std::move(ready)); break;
        }
        // Cancelled as a whole: end as before, by the error.
        if (ec) throw boost::system::system_error(ec);
      }
      if (picked == 0) {
        if (closed || std::holds_alternative<command::Stop>(*command)) break;
        auto op = on_command(std::move(*command));
        co_await std::move(op);
      } else if (picked == 1) {
        if (closed) break;
        auto op = on_peer(std::move(*body));
        co_await std::move(op);
      } else if (picked == 2) {
        // A closed queue would be ready on every turn and keep the loop spinning, so the idle one
        // takes its place.
        if (closed) {
          // The reader ended: no more chunks this session.
          chunk_rx = std::move(idle_rx);
          co_await fail_incoming();
        } else {
          auto op = on_chunk(std::move(*chunk), chunk_rx, idle_rx);
          co_await std::move(op);
        }
      } else if (report) {
        // Only a failure matters: after a full send the batch stays open until the peer's
        // FileDone. The id check drops a late report from a batch that has already ended.
        if (!report->ok && outgoing_ && outgoing_->offer_id == report->offer_id) {
          co_await stop_outgoing(StopReason::Failed);
        }
      }
    }
    // Dropping the state raises cancel flags and removes partial files; the
    // reader and senders are cancelled with the task set. Each open batch
    // still gets its final event, so none is left showing as under way; the
    // peer is not told.
    const std::optional<std::uint32_t> incoming_id =
        incoming_ ? std::optional<std::uint32_t>(incoming_->offer_id) : std::nullopt;
    auto release = drop_incoming();
    co_await std::move(release);
    if (incoming_id) emit(Stopped{*incoming_id, true, StopReason::Failed});
    if (outgoing_) {
      const std::uint32_t id = outgoing_->offer_id;
      outgoing_.reset();
      emit(Stopped{id, false, StopReason::Failed});
    }
    tasks_.cancel_all();
    // When the cancelled senders' copies are gone as well, the event queue is closed and
    // next_event can return nullopt.
    events_.reset();
  }

  // Closing files and removing partial ones is disk work: it runs on the pool.
  // Waits for it, so an event that follows finds the partial files gone.
  template <class T>
  struct ReleaseJob {
    // Held by pointer so that the const call operator can still clear the vector, on the pool
    // thread.
    std::shared_ptr<std::vector<T>> doomed;
    int operator()() const {
      doomed->clear();
      return 0;
    }
  };
  template <class T>
  static asio::awaitable<void> release_on_pool(std::vector<T> doomed) {
    if (doomed.empty()) co_return;
    auto op = run_blocking(ReleaseJob<T>{std::make_shared<std::vector<T>>(std::move(doomed))});
    co_await std::move(op);
  }
  asio::awaitable<void> drop_incoming() {
    std::vector<std::shared_ptr<SaveTo>> targets;
    // Moved out first, so that resetting incoming_ does not run the SaveTo destructors on this
    // thread. With no accepted batch the list stays empty and the pool is not visited.
    if (incoming_ && incoming_->receiving) targets = std::move(incoming_->receiving->targets);
    incoming_.reset();
    auto op = release_on_pool(std::move(targets));
    co_await std::move(op);
  }

  asio::awaitable<void> send_control(ps::ControlBody body) {
    auto op = send_control_checked(std::move(body));
    const bool sent = co_await std::move(op);
    (void)sent;  // failures are ignored: the local change happens anyway
  }

  // Whether the message went out; false as well once the service is ending.
  asio::awaitable<bool> send_control_checked(ps::ControlBody body) {
    // The flag covers an end raised before this call; the select below covers one raised while the
    // message waits.
    if (ending_->raised.load()) co_return false;
    ps::ControlMessage message(std::move(body));
    auto sending = session::send_control(link_.control, std::move(message));
    auto ending = ending_->wake.notified(sync::kUseTuple);
    auto first = co_await sync::select(std::move(sending), std::move(ending));
    // Index 0 means the send finished before the wake, but it must also have succeeded.
    co_return first.index() == 0 && std::get<0>(first).has_value();
  }

  asio::awaitable<void> answer(std::uint32_t offer_id, std::optional<DeclineReason> reason) {
    ps::FileAnswer a;
    a.offer_id = offer_id;
    // An absent reason stands for acceptance.
    a.accepted = !reason;
    a.reason = reason ? decline_to_wire(*reason) : ps::FileAnswerReason::Unspecified;
    auto op = send_control(std::move(a));
    co_await std::move(op);
  }

  // Final events and declines: the queue keeps room for them.
  void emit(FileEvent event) { (void)events_.try_send(std::move(event)); }

  asio::awaitable<void> on_command(Command command) {
    if (auto* offer = std::get_if<command::Offer>(&command)) {
      if (outgoing_) {
        (void)offer->reply.send(std::unexpected(OfferError::Busy));
        co_return;
      }
      // Used up even if the send fails, so the next offer does not repeat the id.
      const std::uint32_t id = next_offer_id_++;
      ps::FileOffer wire;
      wire.offer_id = id;
      for (const SendFile& f : offer->files) {
        ps::FileInfo info;
        info.name = f.name;
        info.size = f.size;
        wire.files.push_back(std::move(info));
      }
      // outgoing_ is set only after the send. The peer's answer cannot overtake that: it waits in
      // the controls queue until this command is done.
      auto op = send_control_checked(std::move(wire));
      const bool sent = co_await std::move(op);
      if (!sent) {
        offer->files.clear();
        (void)offer->reply.send(std::unexpected(OfferError::Ended));
        co_return;
      }
      outgoing_.emplace();
      outgoing_->offer_id = id;
      outgoing_->waiting = std::move(offer->files);
      (void)offer->reply.send(id);
    } else if (auto* accept = std::get_if<command::Accept>(&command)) {
      // An accept for another offer, a second accept or a wrong number of destinations leaves the
      // batch as it is; the destinations are still released.
      if (!incoming_ || incoming_->offer_id != accept->offer_id || incoming_->receiving ||
          accept->destinations.size() != incoming_->files.size()) {
        auto release = release_on_pool(std::move(accept->destinations));
        co_await std::move(release);
        co_return;
      }
      Receiving r;
      for (SaveTo& d : accept->destinations) r.targets.push_back(std::make_shared<SaveTo>(std::move(d)));
      for (const FileInfo& f : incoming_->files) r.total += f.size;
      r.progress_at = Steady::now();
      incoming_->receiving = std::move(r);
      co_await answer(accept->offer_id, std::nullopt);
    } else if (auto* decline = std::get_if<command::Decline>(&command)) {
      // Once a batch is accepted a decline has no effect; ending it then takes a cancel.
      if (!incoming_ || incoming_->offer_id != decline->offer_id || incoming_->receiving) co_return;
      incoming_.reset();
      co_await answer(decline->offer_id, decline->reason);
    } else if (auto* cancel = std::get_if<command::Cancel>(&command)) {
      // Incoming ids are chosen by the peer and outgoing ones here, so the same id can be open
      // both ways and the direction has to come with it.
      if (cancel->incoming) {
        if (incoming_ && incoming_->offer_id == cancel->offer_id) co_await stop_incoming(StopReason::CancelledHere);
      } else if (outgoing_ && outgoing_->offer_id == cancel->offer_id) {
        co_await stop_outgoing(StopReason::CancelledHere);
      }
    }
  }

  asio::awaitable<void> on_peer(ps::ControlBody body) {
    if (auto* offer = std::get_if<ps::FileOffer>(&body)) {
      std::optional<DeclineReason> refuse;
      if (!(allowed_ && peer_supports_)) {
        refuse = DeclineReason::NotAllowed;
      } else if (incoming_ || !room_for_optional(events_)) {
        // Also the answer when the event queue is nearly full, since Offered and the batch's final
        // event both need a place in it.
        refuse = DeclineReason::Busy;
      } else if (offer->files.empty() || offer->files.size() > kMaxBatchFiles) {
        // An empty batch could not complete, because completion is reached only through a chunk.
        refuse = DeclineReason::NotAllowed;
      } else if (std::any_of(offer->files.begin(), offer->files.end(),
                             [&](const ps::FileInfo& f) { return f.size > max_file_size_; })) {
        refuse = DeclineReason::TooLarge;
      }
      if (refuse) {
        co_await answer(offer->offer_id, refuse);
        co_return;
      }
      Incoming in;
      in.offer_id = offer->offer_id;
      // The peer's spelling of a name stops here; the event and incoming_ both get the cleaned
      // form.
      for (const ps::FileInfo& f : offer->files) in.files.push_back(FileInfo{clean_file_name(f.name), f.size});
      emit(Offered{in.offer_id, in.files});
      incoming_ = std::move(in);
    } else if (auto* answer = std::get_if<ps::FileAnswer>(&body)) {
      // A repeated answer finds sending set and is dropped, so no second sender starts for the
      // batch.
      if (!outgoing_ || outgoing_->sending || outgoing_->offer_id != answer->offer_id) co_return;
      if (answer->accepted) {
        SenderArgs a;
        a.connection = link_.connection;
        a.slot = slot_;
        a.cancel = outgoing_->cancel;
        a.events = events_;
        a.pace = link_.pace;
        a.offer_id = outgoing_->offer_id;
        // From here on the files belong to the sender, and waiting is no longer used.
        a.files = std::move(outgoing_->waiting);
        a.reports = reports_tx_;
        std::uint64_t total = 0;
        for (const SendFile& f : a.files) total += f.size;
        outgoing_->sending = true;
        tasks_.spawn(run_sender(std::move(a)), "file sender");
        emit_optional(events_, Progress{outgoing_->offer_id, false, 0, total});
      } else {
        const std::uint32_t id = outgoing_->offer_id;
        outgoing_.reset();
        emit(Declined{id, decline_from_wire(answer->reason)});
      }
    } else if (auto* cancel = std::get_if<ps::FileCancel>(&body)) {
      // Tells the peer's role: the sender of the incoming batch here, or the receiver of the
      // outgoing one. The peer knows already, so no cancel goes back.
      if (cancel->by_sender) {
        if (incoming_ && incoming_->offer_id == cancel->offer_id) co_await stop_incoming(StopReason::CancelledThere);
      } else if (outgoing_ && outgoing_->offer_id == cancel->offer_id) {
        outgoing_.reset();
        emit(Stopped{cancel->offer_id, false, StopReason::CancelledThere});
      }
    } else if (auto* done = std::get_if<ps::FileDone>(&body)) {
      // Delivered rests on the peer's confirmation, not on the local send having ended. A done
      // message for a batch still waiting for its answer is ignored.
      if (outgoing_ && outgoing_->sending && outgoing_->offer_id == done->offer_id) {
        outgoing_.reset();
        emit(Delivered{done->offer_id});
      }
    }
  }

  asio::awaitable<void> stop_incoming(StopReason reason) {
    // Callers make sure that incoming_ is set. The id is copied because drop_incoming empties it.
    const std::uint32_t id = incoming_->offer_id;
    auto release = drop_incoming();  // partial files go with the targets
    co_await std::move(release);
    // Chunks of this batch may still be on their way. on_chunk finds their id here and skips them;
    // otherwise they would count as a breach of order and end reading for the session. A full ring
    // forgets its oldest id.
    if (stopped_.size() == kStoppedRing) stopped_.pop_front();
    stopped_.push_back(id);
    if (reason != StopReason::CancelledThere) {
      ps::FileCancel cancel;
      cancel.offer_id = id;
      cancel.by_sender = false;
      auto op = send_control(std::move(cancel));
      co_await std::move(op);
    }
    emit(Stopped{id, true, reason});
  }

  asio::awaitable<void> stop_outgoing(StopReason reason) {
    const std::uint32_t id = outgoing_->offer_id;
    // Raises the cancel flag before the control send, which may have to wait for the peer.
    outgoing_.reset();
    ps::FileCancel cancel;
    cancel.offer_id = id;
    cancel.by_sender = true;
    auto op = send_control(std::move(cancel));
    co_await std::move(op);
    emit(Stopped{id, false, reason});
  }

  asio::awaitable<void> fail_incoming() {
    // An offer not yet accepted stays open, as no chunk is under way for it.
    if (incoming_ && incoming_->receiving) co_await stop_incoming(StopReason::Failed);
  }

  asio::awaitable<void> on_chunk(ps::FileChunk chunk, ChunkQueue::Receiver& chunk_rx, ChunkQueue::Receiver& idle_rx) {
    if (std::find(stopped_.begin(), stopped_.end(), chunk.offer_id) != stopped_.end()) co_return;
    Receiving* r = incoming_ && incoming_->receiving ? &*incoming_->receiving : nullptr;
    // A chunk must continue the current file and stay within its offered size: with 8 of 10 bytes
    // written, a chunk of 3 would make 11 and is refused.
    if (r == nullptr || incoming_->offer_id != chunk.offer_id || chunk.file != r->index ||
        r->index >= incoming_->files.size() || r->written + chunk.data.size() > incoming_->files[r->index].size) {
      // A peer that breaks the chunk order gets no further chunk read.
      chunk_rx = std::move(idle_rx);
      co_await fail_incoming();
      co_return;
    }
    std::shared_ptr<SaveTo> target = r->targets[r->index];
    if (!target->has_file()) {
      co_await stop_incoming(StopReason::Failed);
      co_return;
    }
    std::uint64_t length = chunk.data.size();
    std::vector<Bytes> parts;
    parts.push_back(std::move(chunk.data));
    // Only data has been moved out of chunk; its offer_id and file are still used here and in the
    // checks after each wait.
    take_following(chunk_rx, chunk, incoming_->files[r->index].size - r->written, parts, length);
    // The descriptor is lent to the write job and shared with it, so it stays open while the job
    // runs. It returns to the target before the outcome is looked at, on failure too.
    auto fd = std::make_shared<UniqueFd>(target->take_file());
    auto write_op = run_blocking(WriteJob{fd, std::move(parts)});
    auto wrote = co_await std::move(write_op);
    target->give_file(std::move(*fd));
    // The batch may have ended while the write ran.
    if (!incoming_ || !incoming_->receiving || incoming_->offer_id != chunk.offer_id) co_return;
    // Points into incoming_, so it is fetched again after each wait and not carried across.
    r = &*incoming_->receiving;
    if (!wrote) {
      co_await stop_incoming(StopReason::Failed);
      co_return;
    }
    r->written += length;
    r->done += length;
    // An empty file passes at its single empty chunk, with 0 equal to 0.
    if (r->written == incoming_->files[r->index].size) {
      auto finish_op = run_blocking(FinishJob{target});
      auto finished = co_await std::move(finish_op);
      if (!incoming_ || !incoming_->receiving || incoming_->offer_id != chunk.offer_id) co_return;
      r = &*incoming_->receiving;
      if (!finished) {
        co_await stop_incoming(StopReason::Failed);
        co_return;
      }
      // finish can succeed without giving a path, so paths may be shorter than the list of files.
      if (*finished) r->paths.push_back(std::move(**finished));
      r->index += 1;
      r->written = 0;
    }
    if (r->index == incoming_->files.size()) {
      const std::uint32_t id = incoming_->offer_id;
      // Taken out before the reset below destroys r, for the event that follows the done message.
      std::vector<std::string> paths = std::move(r->paths);
      incoming_.reset();
      ps::FileDone done;
      done.offer_id = id;
      auto op = send_control(std::move(done));
      co_await std::move(op);
      emit(Received{id, std::move(paths)});
      co_return;
    }
    // Limits progress to one event per interval. The end of the batch needs none, as Received was
    // sent above.
    if (Steady::now() - r->progress_at >= kProgressInterval) {
      r->progress_at = Steady::now();
      emit_optional(events_, Progress{incoming_->offer_id, true, r->done, r->total});
    }
  }

  // Chunks already queued that continue `first`'s file, within `room` bytes
  // of it, join its write. The first one that does not is carried to the
  // next turn of the loop.
  void take_following(ChunkQueue::Receiver& chunk_rx, const ps::FileChunk& first, std::uint64_t room,
                      std::vector<Bytes>& parts, std::uint64_t& length) {
    // The length is tested before a chunk is taken, so the last one joined may carry the write
    // past the block size.
    while (length < kDiskBlockBytes) {
      auto next = chunk_rx.try_recv();
      // Empty and closed are treated alike; the loop finds out which on a later turn.
      if (!next) return;
      // room includes the first chunk: with 40 of 100 bytes written it is 60, and the joined
      // length may reach it but not pass it.
      if (next->offer_id != first.offer_id || next->file != first.file || length + next->data.size() > room) {
        carried_ = std::move(*next);
        return;
      }
      length += next->data.size();
      parts.push_back(std::move(next->data));
    }
  }

  sync::TaskSet tasks_;
  FileLink link_;
  Events::Sender events_;
  EndingPtr ending_;
  Reports::Sender reports_tx_;
  Reports::Receiver reports_;
  std::shared_ptr<WriterSlot> slot_ = std::make_shared<WriterSlot>();
  std::uint64_t max_file_size_;
  bool allowed_;
  bool peer_supports_;
  std::uint32_t next_offer_id_ = 1;
  // Which source is tried first; seeded once, as fairness needs no secrecy.
  std::minstd_rand rng_{static_cast<std::uint32_t>(system_random().uniform(0x7fffffff) + 1)};
  std::uniform_int_distribution<std::uint32_t> pick_{0, 3};
  std::deque<std::uint32_t> stopped_;
  std::optional<Incoming> incoming_;
  std::optional<Outgoing> outgoing_;
  std::optional<ps::FileChunk> carried_;
};

asio::awaitable<void> run_file_task(std::shared_ptr<FileTask> task, sync::mpsc<Command>::Receiver commands,
                                    sync::mpsc<ps::ControlBody>::Receiver controls,
                                    std::optional<ChunkQueue::Receiver> chunks) {
  auto op = FileTask::run(std::move(task), std::move(commands), std::move(controls), std::move(chunks));
  co_await std::move(op);
}

}  // namespace

FileTransfers FileTransfers::start(asio::any_io_executor executor, bool allowed, bool peer_supports,
                                   std::uint64_t max_file_size, FileLink link) {
  // Commands come from the local caller and are unbounded, so a cancel is not refused for lack of
  // room. Peer messages are bounded, which limits what the peer can pile up.
  auto [cmd_tx, cmd_rx] = sync::mpsc<Command>::unbounded();
  auto [ctl_tx, ctl_rx] = sync::mpsc<ps::ControlBody>::bounded(kPeerControlQueue);
  auto [ev_tx, ev_rx] = Events::bounded(kEventQueue);
  auto shared = std::make_shared<Shared>();
  shared->commands = std::move(cmd_tx);
  shared->controls = std::move(ctl_tx);
  shared->events = std::move(ev_rx);
  shared->max_file_size = max_file_size;
  shared->allowed = allowed;
  shared->peer_supports = peer_supports;

  // The task gets shared->ending but not shared itself; holding that would keep Shared alive, and
  // dropping the last handle would no longer end the task.
  auto task = std::make_shared<FileTask>(executor, std::move(link), std::move(ev_tx), shared->ending, max_file_size,
                                         allowed, peer_supports);
  std::optional<ChunkQueue::Receiver> chunks;
  // Otherwise no reader starts and the loop runs on its idle source, still answering each peer
  // offer with NotAllowed.
  if (allowed && peer_supports) {
    auto [tx, rx] = ChunkQueue::bounded(kChunkQueue);
    task->start_reader(std::move(tx));
    chunks = std::move(rx);
  }
  asio::co_spawn(executor, run_file_task(std::move(task), std::move(cmd_rx), std::move(ctl_rx), std::move(chunks)),
                 asio::detached);
  return FileTransfers(std::move(shared));
}

asio::awaitable<OfferResult> FileTransfers::offer(std::vector<SendFile> files) const {
  if (!(shared_->allowed && shared_->peer_supports)) co_return std::unexpected(OfferError::Off);
  if (files.empty()) co_return std::unexpected(OfferError::NoFiles);
  if (files.size() > kMaxBatchFiles) co_return std::unexpected(OfferError::TooMany);
  for (SendFile& f : files) {
    struct stat st {};
    if (!f.file || !*f.file || ::fstat(f.file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      co_return std::unexpected(OfferError::Unreadable);
    }
    // The size comes from the open file and replaces whatever the caller had set; send_files later
    // reads exactly this many bytes.
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (f.size > shared_->max_file_size) co_return std::unexpected(OfferError::TooLarge);
  }
  auto [reply_tx, reply_rx] = sync::oneshot<OfferResult>::channel();
  // From here the loop decides. The reply brings the new id, Busy if another batch is open, or
  // Ended if the offer could not be sent.
  auto queued = shared_->commands.try_send(Command(command::Offer{std::move(files), std::move(reply_tx)}));
  if (!queued) co_return std::unexpected(OfferError::Ended);
  auto [ec, reply] = co_await reply_rx.recv(asio::as_tuple(asio::use_awaitable));
  if (ec || !reply) co_return std::unexpected(OfferError::Ended);
  co_return *reply;
}

// Returns at once and reports no outcome. Destinations are matched to the offered files by
// position, so they must come in the same order and number.
void FileTransfers::accept(std::uint32_t offer_id, std::vector<SaveTo> destinations) const {
  (void)shared_->commands.try_send(Command(command::Accept{offer_id, std::move(destinations)}));
}

void FileTransfers::decline(std::uint32_t offer_id, DeclineReason reason) const {
  (void)shared_->commands.try_send(Command(command::Decline{offer_id, reason}));
}

void FileTransfers::cancel(std::uint32_t offer_id, bool incoming) const {
  (void)shared_->commands.try_send(Command(command::Cancel{offer_id, incoming}));
}

void FileTransfers::stop() const {
  // Raised before the command is queued: the loop may be waiting in a control send and would not
  // reach Stop until that ended.
  shared_->ending->raise();
  (void)shared_->commands.try_send(Command(command::Stop{}));
}

asio::awaitable<std::optional<FileEvent>> FileTransfers::next_event() const {
  // Keeps Shared alive during the wait even if the handle goes, so the task is not ended by that
  // until this call returns.
  std::shared_ptr<Shared> shared = shared_;
  auto [ec, guard] = co_await shared->event_lock.lock(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  auto [rec, event] = co_await shared->events.recv(asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::nullopt;
  co_return event;
}

// A full queue drops the body: only a peer that floods bodies while not
// reading the answers gets that far.
void FileTransfers::peer_control(ps::ControlBody body) const { (void)shared_->controls.try_send(std::move(body)); }

std::uint64_t FileTransfers::max_file_size() const { return shared_->max_file_size; }
bool FileTransfers::allowed() const { return shared_->allowed; }
bool FileTransfers::peer_supports() const { return shared_->peer_supports; }
std::size_t FileTransfers::queued_peer_controls() const { return shared_->controls.size(); }
std::size_t FileTransfers::queued_events() const { return shared_->events.size(); }

}  // namespace nivor::session::files
