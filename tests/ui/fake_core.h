#pragma once

// A stand-in for libnivor_bridge.so: the same C exports as functions of the
// test program, handed to CoreLib as its library. It records every argument
// buffer, every reference count and every call in order, answers
// synchronous calls from a table and asynchronous ones when the test posts a
// reply (from any thread), and counts the replies handed back.

#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bindings/core_lib.h"
#include "task_wait.h"
#include "nivor/bridge/entry/codec.h"
#include "nivor/bridge/entry/content_hash.h"

namespace nivor::ui::testing {

using nivor::bridge::Bytes;

class FakeCore {
 public:
  struct Call {
    int id;
    std::int64_t port;  // 0 for a synchronous call
    Bytes arguments;
    std::int32_t allocated;
  };

  static FakeCore& instance();
  void reset();

  // The exports, less those named in `missing`.
  std::shared_ptr<const bindings::CoreLibrary> library(std::set<std::string> missing = {});

  // Posts a reply the way the core does; answers what the post function did.
  bool post(std::int64_t port, const Bytes& reply);
  const Call& last_call() const { return calls.back(); }

  std::int32_t content_hash = nivor::bridge::kContentHash;
  bool answer_init_app = true;
  std::map<int, Bytes> sync_replies;  // by id; {0} when absent

  std::vector<Call> calls;
  // In order: "new 8", "resize 8 16", "free buffer", "sync 91", "async 117",
  // "inc JoinHandle 7", "dec JoinHandle 7".
  std::vector<std::string> events;
  int sync_replies_out = 0;
  std::atomic<int> finalized{0};
  std::atomic<int> posted{0};
  bridge_post_function post_function = nullptr;
  int shutdown_callbacks = 0;
};

// Reply and argument bytes, written with the interface's own encoder.
template <class... T>
Bytes encoded(const T&... values) {
  nivor::bridge::Writer w;
  (nivor::bridge::encode(w, values), ...);
  return Bytes(w.data(), w.data() + w.size());
}
template <class... T>
Bytes success(const T&... values) {
  return encoded(std::uint8_t{0}, values...);
}
inline Bytes failure(std::int32_t index) { return encoded(std::uint8_t{1}, index); }
inline Bytes panic(const std::string& text) { return encoded(std::uint8_t{3}, text); }
// A handle result: value and size hint.
inline Bytes new_handle(std::uint64_t value, std::int32_t size_hint = 64) {
  return success(value, size_hint);
}

}  // namespace nivor::ui::testing
