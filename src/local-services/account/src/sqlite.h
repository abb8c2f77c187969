#pragma once

// A thin hold on SQLite: one connection, statements with bound parameters
// only. Every failure throws SqliteError with SQLite's message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nivor/base/bytes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nivor::local_services::account {

struct SqliteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One parameter: NULL, an integer, a text or a blob.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string, Bytes>;

class Statement;

class Database {
 public:
  // Opens (or makes, mode 0600) the file; WAL journal, foreign keys on.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs SQL without parameters (schema, pragmas); several statements allowed.
  void exec(const char* sql);
  Statement prepare(std::string_view sql);
  // Rows changed by the last statement.
  std::int64_t changes() const;

 private:
  friend class Statement;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  ~Statement();
  Statement(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameters 1, 2, ... in order.
  Statement& bind(std::initializer_list<SqlValue> values);
  // Steps once: true when a row is ready.
  bool step();
  // Steps to the end.
  void run();

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  std::string text(int column) const;
  Bytes blob(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit().
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace nivor::local_services::account
