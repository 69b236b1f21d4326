// Raw SQLite access for the database tests: what a file really holds,
// looked at past the data store.
#ifndef ZEV_TESTS_SUPPORT_DB_TEST_UTIL_H_
#define ZEV_TESTS_SUPPORT_DB_TEST_UTIL_H_

#include <sqlite3.h>

#include <string>
#include <vector>

namespace dbtest {

// Runs sql on the file; "" on success, else SQLite's message.
inline std::string exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string message;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    message = db ? sqlite3_errmsg(db) : "open failed";
  } else {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      message = error ? error : "failed";
    sqlite3_free(error);
  }
  sqlite3_close_v2(db);
  return message;
}

// Runs every statement of a schema version on the file.
inline std::string execAll(const std::string& path, const char* const* statements) {
  for (; *statements; ++statements) {
    std::string message = exec(path, *statements);
    if (!message.empty()) return message;
  }
  return "";
}

// The cells of every row, columns joined by "|" ("NULL" for a null cell).
inline std::vector<std::string> rows(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          if (i) row += "|";
          const unsigned char* text = sqlite3_column_text(stmt, i);
          row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out.push_back(row);
      }
    } else {
      out.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return out;
}

// Sorted "type name" of the tables and triggers of a file.
inline std::vector<std::string> objects(const std::string& path) {
  return rows(path,
              "SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('table', 'trigger') ORDER BY 1");
}

// The entries of a null-terminated list.
inline std::vector<std::string> list(const char* const* entries) {
  std::vector<std::string> out;
  for (; entries && *entries; ++entries) out.push_back(*entries);
  return out;
}

}  // namespace dbtest

#endif  // ZEV_TESTS_SUPPORT_DB_TEST_UTIL_H_
