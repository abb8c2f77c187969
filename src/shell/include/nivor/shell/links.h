#pragma once

// Join links that the system opens in the application: checked here, kept
// until the UI program listens ("initial"), then pushed as they come
// ("link"). GUI thread only.

#include <QString>

#include <optional>

#include "nivor/shell/channels.h"

namespace nivor::shell {

// Longest link text taken from the command line or another copy.
inline constexpr qsizetype kMaxLinkLength = 2048;

// True for "nivor://j/<share id>[/]#<token>" with the share id and the token
// of [0-9A-Za-z_-]+ and nothing else (no query, no user, no port).
bool is_join_link(const QString& text);

class LinkChannel {
 public:
  explicit LinkChannel(ChannelHub& channels) : channels_(channels) {}

  // A checked link: pushed when the UI program listens, else kept as the
  // one waiting link (a newer one replaces it).
  void deliver(const QString& link);
  // "nivor/links": "initial" answers the waiting link or null, and from then
  // on links are pushed.
  void handle(const QString& method, const QVariant& arguments, Responder responder);

  const std::optional<QString>& waiting() const { return waiting_; }

 private:
  ChannelHub& channels_;
  bool ui_listens_ = false;
  std::optional<QString> waiting_;
};

}  // namespace nivor::shell
