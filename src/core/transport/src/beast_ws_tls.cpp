/*
 * Compiles the WebSocket stream operations for TlsWs and wraps its Core as a WsStream.
 */
#include "beast_ws_stream.h"

namespace nivor::transport::beast_ws {

WsStreamPtr make_stream(std::shared_ptr<Core<TlsWs>> core) {
  return std::make_unique<detail::BeastWsStream<TlsWs>>(std::move(core));
}

}  // namespace nivor::transport::beast_ws
