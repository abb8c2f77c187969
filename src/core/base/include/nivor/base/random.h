#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace nivor {

// Randomness seam: secrets and nonces come from here so tests can fix them.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the buffer; the system source aborts rather than return weak bytes.
  virtual void fill(std::span<std::uint8_t> out) = 0;
  // Fills the buffer, or says false when the source failed (the buffer's
  // content is then unspecified). For callers that can report the failure
  // instead of ending the process; sources that cannot fail need not override.
  [[nodiscard]] virtual bool try_fill(std::span<std::uint8_t> out) {
    fill(out);
    return true;
  }

  std::uint64_t next_u64();
  // Uniform in [0, bound); bound must be above 0.
  std::uint64_t uniform(std::uint64_t bound);
};

// The operating system's secure random source (getrandom). Thread-safe.
RandomSource& system_random();

// Deterministic source for tests and benchmarks (splitmix64). Thread-safe.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::mutex mutex_;
  std::uint64_t state_;
};

}  // namespace nivor
