/*
 * Opens one SQLite file and runs SQL on it. Database owns the connection, prepare() compiles a
 * Statement on it, and Transaction brackets a group of writes through exec(). Data goes in through
 * bind() and comes out row by row: step() moves to a row, then the column readers copy values out
 * of it; run() is for statements whose rows do not matter.
 */
#include "sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace nivor::local_services::account {

namespace {

// A second writer (another process on the same file) is waited for this long.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void sql_failed(sqlite3* db, std::string_view what) {
  // The text describes the connection's latest failed call, so it has to be read before db is used
  // again.
  throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Database::Database(const std::filesystem::path& file) {
  // Made 0600 before SQLite opens it: the file holds tokens' hashes and
  // authenticator secrets.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_NOFOLLOW makes this fail when the last part of the path is a symbolic link. An existing file
  // keeps the mode it has.
  if (fd < 0) throw SqliteError("cannot open " + file.string());
  ::close(fd);
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message: copy the text first, then
    // close.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError("opening " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The log file is cut back to 4 MiB whenever it starts over.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
       "PRAGMA journal_size_limit=4194304;");
}

// SQLite refuses to close while a statement is not finalized, so each Statement must be destroyed
// before its Database.
Database::~Database() { sqlite3_close(db_); }

// Stops at the first statement that fails; earlier ones keep their effect unless a transaction
// surrounds them.
void Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw SqliteError("sql: " + text);
  }
}

// Compiles only the first statement in sql; anything after it is ignored.
Statement Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sql_failed(db_, "preparing");
  }
  return Statement(db_, statement);
}

// Counts the last completed INSERT, UPDATE or DELETE, so read it before the next write; a SELECT
// leaves it as it was.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

Statement::~Statement() { sqlite3_finalize(statement_); }

// The source is left with null, which sqlite3_finalize ignores, so the statement is finalized
// once.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_) {
  other.statement_ = nullptr;
}

// Must come before the first step(): SQLite refuses to bind on a statement already under way.
Statement& Statement::bind(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(statement_, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, as the list's temporaries are gone before
      // step() runs.
      rc = sqlite3_bind_text64(statement_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const Bytes& blob = std::get<Bytes>(value);
      rc = sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) sql_failed(db_, "binding");
    ++index;
  }
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sql_failed(db_, "stepping");
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  // Asked after sqlite3_column_text, which may convert the value: the size is then that of the
  // UTF-8 text.
  const int size = sqlite3_column_bytes(statement_, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// NULL and a zero-length blob both come back empty; is_null() tells them apart.
Bytes Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return data ? Bytes(data, data + size) : Bytes();
}

std::optional<std::string> Statement::optional_text(int column) const {
  // The type is checked before text() reads the column, since a conversion would make it
  // unreliable.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  // Without this check a NULL would read as 0.
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

// IMMEDIATE takes the write lock here, so waiting for another writer happens before any work is
// done. Transactions do not nest: a second BEGIN fails.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (done_) return;
  try {
    db_.exec("ROLLBACK");
  } catch (const SqliteError&) {
    // Nothing more to undo: SQLite already rolled back.
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace nivor::local_services::account
