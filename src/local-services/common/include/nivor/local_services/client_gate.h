#pragma once

// How many connections the loopback servers keep open, in all and for each
// client, so that one local process cannot shut the others out. A client is
// the local user that owns the connecting socket (every process of one user
// is one client); connections whose owner cannot be told share one client.
//
//   ClientGate gate(executor, {.total = 256, .per_client = 64});
//   auto slot = gate.admit(peer_user(socket), [stream] { stream->close(); });
//   if (!slot) { socket.close(); return; }   // every place held by busy ones
//   slot->busy(true);   // a request under way: not cut to make room
//
// A connection is idle until it says it is busy, and again when it says it
// is not. When a new connection finds its client at its limit, or the total
// reached, the idle connection that has waited longest, of that client (or
// of the client with the most connections), is cut to make room; when none
// is idle the new one is refused. When a burst of connections has closed,
// the freed heap is handed back to the system (a moment later, once their
// tasks have ended too).
//
// Threads: call on one thread (the servers' executor runs on one).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nivor::local_services {

// The local user that owns the other end of a loopback TCP connection;
// none when it cannot be told.
std::optional<uid_t> peer_user(const boost::asio::ip::tcp::socket& socket);

class ClientGate {
 public:
  struct Limits {
    std::size_t total = 256;
    std::size_t per_client = 64;
  };

  struct Entry;
  // A connection's place; giving it up (destroying it) frees the place.
  class Slot {
   public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void busy(bool busy);

   private:
    friend class ClientGate;
    Slot(std::weak_ptr<ClientGate*> gate, std::list<Entry>::iterator entry) : gate_(std::move(gate)), entry_(entry) {}
    std::weak_ptr<ClientGate*> gate_;
    std::list<Entry>::iterator entry_;
  };

  ClientGate(boost::asio::any_io_executor executor, Limits limits);
  ~ClientGate();
  ClientGate(const ClientGate&) = delete;
  ClientGate& operator=(const ClientGate&) = delete;

  // A place for a new connection of `client`, making room as above; null
  // when there is none. `cut` closes that connection when it must make room
  // for another (called at most once, from admit() or cut_idle()).
  std::unique_ptr<Slot> admit(std::optional<uid_t> client, std::function<void()> cut);
  // Cuts the idle connection that has waited longest (of any client), to free
  // its descriptor; false when none is idle.
  bool cut_idle();
  std::size_t open() const { return entries_.size(); }

  struct Entry {
    std::optional<uid_t> client;
    bool busy = false;
    std::chrono::steady_clock::time_point since;
    std::function<void()> cut;
    Slot* slot = nullptr;
  };

 private:
  std::size_t count_of(const std::optional<uid_t>& client) const;
  // Cuts the longest-waiting idle connection of `client` (any client when
  // none is given).
  bool cut_oldest_idle(const std::optional<std::optional<uid_t>>& client);
  void release(std::list<Entry>::iterator entry);

  Limits limits_;
  std::list<Entry> entries_;
  std::size_t peak_ = 0;
  boost::asio::steady_timer trim_;
  bool trim_waiting_ = false;
  // The Slots' weak hold: a slot outliving its gate does nothing.
  std::shared_ptr<ClientGate*> self_;
};

// How long an accept loop waits after a failure other than an aborted
// connection (out of descriptors or memory) when it found nothing to cut.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};

// The next connection of `acceptor`, on `executor`. On a failure other than
// an aborted connection it cuts the gate's oldest idle connection (to free a
// descriptor) and pauses a moment, or waits kAcceptBackOff when none is
// idle, so that a full descriptor table never makes it spin. None once the
// acceptor is closed.
boost::asio::awaitable<std::optional<boost::asio::ip::tcp::socket>> accept_next(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor, ClientGate& gate);

// Waits at most `limit` for a new connection's first bytes (or its close);
// false when it stayed silent or the wait was cancelled. A connection is
// given its TLS state only once it speaks, so that a flood of silent
// connections holds little more than their sockets.
boost::asio::awaitable<bool> first_bytes(boost::asio::ip::tcp::socket& socket,
                                         std::chrono::steady_clock::duration limit);

}  // namespace nivor::local_services
