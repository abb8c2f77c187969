#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "nivor/channel/byte_stream.h"

namespace nivor::transport {

// The local TCP stream: a connected TCP socket as a ByteStream. Flush has
// nothing to do, shutdown ends the socket's sending side, and vectored writes
// go out in one system call. The socket is closed when the stream is dropped.
channel::ByteStreamPtr make_tcp_stream(boost::asio::ip::tcp::socket socket);

}  // namespace nivor::transport
