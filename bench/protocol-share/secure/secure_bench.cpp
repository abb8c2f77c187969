// Sealing and opening 16 KiB records through SecureSession against the same
// work done with raw OpenSSL ChaCha20-Poly1305 (one keyed context per
// direction, only the nonce set per record: the fastest use of the AEAD).
// Prints "ratio_vs_raw_aead: X", our throughput over the raw one.

#include <cstdio>
#include <map>
#include <vector>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "nivor/secure/session.h"

namespace {

using nivor::Bytes;
using namespace nivor::secure;

constexpr std::size_t kRecordPayload = 16 * 1024;
// The plaintext our record carries: kind, counter and payload.
constexpr std::size_t kPlaintext = kRecordPayload + 9;
constexpr std::size_t kTag = 16;

TransportKey key_of(std::uint8_t start) {
  TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i);
  return key;
}

void BM_SecureSession_SealOpen(benchmark::State& state) {
  auto sender = *SecureSession::create(key_of(0), key_of(32), Role::responder);
  auto receiver = *SecureSession::create(key_of(0), key_of(32), Role::initiator);
  const Bytes payload(kRecordPayload, 0x5a);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    auto packet = sender->seal_record(kFileKind, counter++, payload);
    auto opened = receiver->open_record(*packet);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened->payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordPayload));
}
BENCHMARK(BM_SecureSession_SealOpen)->Repetitions(5);

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

void BM_RawAead_SealOpen(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  const auto key = key_of(0);
  Ctx seal(EVP_CIPHER_CTX_new());
  Ctx open(EVP_CIPHER_CTX_new());
  EVP_CipherInit_ex2(seal.get(), cipher, key.data(), nullptr, 1, nullptr);
  EVP_CipherInit_ex2(open.get(), cipher, key.data(), nullptr, 0, nullptr);
  const Bytes plaintext(kPlaintext, 0x5a);
  Bytes sealed(kPlaintext + kTag);
  Bytes opened(kPlaintext);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    unsigned char iv[12] = {};
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<unsigned char>(nonce >> (8 * i));
    ++nonce;
    int len = 0;
    EVP_CipherInit_ex2(seal.get(), nullptr, nullptr, iv, 1, nullptr);
    EVP_EncryptUpdate(seal.get(), sealed.data(), &len, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(seal.get(), sealed.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_AEAD_GET_TAG, kTag, sealed.data() + kPlaintext);

    EVP_CipherInit_ex2(open.get(), nullptr, nullptr, iv, 0, nullptr);
    EVP_DecryptUpdate(open.get(), opened.data(), &len, sealed.data(), static_cast<int>(kPlaintext));
    EVP_CIPHER_CTX_ctrl(open.get(), EVP_CTRL_AEAD_SET_TAG, kTag, sealed.data() + kPlaintext);
    unsigned char last[16];
    if (EVP_DecryptFinal_ex(open.get(), last, &len) != 1) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRecordPayload));
  EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawAead_SealOpen)->Repetitions(5);

// Passes every result to the console and keeps the best CPU time per
// iteration of each benchmark: CPU time, because the machine may be shared,
// and the best of the repetitions, because interference only slows a run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.run_name.function_name;
      const double time = run.GetAdjustedCPUTime();
      auto [it, added] = best_time.emplace(name, time);
      if (!added && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best_time;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the two benchmarks take turns, so a busy spell of the
  // machine does not fall on one side only. A later flag overrides this.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ours = reporter.best_time.find("BM_SecureSession_SealOpen");
  auto raw = reporter.best_time.find("BM_RawAead_SealOpen");
  if (ours != reporter.best_time.end() && raw != reporter.best_time.end() &&
      ours->second > 0) {
    std::printf("ratio_vs_raw_aead: %.3f\n", raw->second / ours->second);
  }
  return 0;
}
