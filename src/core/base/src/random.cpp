/*
 * Draws numbers from a replaceable byte source: next_u64 and uniform rest on fill alone, so a
 * seeded source makes them repeatable too.
 */
#include "nivor/base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>


namespace nivor {

std::uint64_t RandomSource::next_u64() {
  std::uint8_t b[8];
  fill(b);
  std::uint64_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

std::uint64_t RandomSource::uniform(std::uint64_t bound) {
  // Rejection sampling keeps the result unbiased.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t v = next_u64();
    // The limit is a multiple of `bound`, so each remainder is equally likely. Scaled down to a
    // maximum of 15 and a bound of 6, the limit is 15 - 3 = 12, and 12 to 15 are drawn again.
    if (v < limit) return v % bound;
  }
}

namespace {

class OsRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    if (!try_fill(out)) {
      std::fprintf(stderr, "getrandom failed with %d\n", errno);
      std::abort();
    }
  }

  bool try_fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // getrandom may give fewer bytes than asked for.
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

RandomSource& system_random() {
  static OsRandom source;
  return source;
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < out.size(); i += 8) {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Unused bytes of the last word are dropped, so two fills of 4 differ from one of 8.
    std::size_t n = std::min<std::size_t>(8, out.size() - i);
    std::memcpy(out.data() + i, &z, n);
  }
}

}  // namespace nivor
