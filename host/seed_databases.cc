// zevseed SEED_FILE MEDIUM_FOLDER: lays down installed payloads the way an
// installer component would, through the applet library's database API. The
// payloads of SEED_FILE (format at its top) are written into a medium's
// Media_db.db in MEDIUM_FOLDER, merged into the local media database, and
// recorded as installed in the payload database. Exit 0 when all is written.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "databases/databases.h"

namespace {

constexpr int kExitSeeded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kMediaFileName[] = "Media_db.db";
// The seeded payloads come from no signed package.
constexpr char kNoSignature[] = "";

// One record of the seed file: its kind's fields, the last one running to
// the end of the line.
struct Record {
  std::string kind;
  std::vector<std::string> fields;
};

// Fields of a payload record.
enum PayloadField { kID, kFamily, kVersion, kType, kName, kPayloadFields };
constexpr char kPayloadKind[] = "payload";

// A statement on the medium's database and the record fields it takes, in
// order (at most kPayloadFields).
struct Statement {
  const char* text;
  std::vector<size_t> fields;
};

// The record kinds: field count and the statements that write a record.
struct RecordKind {
  const char* name;
  size_t fields;
  std::vector<Statement> statements;
};

const RecordKind kRecordKinds[] = {
    {kPayloadKind,
     kPayloadFields,
     {{"INSERT INTO Suites (ProductID, group_name, group_family, display_name) "
       "VALUES ('%q', '%q', '%q', '%q')",
       {kID, kName, kFamily, kName}},
      {"INSERT INTO Payloads (PayloadID, payload_family, payload_name, payload_version, payload_type) "
       "VALUES ('%q', '%q', '%q', '%q', '%q')",
       {kID, kFamily, kName, kVersion, kType}},
      {"INSERT INTO SuitePayloads (ProductID, PayloadID) VALUES ('%q', '%q')", {kID, kID}}}},
    {"data",
     3,
     {{"INSERT INTO PayloadData (PayloadID, domain, key, value) VALUES ('%q', 0, '%q', '%q')", {0, 1, 2}}}},
    {"icon",
     3,
     {{"INSERT INTO Branding (ProductID, resource_type, resource_data) VALUES ('%q', '%q', '%q')", {0, 1, 2}}}},
};

const RecordKind* kindNamed(const std::string& name) {
  for (const RecordKind& kind : kRecordKinds)
    if (name == kind.name) return &kind;
  return nullptr;
}

bool parseLine(const std::string& line, Record& record, std::string& error) {
  std::istringstream in(line);
  in >> record.kind;
  const RecordKind* kind = kindNamed(record.kind);
  if (!kind) {
    error = "unknown record \"" + record.kind + "\"";
    return false;
  }
  record.fields.assign(kind->fields, std::string());
  for (size_t i = 0; i + 1 < kind->fields; ++i) in >> record.fields[i];
  std::getline(in >> std::ws, record.fields.back());
  if (record.fields.back().empty()) {
    error = "a " + record.kind + " record takes " + std::to_string(kind->fields) + " fields";
    return false;
  }
  return true;
}

bool readSeed(const std::string& path, std::vector<Record>& records) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "zevseed: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line, error;
  for (int number = 1; std::getline(in, line); ++number) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    Record record;
    if (!parseLine(line.substr(start), record, error)) {
      std::fprintf(stderr, "zevseed: %s:%d: %s\n", path.c_str(), number, error.c_str());
      return false;
    }
    records.push_back(record);
  }
  return true;
}

bool failed(const char* step, veskiResult result) {
  if (result == kVeskOK) return false;
  std::fprintf(stderr, "zevseed: %s answered %d\n", step, static_cast<int>(result));
  return true;
}

veskiResult writeRecord(VeskiDataStore& medium, const Record& record) {
  for (const Statement& statement : kindNamed(record.kind)->statements) {
    // A format reads as many arguments as it names: the rest are ignored.
    const char* a[kPayloadFields] = {"", "", "", "", ""};
    for (size_t i = 0; i < statement.fields.size(); ++i) a[i] = record.fields[statement.fields[i]].c_str();
    veskiResult r = medium.queryNR(statement.text, a[0], a[1], a[2], a[3], a[4]);
    if (r != kVeskOK) return r;
  }
  return kVeskOK;
}

// A medium's file is made by its producer: the store opens it without its
// schema, which is loaded here version by version. Payloads are written
// first, as the payload data and branding rows refer to them.
bool writeMedium(const std::string& folder, const std::vector<Record>& records) {
  VeskiDataStore medium(folder, kMediaFileName, gMdbSchemas, false, true, kSchemaTypeMedia, false,
                        kVeskOpenReadWriteCreate);
  if (failed("opening the medium's database", medium.status)) return false;
  for (int version = 1; gMdbSchemas[version - 1]; ++version)
    if (failed("loading the medium's schema", medium.loadSchema(version))) return false;
  for (const RecordKind& kind : kRecordKinds) {
    for (const Record& record : records) {
      if (record.kind != kind.name) continue;
      if (failed(("writing the " + record.kind + " record of " + record.fields[0]).c_str(),
                 writeRecord(medium, record)))
        return false;
    }
  }
  return !failed("committing the medium's database", medium.commit());
}

bool recordInstalled(const std::vector<Record>& records) {
  VeskiSession* pdb = nullptr;
  if (failed("pdbOpenSession", pdbOpenSession(&pdb, kVeskOpenReadWriteCreate))) return false;
  bool ok = true;
  for (const Record& record : records) {
    if (!ok || record.kind != kPayloadKind) continue;
    const std::vector<std::string>& f = record.fields;
    ok = !failed("pdbAddPayload", pdbAddPayload(pdb, f[kID].c_str(), f[kFamily].c_str(), f[kName].c_str(),
                                                f[kVersion].c_str(), kNoSignature, nullptr, nullptr)) &&
         !failed("pdbSetInstallState", pdbSetInstallState(pdb, f[kID].c_str(), kPdbInstalled));
  }
  if (!ok) pdbSessionRollback(pdb);
  // The close commits.
  return !failed("pdbCloseSession", pdbCloseSession(pdb)) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zevseed SEED_FILE MEDIUM_FOLDER\n", stderr);
    return kExitUsage;
  }
  std::vector<Record> records;
  if (!readSeed(argv[1], records)) return kExitFailed;
  if (!writeMedium(argv[2], records)) return kExitFailed;
  if (failed("UpdateLocalMediaDB", UpdateLocalMediaDB(argv[2], nullptr))) return kExitFailed;
  return recordInstalled(records) ? kExitSeeded : kExitFailed;
}
