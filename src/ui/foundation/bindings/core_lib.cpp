/*
 * Carries calls from the UI into the core and turns the core's raw replies into values or
 * exceptions. Arguments are encoded into a buffer allocated by the core, which passes to the core
 * at dispatch together with the handle references counted for it. A synchronous reply is held
 * until its bytes have been read, while an asynchronous one arrives at a port whose id goes along
 * with the call. All of this rests on the start-up sequence, which compares content hashes before
 * it registers anything with the core.
 */
#include "bindings/core_lib.h"

#include <QtDebug>

#include <limits>

#include "bindings/call.h"
#include "nivor/bridge/entry/content_hash.h"

namespace nivor::ui::bindings {

using nivor::bridge::Reader;

// ---- Values

namespace {
template <class E>
std::string enum_text_of(E value, std::initializer_list<std::string_view> names) {
  // A value past the last name, or a negative one, which wraps to a huge index here, gives "?"
  // after the type's name instead of reading outside the list.
  const auto index = static_cast<std::size_t>(value);
  std::string text(nivor::bridge::EnumInfo<E>::name);
  text += '.';
  text += index < names.size() ? *(names.begin() + index) : std::string_view("?");
  return text;
}
}  // namespace

#define NIVOR_BRIDGE_ENUM_BEGIN(type) \
  std::string enum_text(type value) { return enum_text_of(value, {
#define NIVOR_BRIDGE_VALUE(name) #name,
#define NIVOR_BRIDGE_ENUM_END(type) \
  });                               \
  }
#include "nivor/bridge/entry/bridge_table.def"

// The table's field order is the encoded order: fields follow each other with no name or tag
// between them, so reordering the table changes the bytes.
#define NIVOR_BRIDGE_RECORD_BEGIN(type) void put(ArgWriter& w, const type& value) {
#define NIVOR_BRIDGE_FIELD(type, name) put(w, value.name);
#define NIVOR_BRIDGE_RECORD_END(type) }
#include "nivor/bridge/entry/bridge_table.def"

// ---- Arguments

ArgWriter::ArgWriter(const CoreLibWire& wire) : wire_(wire) {
  const auto make = wire_.vec_new();
  data_ = make(kFirstSize);
  if (data_ == nullptr) throw BridgeError("the core gave no argument buffer");
  allocated_ = kFirstSize;
}

ArgWriter::~ArgWriter() {
  // Reached with entries only when the call was never dispatched. Each reference has its own try,
  // so one failed lookup neither skips the others nor lets an exception leave the destructor,
  // which would end the process.
  for (const auto& [kind, value] : added_) {
    try {
      wire_.decrement(kind)(value);
    } catch (const std::exception& error) {
      qWarning("nivor: a handle reference could not be given back: %s", error.what());
    }
  }
  if (data_ == nullptr) return;
  try {
    wire_.vec_free()(data_, allocated_);
  } catch (const std::exception& error) {
    qWarning("nivor: an argument buffer could not be given back: %s", error.what());
  }
}

void ArgWriter::append(const void* bytes, std::size_t n) {
  if (n == 0) return;
  const std::size_t needed = static_cast<std::size_t>(written_) + n;
  if (needed > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BridgeError("the arguments are too long for the bridge");
  }
  if (needed > static_cast<std::size_t>(allocated_)) {
    // Doubling keeps repeated small appends cheap, and a single large one gets exactly what it
    // needs. With 64 bytes allocated and 60 written, 10 more give 128, but 200 more give 260. The
    // cap keeps the size within the signed 32-bit range of the exports.
    const std::size_t doubled = static_cast<std::size_t>(allocated_) * 2;
    const std::size_t size = std::min<std::size_t>(std::max(doubled, needed), std::numeric_limits<std::int32_t>::max());
    std::uint8_t* grown = wire_.vec_resize()(data_, allocated_, static_cast<std::int32_t>(size));
    if (grown == nullptr) throw BridgeError("the core could not grow an argument buffer");
    data_ = grown;
    allocated_ = static_cast<std::int32_t>(size);
  }
  std::memcpy(data_ + written_, bytes, n);
  written_ = static_cast<std::int32_t>(needed);
}

void ArgWriter::count(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw BridgeError("a value is too long for the bridge");
  }
  little_endian(static_cast<std::int32_t>(n));
}

void ArgWriter::handle(HandleKind kind, std::uint64_t value) {
  // Looked up first, so a missing export throws before any count has changed.
  const auto increment = wire_.increment(kind);
  added_.reserve(added_.size() + 1);  // so the record below cannot fail
  // This reference belongs to the encoded arguments. If writing the value below throws, the record
  // lets the destructor give it back.
  increment(static_cast<std::uintptr_t>(value));
  added_.emplace_back(kind, value);
  little_endian(value);
}

// Leaves the writer with no buffer and no recorded references, so its destructor does nothing.
// From here the receiver of the buffer answers for both.
ArgWriter::Buffer ArgWriter::hand_over() {
  added_.clear();
  return {std::exchange(data_, nullptr), std::exchange(allocated_, 0), std::exchange(written_, 0)};
}

// ---- Replies

void check_reply(Reader& r, ByteView raw, FailureThrower failure) {
  if (raw.empty()) throw BridgeError("the core's reply is empty");
  // The first byte tells the kind and is consumed, so after kind 0 the reader stands at the
  // returned value.
  const std::uint8_t kind = *r.take(1);
  switch (kind) {
    case 0:
      return;
    case 1:
      // The thrower is expected to decode the failure and throw it. Should it return, or be null,
      // the whole reply is copied into the exception below.
      if (failure != nullptr) failure(r);
      throw UnexpectedFailureError("the core answered a failure to an operation that has none",
                                   Bytes(raw.begin(), raw.end()));
    case 2:
      throw StreamClosedError("the stream of the call has been closed");
    case 3: {
      // The core's text as it stands; bytes that are not UTF-8 are replaced.
      const std::size_t n = r.count(1);
      const auto* text = reinterpret_cast<const char*>(r.take(n));
      throw PanicFailure(QString::fromUtf8(text, static_cast<qsizetype>(n)).toStdString());
    }
    default:
      throw BridgeError("the core's reply has the unknown kind " + std::to_string(kind));
  }
}

void throw_undecodable(const nivor::bridge::Panic& error) {
  const std::string_view text = error.what();
  // The choice hangs on the wording of the decoder's message, so changing that text there would
  // turn a RangeError into a plain BridgeError.
  if (text.starts_with("Invalid variant")) throw RangeError(std::string(text));
  throw BridgeError("the core's reply does not decode: " + std::string(text));
}

std::shared_ptr<HandleRef> received_handle(const std::shared_ptr<CoreLibApi>& core, HandleKind kind, Reader& r) {
  const auto value = r.little_endian<std::uint64_t>();
  std::int32_t size_hint = 0;
  try {
    size_hint = r.little_endian<std::int32_t>();
  } catch (...) {
    // The reference is ours already: give it back with the error.
    HandleRef(core, kind, value, 0).release();
    throw;
  }
  // A negative size hint counts as 0, since casting -1 directly would give 4294967295.
  return std::make_shared<HandleRef>(core, kind, value, static_cast<std::uint32_t>(std::max(size_hint, 0)));
}

SyncReply::SyncReply(const CoreLibWire& wire, std::int32_t id, ArgWriter& arguments) {
  // Both exports are found before the buffer changes hands.
  const auto dispatch = wire.dispatcher_sync();
  // Fetched before dispatch so that no reply can exist without the function that frees it. If a
  // lookup throws, the writer still owns the buffer and cleans up.
  free_ = wire.free_sync_reply();
  const ArgWriter::Buffer buffer = arguments.hand_over();
  reply_ = dispatch(id, buffer.data, buffer.allocated, buffer.written);
}

SyncReply::~SyncReply() { free_(reply_); }

// The view points into the core's reply and is valid only while this object lives. A null or
// zero-length reply gives an empty view, which check_reply rejects.
ByteView SyncReply::view() const {
  if (reply_.ptr == nullptr || reply_.len <= 0) return {};
  return {reply_.ptr, static_cast<std::size_t>(reply_.len)};
}

std::unique_ptr<ReplyPort> dispatch_async(const CoreLibWire& wire, std::int32_t id, ArgWriter& arguments) {
  const auto dispatch = wire.dispatcher_primary();
  // Made before the handover because its id is part of the call, and because a failure here still
  // leaves the arguments with their writer.
  auto port = std::make_unique<ReplyPort>();
  const ArgWriter::Buffer buffer = arguments.hand_over();
  dispatch(id, port->id(), buffer.data, buffer.allocated, buffer.written);
  return port;
}

// ---- Handles

void HandleRef::release() noexcept {
  // The exchange lets exactly one caller see the non-zero value, so repeated or simultaneous
  // releases give the reference back once.
  const std::uint64_t value = value_.exchange(0, std::memory_order_acq_rel);
  if (value == 0) return;
  try {
    core_->wire().decrement(kind_)(static_cast<std::uintptr_t>(value));
  } catch (const std::exception& error) {
    qWarning("nivor: a handle reference could not be given back: %s", error.what());
  }
}

std::uint64_t HandleWrapper::live_value() const {
  const std::uint64_t value = handleValue();
  if (value == 0) throw BridgeStateError(std::string(wrapper_name(kind_)) + " has been disposed");
  return value;
}

CoreLibApi& HandleWrapper::api() const {
  (void)live_value();
  return ref_->core();
}

// ---- CoreLib

CoreLib& CoreLib::instance() {
  // Never deleted, so no destructor runs at exit while other static objects may still be using it.
  static auto* lib = new CoreLib();
  return *lib;
}

CoreLibApi& CoreLib::api() const {
  if (api_ == nullptr) throw BridgeStateError("the bridge has not been initialised");
  return *api_;
}

QCoro::Task<void> CoreLib::init(BindingSettings settings) {
  // Refused at once, before anything is loaded.
  if (started_) throw BridgeStateError("the bridge has been initialised already");
  // The started flag is set only in the other overload, so a library that fails to load leaves
  // init free to be called again.
  return init(std::move(settings), load_core_library());
}

QCoro::Task<void> CoreLib::init(BindingSettings settings, std::shared_ptr<const CoreLibrary> library) {
  if (started_) throw BridgeStateError("the bridge has been initialised already");
  started_ = true;
  auto api = std::make_shared<CoreLibApi>(std::move(library), std::move(settings));
  const CoreLibWire& wire = api->wire();
  // Compared before any other export is called, because both sides must agree on function ids and
  // encodings.
  const std::int32_t hash = wire.content_hash()();
  if (hash != nivor::bridge::kContentHash) {
    throw BridgeError("the UI program and the core are out of sync: the UI program's content hash is " +
                      std::to_string(nivor::bridge::kContentHash) + ", the core's is " + std::to_string(hash));
  }
  // Stored ahead of initApp, the first call whose answer has to be posted back.
  wire.store_post_function()(&post_reply);
  wire.init_ui_api()(nullptr);
  const auto create = wire.create_shutdown_callback();
  call_at_quit(reinterpret_cast<const void*>(create), create);
  // Set only after every step above has succeeded, yet before initApp completes, so ready() is
  // already true while that task runs.
  api_ = api;
  return api->initApp();
}

}  // namespace nivor::ui::bindings
