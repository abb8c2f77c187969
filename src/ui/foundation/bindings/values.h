#pragma once

// The values that cross to the core, as the UI program sees them: the
// interface's own records and enumerations (plain value types with no
// dependency beyond the standard library), the errors a binding raises, and
// the text form of an enumeration value.

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nivor/bridge/entry/values.h"

namespace nivor::ui::bindings {

using Text = std::string;  // UTF-8
using Bytes = nivor::bridge::Bytes;
template <class T>
using List = std::vector<T>;
template <class T>
using Optional = std::optional<T>;

#define NIVOR_BRIDGE_ENUM_BEGIN(type) using nivor::bridge::type;
#define NIVOR_BRIDGE_RECORD_BEGIN(type) using nivor::bridge::type;
#include "nivor/bridge/entry/bridge_table.def"

// "ShareFailure.not_available": the type name, a full stop and the value name.
#define NIVOR_BRIDGE_ENUM_BEGIN(type) std::string enum_text(type value);
#include "nivor/bridge/entry/bridge_table.def"

// Something between the UI program and the core went wrong (a missing export,
// a reply that does not decode, a core that cannot be loaded).
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bindings are not in a state for the call: not initialised yet,
// initialised already, or a handle wrapper that has been disposed.
class BridgeStateError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// Reply kind 2: a stream ended; no operation of this program returns one.
class StreamClosedError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// Reply kind 1 for an operation that has no failure type.
class UnexpectedFailureError : public BridgeError {
 public:
  UnexpectedFailureError(const std::string& what, Bytes reply) : BridgeError(what), reply_(std::move(reply)) {}
  const Bytes& reply() const { return reply_; }

 private:
  Bytes reply_;
};

// An enumeration index in a reply that names no value of its type.
class RangeError : public std::range_error {
 public:
  using std::range_error::range_error;
};

// The operation panicked in the core; text() is the core's own text.
class PanicFailure : public std::runtime_error {
 public:
  explicit PanicFailure(const std::string& text) : std::runtime_error(text) {}
  std::string text() const { return what(); }
};

}  // namespace nivor::ui::bindings
