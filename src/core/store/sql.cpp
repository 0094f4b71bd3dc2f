/*
 * Wraps SQLite calls so that statements and transactions end with their scope, and turns the
 * connection's last error into text and an errno. A statement is bound, stepped, read by column
 * and then reset for another use; if it did not prepare, its null handle makes binds do nothing
 * and reads come back empty. A transaction tracks whether it began and whether it finished, and
 * its destructor rolls back only when the first holds without the second.
 */
#include "core/store/sql.hpp"

#include <cerrno>

namespace wren::core {

std::string sqlite_error(sqlite3* db, std::string_view context) {
  std::string out(context);
  out += ": ";
  out += db ? sqlite3_errmsg(db) : "no index";
  return out;
}

// Reads the connection's last error, so call it before anything else runs on that connection.
ErrorText sqlite_failure(sqlite3* db, std::string_view context) {
  int code = 0;
  if (db) {
    switch (sqlite3_errcode(db)) {
      case SQLITE_FULL:
        code = ENOSPC;
        break;
      case SQLITE_READONLY:
        code = EROFS;
        break;
      case SQLITE_IOERR:
      case SQLITE_CANTOPEN:
        code = sqlite3_system_errno(db);
        break;
      default:
        break;
    }
  }
  return ErrorText{sqlite_error(db, context), code};
}

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) {
  // The length goes to SQLite as an int; a larger size could turn negative, which SQLite takes as
  // "read up to the first NUL".
  if (!db || sql.size() > static_cast<std::size_t>(INT32_MAX)) return;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

void SqlStatement::bind_text(int index, std::string_view text) {
  if (stmt_)
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqlStatement::bind_text_in_place(int index, std::string_view text) {
  if (stmt_) sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void SqlStatement::bind_int64(int index, std::int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
}

void SqlStatement::bind_null(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
}

void SqlStatement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (text)
    bind_text(index, *text);
  else
    bind_null(index);
}

int SqlStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

void SqlStatement::reset() {
  if (!stmt_) return;
  // Resetting alone keeps the old bindings, including pointers from bind_text_in_place, so they
  // are cleared as well.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string SqlStatement::column_text(int column) const {
  if (!stmt_) return {};
  auto* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  // The byte count is asked for after the text, since fetching the text may convert the value;
  // using it also keeps embedded NULs.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view SqlStatement::column_view(int column) const {
  if (!stmt_) return {};
  auto* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> SqlStatement::column_optional_text(int column) const {
  // Tells NULL from an empty string, which column_text returns alike.
  if (!stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return column_text(column);
}

std::int64_t SqlStatement::column_int64(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

SqlTransaction::SqlTransaction(sqlite3* db) : db_(db) {
  // IMMEDIATE takes the write lock here, so a competing writer shows as begun() being false, not
  // as a failure midway.
  begun_ = db && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqlTransaction::~SqlTransaction() {
  if (begun_ && !finished_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> SqlTransaction::commit(std::string_view context) {
  finished_ = true;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  // Taken before the rollback below, which would replace the connection's error.
  ErrorText error = sqlite_failure(db_, context);
  // A COMMIT that fails with SQLITE_BUSY keeps the transaction open; leaving it so would make
  // every later BEGIN fail.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return error;
}

void SqlTransaction::rollback() {
  if (begun_ && !finished_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  finished_ = true;
}

}  // namespace wren::core
