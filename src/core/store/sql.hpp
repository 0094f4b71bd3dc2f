// The thin layer over SQLite that every index query uses: statements and write transactions
// owned by one scope, and the error texts of failed queries ("<context>: <sqlite message>").
// Nothing here throws; a statement that failed to prepare turns every call into a no-op.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace wren::core {

// "<context>: <message of the connection>".
std::string sqlite_error(sqlite3* db, std::string_view context);
// The same as a failure that carries the errno behind the database's last error: ENOSPC for a
// full disk, EROFS for a read-only one, the system's own for an I/O error, else 0.
ErrorText sqlite_failure(sqlite3* db, std::string_view context);

class SqlStatement {
 public:
  SqlStatement(sqlite3* db, std::string_view sql);
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }

  // Indexes start at 1, as ?1, ?2 … in the SQL.
  void bind_text(int index, std::string_view text);
  // Without a copy: `text` must outlive this use of the statement (see StatementUse).
  void bind_text_in_place(int index, std::string_view text);
  void bind_int64(int index, std::int64_t value);
  void bind_null(int index);
  void bind_optional_text(int index, const std::optional<std::string>& text);

  // SQLite's result code; SQLITE_ERROR for a statement that did not prepare.
  int step();
  bool step_done() { return stmt_ && step() == SQLITE_DONE; }
  // Makes the statement ready to bind and step again (bindings are cleared too).
  void reset();

  std::string column_text(int column) const;
  // The column's text without a copy; valid until the next step, reset or column call.
  std::string_view column_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::int64_t column_int64(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One use of a statement kept for reuse: resets it (and its bindings) when the use ends, so
// no half-stepped statement keeps the index's read snapshot open.
class StatementUse {
 public:
  explicit StatementUse(SqlStatement& statement) : statement_(statement) {}
  ~StatementUse() { statement_.reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  SqlStatement* operator->() const { return &statement_; }
  SqlStatement& operator*() const { return statement_; }

 private:
  SqlStatement& statement_;
};

// A write transaction ("BEGIN IMMEDIATE") that rolls back when its scope ends uncommitted.
class SqlTransaction {
 public:
  explicit SqlTransaction(sqlite3* db);
  ~SqlTransaction();
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;

  bool begun() const { return begun_; }
  // Commits. On failure no transaction is left open (it is rolled back when SQLite kept it),
  // and the error reads as sqlite_error of `context`.
  Result<void> commit(std::string_view context);
  // Rolls back now; the scope's end then does nothing more.
  void rollback();

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool finished_ = false;
};

}  // namespace wren::core
