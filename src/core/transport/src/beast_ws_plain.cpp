/*
 * Compiles the WebSocket stream operations for PlainWs and wraps its Core as a WsStream.
 */
#include "beast_ws_stream.h"

namespace nivor::transport::beast_ws {

WsStreamPtr make_stream(std::shared_ptr<Core<PlainWs>> core) {
  return std::make_unique<detail::BeastWsStream<PlainWs>>(std::move(core));
}

}  // namespace nivor::transport::beast_ws
