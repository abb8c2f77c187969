#pragma once

// A small stand-in for a relay's UDP side, on loopback: a binding request
// (0x01 + ticket) is answered with 0x02 + the address the relay sees, and
// every other datagram from a bound address goes to the other address bound
// with the same ticket. Runs on its own thread.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "nivor/transport/quic.h"

namespace nivor::transport::testing {

class UdpRelay {
 public:
  UdpRelay();
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  UdpAddress address() const { return address_; }
  // While on, every datagram is dropped: the network between the peers is gone.
  void set_blackhole(bool on) { blackhole_ = on; }
  std::size_t forwarded() const { return forwarded_; }

 private:
  void run();
  void handle(const UdpAddress& from, const Bytes& datagram);

  int fd_ = -1;
  UdpAddress address_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> blackhole_{false};
  std::atomic<std::size_t> forwarded_{0};
  // Relay thread only.
  std::map<Bytes, std::vector<UdpAddress>> by_ticket_;
  std::map<UdpAddress, Bytes> ticket_of_;
  std::thread thread_;
};

}  // namespace nivor::transport::testing
