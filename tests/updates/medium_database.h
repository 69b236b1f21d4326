// A medium's media database for the tests of patch mode.
#ifndef ZEV_TESTS_UPDATES_MEDIUM_DATABASE_H_
#define ZEV_TESTS_UPDATES_MEDIUM_DATABASE_H_

#include <sqlite3.h>

#include <string>

#include "tests/support/sandbox.h"

namespace testing_support {

// A medium's media database "Media_db.db" in folder (made when missing),
// with the tables that the update list reads and the rows that sql inserts.
// "" on success, else SQLite's message.
inline std::string writeMedium(const std::string& folder, const std::string& sql) {
  makeFolders(folder);
  sqlite3* db = nullptr;
  std::string message;
  const std::string path = folder + "/Media_db.db";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    message = "cannot open " + path;
  } else {
    const std::string all =
        "CREATE TABLE Suites (ProductID TEXT NOT NULL, group_name TEXT NOT NULL, "
        "group_family TEXT NOT NULL, display_name TEXT NOT NULL);"
        "CREATE TABLE SuitePayloads (ProductID TEXT, PayloadID TEXT);"
        "CREATE TABLE PayloadData (PayloadID TEXT NOT NULL, domain TEXT NOT NULL, "
        "key TEXT NOT NULL, value TEXT NOT NULL);" +
        sql;
    char* error = nullptr;
    if (sqlite3_exec(db, all.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      message = error ? error : "failed";
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return message;
}

}  // namespace testing_support

#endif  // ZEV_TESTS_UPDATES_MEDIUM_DATABASE_H_
