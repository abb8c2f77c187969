// What decoding one envelope of the largest size the rendezvous client takes
// costs in memory, for the shapes that cost the most per byte: repeated
// fields of empty elements. Every allocation of this program is counted.

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <string>

#include "nivor/protocol_rendezvous/envelope.h"
#include "nivor/transport/signal.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace nivor::transport {
namespace {

namespace pr = protocol_rendezvous;

// What one received envelope may cost while it is decoded: a fraction of the
// 1 GB that the WebSocket library's own 16 MiB limit let through.
constexpr std::size_t kDecodeBudget = 16 << 20;

// The largest envelope of `n` repeated elements made by `make` that fits the
// client's message limit.
Bytes largest(const std::function<pr::envelope::Body(std::size_t)>& make) {
  std::size_t n = kSignalMessageMax / 2;
  for (;;) {
    Bytes encoded = pr::Envelope::of(make(n)).encode_to_vec();
    if (encoded.size() <= kSignalMessageMax) return encoded;
    n -= (encoded.size() - kSignalMessageMax + 1) / 2 + 1;
  }
}

struct Shape {
  const char* name;
  std::function<pr::envelope::Body(std::size_t)> make;
};

TEST(EnvelopeMemory, TheWorstEnvelopeOfTheLargestSizeStaysWithinItsBudget) {
  const Shape shapes[] = {
      {"hello_ok_of_empty_relays",
       [](std::size_t n) {
         pr::HelloOk ok;
         ok.relays.resize(n);
         return pr::envelope::Body(std::move(ok));
       }},
      {"own_devices_of_empty_ids",
       [](std::size_t n) {
         pr::OwnDevicesOnline online;
         online.device_ids.resize(n);
         return pr::envelope::Body(std::move(online));
       }},
      {"candidates_of_empty_addresses",
       [](std::size_t n) {
         pr::Candidates candidates;
         candidates.addresses.resize(n);
         return pr::envelope::Body(std::move(candidates));
       }},
      {"peer_message_of_one_packet",
       [](std::size_t n) {
         pr::PeerMessage message;
         message.join_id = "j-1";
         message.data.resize(2 * n);
         return pr::envelope::Body(std::move(message));
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Bytes encoded = largest(shape.make);
    const std::size_t before = g_live.load();
    g_peak.store(before);
    {
      auto decoded = pr::Envelope::decode(encoded);
      ASSERT_TRUE(decoded.has_value());
    }
    const std::size_t peak = g_peak.load() - before;
    std::cout << "decode_peak_bytes_" << shape.name << ": " << peak << " (envelope " << encoded.size()
              << " bytes)\n";
    EXPECT_LE(peak, kDecodeBudget);
  }
}

}  // namespace
}  // namespace nivor::transport
