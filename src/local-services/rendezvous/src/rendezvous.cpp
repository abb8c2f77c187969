#include "nivor/local_services/rendezvous.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nivor/base/log.h"
#include "nivor/sync/mpsc.h"
#include "nivor/local_services/tickets.h"
#include "nivor/local_services/ws_server.h"

namespace nivor::local_services {

namespace {

namespace asio = boost::asio;
namespace pr = protocol_rendezvous;
using channel::IoResult;
using transport::WsMessage;
using transport::WsMessageKind;
using transport::WsStream;


// What a connection's writer sends: a message, or a close message.
struct Outgoing {
  RawMessage message;
  bool close = false;
};

struct Connection {
  std::uint64_t id = 0;
  std::shared_ptr<WsStream> ws;
  sync::MpscSender<Outgoing> out;
};

struct Share {
  std::uint64_t connection = 0;
  std::string session_id;
  std::string code_prefix;  // empty: no code issued
  bool link_valid = true;
  bool code_valid = false;
};

struct Watcher {
  OwnDevice device;
  bool can_be_asked = false;
};

struct Ask {
  std::uint64_t asker = 0;
  std::uint64_t target = 0;  // the asked device's watch
  OwnDevice device;          // the asked device
};

struct Join {
  std::string session_id;
  std::uint64_t sharer = 0;
  std::uint64_t viewer = 0;
};

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct RendezvousService::State {
  State(asio::any_io_executor ex, RendezvousConfig c) : executor(std::move(ex)), config(std::move(c)) {}

  asio::any_io_executor executor;
  RendezvousConfig config;
  std::unique_ptr<WsServer> server;
  std::vector<Received> received;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t accepted = 0;
  std::map<std::string, Share> shares;       // by session id
  std::map<std::string, std::string> codes;  // prefix -> session id
  std::map<std::string, Join> joins;         // live joins by join id
  std::vector<std::string> join_order;
  std::uint64_t next_share = 1;
  std::uint64_t next_code = 10000;
  std::uint64_t next_join = 1;
  std::map<std::uint64_t, std::string> tokens;     // Hello's access token by connection
  std::map<std::uint64_t, OwnDevice> looked_up;    // config.device_of's answer by connection
  std::map<std::uint64_t, Watcher> watchers;       // by connection
  std::vector<std::uint64_t> watcher_order;
  std::map<std::string, Ask> asks;                 // by ask id
  std::uint64_t next_ask = 1;
  CandidatesFilter candidates_filter;
  bool stopped = false;

  std::int64_t server_now() const { return config.server_time_ms != 0 ? config.server_time_ms : wall_ms(); }

  void send_raw(std::uint64_t to, RawMessage message) {
    auto it = connections.find(to);
    if (it == connections.end()) return;
    (void)it->second->out.try_send(Outgoing{std::move(message), false});
  }

  void send(std::uint64_t to, pr::envelope::Body body) {
    send_raw(to, RawMessage{false, pr::Envelope::of(std::move(body)).encode_to_vec()});
  }

  void refuse(std::uint64_t to, pr::ErrorCode code) {
    pr::Error error;
    error.code = code;
    send(to, std::move(error));
  }

  Share* share_of(std::uint64_t connection) {
    for (auto& [id, share] : shares) {
      if (share.connection == connection) return &share;
    }
    return nullptr;
  }

  void start_join(std::uint64_t viewer, const Share& share, pr::JoinRoute route) {
    const std::string join_id = "j-" + std::to_string(next_join++);
    joins[join_id] = Join{share.session_id, share.connection, viewer};
    join_order.push_back(join_id);
    pr::JoinAccepted accepted;
    accepted.join_id = join_id;
    send(viewer, std::move(accepted));
    pr::JoinRequested requested;
    requested.join_id = join_id;
    requested.route = route;
    send(share.connection, std::move(requested));
  }

  // The other side of a live join that `from` is part of, or 0.
  std::uint64_t other_side(const std::string& join_id, std::uint64_t from) const {
    auto it = joins.find(join_id);
    if (it == joins.end()) return 0;
    if (it->second.sharer == from) return it->second.viewer;
    if (it->second.viewer == from) return it->second.sharer;
    return 0;
  }

  void peer_left(std::uint64_t to, const std::string& join_id, pr::PeerLeftReason reason) {
    pr::PeerLeft left;
    left.join_id = join_id;
    left.reason = reason;
    send(to, std::move(left));
  }

  Bytes ticket(const std::string& join_id, pr::TicketSide side, const std::string& relay_id) const {
    pr::RelayTicket t;
    t.join_id = join_id;
    t.side = side;
    t.relay_id = relay_id;
    // Relays judge expiry by their own wall clock, not the configured server time.
    t.ends_at_ms = wall_ms() + config.ticket_lifetime_ms;
    return issue_ticket(config.ticket_key, t);
  }

  void grant(const std::string& join_id, const Join& join) {
    pr::SessionGrant grant;
    grant.join_id = join_id;
    if (!config.relays.empty()) grant.relay = config.relays.front();
    grant.max_file_bytes = config.max_file_bytes;
    const std::string relay_id = grant.relay ? grant.relay->relay_id : std::string();
    pr::SessionGrant to_viewer = grant;
    grant.relay_ticket = ticket(join_id, pr::TicketSide::Sharer, relay_id);
    to_viewer.relay_ticket = ticket(join_id, pr::TicketSide::Viewer, relay_id);
    send(join.sharer, std::move(grant));
    send(join.viewer, std::move(to_viewer));
  }

  const OwnDevice* device_of(std::uint64_t connection) const {
    if (auto found = looked_up.find(connection); found != looked_up.end()) return &found->second;
    auto token = tokens.find(connection);
    if (token == tokens.end()) return nullptr;
    auto device = config.own_devices.find(token->second);
    return device == config.own_devices.end() ? nullptr : &device->second;
  }

  bool is_device(std::uint64_t connection, const OwnDevice& device) const {
    const OwnDevice* own = device_of(connection);
    return own && own->account == device.account && own->device_id == device.device_id;
  }

  void send_online(const std::string& account) {
    std::vector<std::string> ids;
    for (const auto& [connection, watcher] : watchers) {
      if (watcher.device.account == account) ids.push_back(watcher.device.device_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& [connection, watcher] : watchers) {
      if (watcher.device.account != account) continue;
      pr::OwnDevicesOnline online;
      online.device_ids = ids;
      send(connection, std::move(online));
    }
  }

  void handle_own(std::uint64_t from, pr::envelope::Body& body);
  void handle(std::uint64_t from, pr::Envelope envelope);
  void disconnected(std::uint64_t connection);
};

void RendezvousService::State::handle_own(std::uint64_t from, pr::envelope::Body& body) {
  const OwnDevice* device = device_of(from);
  if (!device) return refuse(from, pr::ErrorCode::SignInRequired);
  if (auto* watch = std::get_if<pr::WatchOwnDevices>(&body)) {
    if (!watchers.contains(from)) watcher_order.push_back(from);
    watchers[from] = Watcher{*device, watch->can_be_asked};
    send_online(device->account);
  } else if (auto* ask = std::get_if<pr::AskOwnDevice>(&body)) {
    for (const auto& [connection, watcher] : watchers) {
      if (watcher.device.account != device->account || watcher.device.device_id != ask->device_id ||
          !watcher.can_be_asked) {
        continue;
      }
      const std::string ask_id = "a-" + std::to_string(next_ask++);
      asks[ask_id] = Ask{from, connection, watcher.device};
      pr::OwnDeviceAsked asked;
      asked.ask_id = ask_id;
      asked.from_device_id = device->device_id;
      send(connection, std::move(asked));
      return;
    }
    refuse(from, pr::ErrorCode::NotAvailable);
  } else if (auto* decline = std::get_if<pr::DeclineOwnAsk>(&body)) {
    auto ask = asks.find(decline->ask_id);
    if (ask == asks.end() || ask->second.target != from) return;
    refuse(ask->second.asker, pr::ErrorCode::NotAvailable);
    asks.erase(ask);
  }
}

void RendezvousService::State::handle(std::uint64_t from, pr::Envelope envelope) {
  auto& body = envelope.body;
  if (std::holds_alternative<pr::WatchOwnDevices>(body) || std::holds_alternative<pr::AskOwnDevice>(body) ||
      std::holds_alternative<pr::DeclineOwnAsk>(body)) {
    return handle_own(from, body);
  }
  if (auto* hello = std::get_if<pr::Hello>(&body)) {
    tokens[from] = hello->access_token;
    looked_up.erase(from);
    if (config.device_of && !config.own_devices.contains(hello->access_token)) {
      if (auto device = config.device_of(hello->access_token)) looked_up[from] = std::move(*device);
    }
    if (config.hello_answer) {
      for (const RawMessage& message : *config.hello_answer) send_raw(from, message);
    } else if (config.hello_error) {
      refuse(from, *config.hello_error);
    } else {
      pr::HelloOk ok;
      ok.server_time_ms = server_now();
      ok.relays = config.relays;
      ok.protocol_minor = config.protocol_minor;
      send(from, std::move(ok));
    }
  } else if (auto* register_share = std::get_if<pr::RegisterShare>(&body)) {
    Share share;
    share.connection = from;
    share.session_id = "s-" + std::to_string(next_share++);
    pr::ShareRegistered registered;
    registered.session_id = share.session_id;
    registered.expires_at_ms = server_now() + config.share_lifetime_ms;
    shares[share.session_id] = share;
    send(from, std::move(registered));
    // Only the asked device answers an ask, on any of its connections (it
    // shares on a connection of its own, not on its watch); a share from
    // anyone else naming the ask is an ordinary one.
    if (auto ask = asks.find(register_share->ask_id); ask != asks.end() && is_device(from, ask->second.device)) {
      pr::OwnDeviceShared shared;
      shared.session_id = share.session_id;
      send(ask->second.asker, std::move(shared));
      asks.erase(ask);
    }
  } else if (std::holds_alternative<pr::RequestBackupCode>(body)) {
    Share* share = share_of(from);
    if (!share) return refuse(from, pr::ErrorCode::BadRequest);
    if (!share->code_prefix.empty()) codes.erase(share->code_prefix);
    share->code_prefix = std::to_string(next_code++);
    share->code_valid = true;
    codes[share->code_prefix] = share->session_id;
    pr::BackupCodeIssued issued;
    issued.prefix = share->code_prefix;
    send(from, std::move(issued));
  } else if (auto* by_code = std::get_if<pr::JoinByCode>(&body)) {
    auto code = codes.find(by_code->prefix);
    auto share = code == codes.end() ? shares.end() : shares.find(code->second);
    if (share == shares.end() || !share->second.code_valid) return refuse(from, pr::ErrorCode::NotAvailable);
    start_join(from, share->second, pr::JoinRoute::Code);
  } else if (auto* by_link = std::get_if<pr::JoinByLink>(&body)) {
    auto share = shares.find(by_link->session_id);
    if (share == shares.end() || !share->second.link_valid) return refuse(from, pr::ErrorCode::NotAvailable);
    start_join(from, share->second, pr::JoinRoute::Link);
  } else if (auto* void_route = std::get_if<pr::VoidRoute>(&body)) {
    Share* share = share_of(from);
    if (!share) return;
    if (void_route->route == pr::JoinRoute::Code) {
      share->code_valid = false;
      codes.erase(share->code_prefix);
    } else {
      share->link_valid = false;
    }
  } else if (auto* peer = std::get_if<pr::PeerMessage>(&body)) {
    if (std::uint64_t to = other_side(peer->join_id, from)) send(to, std::move(*peer));
  } else if (auto* candidates = std::get_if<pr::Candidates>(&body)) {
    if (std::uint64_t to = other_side(candidates->join_id, from)) {
      if (candidates_filter) {
        const Side side = joins[candidates->join_id].sharer == from ? Side::sharer : Side::viewer;
        auto addresses = candidates_filter(side, std::move(candidates->addresses));
        if (!addresses) return;
        candidates->addresses = std::move(*addresses);
      }
      send(to, std::move(*candidates));
    }
  } else if (auto* approve = std::get_if<pr::ApproveAccess>(&body)) {
    auto join = joins.find(approve->join_id);
    if (join == joins.end() || join->second.sharer != from) return refuse(from, pr::ErrorCode::NotAvailable);
    grant(join->first, join->second);
  } else if (auto* reject = std::get_if<pr::RejectAccess>(&body)) {
    auto join = joins.find(reject->join_id);
    if (join == joins.end() || join->second.sharer != from) return;
    peer_left(join->second.viewer, join->first, pr::PeerLeftReason::Rejected);
    joins.erase(join);
  } else if (auto* ended = std::get_if<pr::SessionEnded>(&body)) {
    if (std::uint64_t to = other_side(ended->join_id, from)) {
      peer_left(to, ended->join_id, pr::PeerLeftReason::Ended);
      joins.erase(ended->join_id);
    }
  } else if (std::holds_alternative<pr::CancelShare>(body)) {
    for (auto it = shares.begin(); it != shares.end();) {
      if (it->second.connection != from) {
        ++it;
        continue;
      }
      for (auto join = joins.begin(); join != joins.end();) {
        if (join->second.session_id == it->first) {
          peer_left(join->second.viewer, join->first, pr::PeerLeftReason::Cancelled);
          join = joins.erase(join);
        } else {
          ++join;
        }
      }
      codes.erase(it->second.code_prefix);
      it = shares.erase(it);
    }
  }
}

void RendezvousService::State::disconnected(std::uint64_t connection) {
  for (auto join = joins.begin(); join != joins.end();) {
    const std::uint64_t other = join->second.sharer == connection   ? join->second.viewer
                                : join->second.viewer == connection ? join->second.sharer
                                                                    : 0;
    if (other == 0) {
      ++join;
      continue;
    }
    peer_left(other, join->first, pr::PeerLeftReason::Disconnected);
    join = joins.erase(join);
  }
  for (auto it = shares.begin(); it != shares.end();) {
    if (it->second.connection == connection) {
      codes.erase(it->second.code_prefix);
      it = shares.erase(it);
    } else {
      ++it;
    }
  }
  connections.erase(connection);
  tokens.erase(connection);
  looked_up.erase(connection);
  std::erase_if(asks, [&](const auto& ask) { return ask.second.asker == connection || ask.second.target == connection; });
  if (auto watcher = watchers.find(connection); watcher != watchers.end()) {
    const std::string account = watcher->second.device.account;
    watchers.erase(watcher);
    std::erase(watcher_order, connection);
    send_online(account);
  }
}

namespace {

using StatePtr = std::shared_ptr<RendezvousService::State>;

asio::awaitable<void> write_loop(std::shared_ptr<WsStream> ws, sync::MpscReceiver<Outgoing> queue) {
  for (;;) {
    auto next = queue.recv();
    std::optional<Outgoing> item = co_await std::move(next);
    if (!item) break;
    if (item->close) {
      auto close = ws->close();
      channel::IoResult<void> closed = co_await std::move(close);
      (void)closed;
      break;
    }
    auto kind = item->message.text ? WsMessageKind::text : WsMessageKind::binary;
    auto write = ws->write(kind, item->message.data);
    channel::IoResult<void> written = co_await std::move(write);
    if (!written) break;
  }
}

asio::awaitable<void> serve(StatePtr state, transport::WsStreamPtr stream) {
  if (!state) co_return;  // the service is being torn down
  std::shared_ptr<WsStream> ws(std::move(stream));
  auto connection = std::make_shared<Connection>();
  connection->id = ++state->accepted;
  connection->ws = ws;
  auto [tx, rx] = sync::mpsc<Outgoing>::unbounded();
  connection->out = std::move(tx);
  state->connections[connection->id] = connection;
  asio::co_spawn(ws->executor(), write_loop(ws, std::move(rx)),
                 [](std::exception_ptr e) { log::failure(log::Level::warning, "rendezvous stand-in", e); });

  for (;;) {
    auto read = ws->read();
    channel::IoResult<WsMessage> message = co_await std::move(read);
    if (!message) break;
    if (message->kind != WsMessageKind::binary) continue;
    auto envelope = pr::Envelope::decode(message->data);
    if (!envelope) continue;
    if (state->config.keep_received) state->received.push_back(Received{connection->id, *envelope});
    state->handle(connection->id, std::move(*envelope));
  }
  state->disconnected(connection->id);
  connection->out.reset();
}

}  // namespace

RendezvousService::RendezvousService(asio::any_io_executor executor, const LocalCa& ca, RendezvousConfig config)
    : state_(std::make_shared<State>(executor, std::move(config))) {
  WsServer::Options options;
  options.ca = &ca;
  options.path = "/v1";
  options.port = state_->config.port;
  // Weak: the server belongs to the state.
  std::weak_ptr<State> weak = state_;
  state_->server = std::make_unique<WsServer>(
      std::move(executor), options, [weak](transport::WsStreamPtr peer, std::string) -> asio::awaitable<void> {
        return serve(weak.lock(), std::move(peer));
      });
}

RendezvousService::~RendezvousService() {
  state_->stopped = true;
  state_->server->stop();
  for (auto& [id, connection] : state_->connections) connection->out.reset();
}

std::string RendezvousService::url() const { return state_->server->url(); }
RendezvousConfig& RendezvousService::config() { return state_->config; }
const std::vector<Received>& RendezvousService::received() const { return state_->received; }
std::size_t RendezvousService::connections() const { return state_->accepted; }
std::size_t RendezvousService::open_connections() const { return state_->connections.size(); }
const std::vector<std::string>& RendezvousService::joins() const { return state_->join_order; }

void RendezvousService::inject(std::uint64_t connection, pr::envelope::Body body) {
  state_->send(connection, std::move(body));
}

void RendezvousService::inject_to_account(const std::string& account, pr::envelope::Body body) {
  for (const auto& [connection, watcher] : state_->watchers) {
    if (watcher.device.account == account) state_->send(connection, body);
  }
}

void RendezvousService::inject_raw(std::uint64_t connection, RawMessage message) {
  state_->send_raw(connection, std::move(message));
}

void RendezvousService::inject_to(const std::string& join_id, Side side, pr::envelope::Body body) {
  if (std::uint64_t to = connection_of(join_id, side)) state_->send(to, std::move(body));
}

std::vector<std::uint64_t> RendezvousService::watchers() const { return state_->watcher_order; }

void RendezvousService::set_candidates_filter(CandidatesFilter filter) {
  state_->candidates_filter = std::move(filter);
}

const CandidatesFilter& RendezvousService::candidates_filter() const { return state_->candidates_filter; }

void RendezvousService::close(std::uint64_t connection) {
  auto it = state_->connections.find(connection);
  if (it != state_->connections.end()) (void)it->second->out.try_send(Outgoing{{}, true});
}

void RendezvousService::cut(std::uint64_t connection) {
  auto it = state_->connections.find(connection);
  if (it != state_->connections.end()) it->second->ws->cut();
}

std::uint64_t RendezvousService::connection_of(const std::string& join_id, Side side) const {
  auto it = state_->joins.find(join_id);
  if (it == state_->joins.end()) return 0;
  return side == Side::sharer ? it->second.sharer : it->second.viewer;
}

}  // namespace nivor::local_services
