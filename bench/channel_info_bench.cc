// zev_getPayloadInfoForChannels as the main session asks it: the library
// loaded as a host loads it, its databases seeded by zevseed from the main
// session's seed file, and one command for the session's two channels per
// call. Beside it the floor: the same command parsed with libxml2, the same
// answer built and serialised with libxml2, and the same icon files: each
// distinct icon written once with open, write and close, then opened,
// checked and compared on later calls, as the method does. The icon files
// of both sides are removed between rounds, untimed.
//
// Then the database work that each call must do and that the floor leaves
// out, each part beside the same work done with SQLite alone: the payload
// database session the method opens, lists and closes (the same SELECT on a
// connection opened and closed for it), and the media rows read through the
// exported media functions on a session of their own (the same fourteen
// statements, formatted, compiled, stepped and finalized on a connection
// kept open). Last, the whole call against the floor with both of those
// added, the media statements under one read transaction as the method
// reads them.
//
// Everything lives under a temporary root that is removed at the end.
#include <fcntl.h>
#include <ftw.h>
#include <libgen.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <sqlite3.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/hosted_applet.h"
#include "databases/databases.h"

namespace {

// The main session's two channels (host/sessions/update.session).
const char kChannels[] =
    "<channels><channelID>TavrinCore-9.0</channelID><channelID>TavrinHelp-9.0</channelID></channels>";

// What the seed file gives each channel: its information and its three
// icons (the decoded sizes are read from the path's first answer).
struct SeededChannel {
  const char* id;
  const char* info;
};
const SeededChannel kSeeded[] = {
    {"TavrinCore-9.0",
     "<Channel id=\"TavrinCore-9.0\"><Name>Core Components</Name><Version>9.0.0</Version></Channel>"},
    {"TavrinHelp-9.0",
     "<Channel id=\"TavrinHelp-9.0\"><Name>Help Viewer</Name><Version>9.0.0</Version></Channel>"},
};
const char* const kIconElements[] = {"channelIconPath", "channelIconPath24", "channelIconPath16"};
constexpr size_t kChannelCount = sizeof kSeeded / sizeof kSeeded[0];
constexpr size_t kIconsPerChannel = sizeof kIconElements / sizeof kIconElements[0];

bench::HostedApplet gApplet;
std::string gFloorFolder;
std::string gAppletTempFolder;
std::string gCommand;
std::string gPathAnswer;
// The icon files' contents, per channel and icon, as the path wrote them.
std::vector<std::string> gIconBytes;

std::string readFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Removes the files of a folder, keeping the folder.
void emptyFolder(const std::string& folder) {
  if (folder.empty()) return;
  nftw(folder.c_str(), [](const char* path, const struct stat*, int type, struct FTW* at) {
         return type == FTW_F && at->level > 0 ? ::remove(path) : 0;
       },
       16, FTW_DEPTH | FTW_PHYS);
}

// The icon paths of an answer, in answer order.
std::vector<std::string> iconPaths(const std::string& answer) {
  std::vector<std::string> paths;
  for (size_t at = answer.find("IconPath"); at != std::string::npos; at = answer.find("IconPath", at)) {
    size_t open = answer.find('>', at);
    size_t close = answer.find('<', open);
    if (answer[open - 1] != '/') paths.push_back(answer.substr(open + 1, close - open - 1));
    at = answer.find('>', close);
  }
  return paths;
}

bool fail(const char* what) {
  std::fprintf(stderr, "channel_info_bench: %s\n", what);
  return false;
}

// Lays out the root, seeds it as the main job does and starts the applet.
bool setUp() {
  if (!gApplet.load()) return false;
  const std::string& root = gApplet.root();
  mkdir((root + "/medium").c_str(), 0755);
  std::string source = __FILE__;
  source = source.substr(0, source.rfind("/bench/"));
  const std::string seed = std::string(ZEV_BENCH_BINARY_DIR) + "/host/zevseed " + source +
                           "/host/sessions/update.seed " + root + "/medium >/dev/null";
  if (std::system(seed.c_str()) != 0) return fail("zevseed could not seed the databases");

  gApplet.initialize("2024.1");
  gApplet.call("startApplet");

  gCommand = bench::HostedApplet::command("zev_getPayloadInfoForChannels", kChannels);
  gPathAnswer = gApplet.call("zev_getPayloadInfoForChannels", kChannels);
  const std::vector<std::string> paths = iconPaths(gPathAnswer);
  if (paths.size() != kChannelCount * kIconsPerChannel) {
    std::fprintf(stderr, "answer: %s\n", gPathAnswer.c_str());
    return fail("the answer does not hold the two channels' six icons");
  }
  for (const std::string& path : paths) gIconBytes.push_back(readFile(path));
  std::string folder = paths[0];
  gAppletTempFolder = dirname(&folder[0]);
  // The floor's folder path is as long as the applet's, so are its answers.
  if (gAppletTempFolder.size() <= root.size() + 1) return fail("unexpected temporary folder");
  gFloorFolder = root + "/" + std::string(gAppletTempFolder.size() - root.size() - 1, 'f');
  return mkdir(gFloorFolder.c_str(), 0755) == 0 || fail("no floor folder");
}

void path() {
  gApplet.release(gApplet.process(gCommand.c_str()));
}

// Names of the floor's files: as long as a UUID text, new for every file.
std::string floorFileName() {
  static unsigned long counter = 0;
  char name[40];
  std::snprintf(name, sizeof name, "%036lu", ++counter);
  return gFloorFolder + "/" + name;
}

// Whether the file at path is a regular file of exactly these bytes, read
// without following a link.
bool holdsBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string read(bytes.size() + 1, '\0');
  const bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    static_cast<size_t>(st.st_size) == bytes.size() &&
                    pread(fd, &read[0], read.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                    std::memcmp(read.data(), bytes.data(), bytes.size()) == 0;
  close(fd);
  return same;
}

// The floor's icon file for these bytes: the one written for them before
// while it still holds them, as the method answers, else a new one.
std::string floorIconFile(const std::string& bytes) {
  static std::map<std::string, std::string> written;
  auto known = written.find(bytes);
  if (known != written.end() && holdsBytes(known->second, bytes)) return known->second;
  const std::string file = floorFileName();
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (write(fd, bytes.data(), bytes.size()) < 0) std::perror("floor write");
    close(fd);
  }
  written[bytes] = file;
  return file;
}

xmlDocPtr parse(const std::string& text) {
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
}

std::string floorAnswer() {
  std::string text;
  xmlDocPtr request = parse(gCommand);
  xmlXPathContextPtr context = xmlXPathNewContext(request);
  xmlXPathObjectPtr ids = xmlXPathEvalExpression(BAD_CAST "//channels/channelID", context);

  xmlDocPtr answer = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr root = xmlNewDocNode(answer, nullptr, BAD_CAST "result", nullptr);
  xmlDocSetRootElement(answer, root);
  xmlNodePtr channels = xmlNewChild(root, nullptr, BAD_CAST "channels", nullptr);
  const int count = ids && ids->nodesetval ? ids->nodesetval->nodeNr : 0;
  for (int i = 0; i < count && static_cast<size_t>(i) < kChannelCount; ++i) {
    xmlChar* id = xmlNodeGetContent(ids->nodesetval->nodeTab[i]);
    xmlNodePtr channel = xmlNewChild(channels, nullptr, BAD_CAST "channel", nullptr);
    xmlNewTextChild(channel, nullptr, BAD_CAST "channelID", id);
    xmlFree(id);
    xmlDocPtr info = parse(std::string("<result>") + kSeeded[i].info + "</result>");
    xmlNodePtr node = xmlDocGetRootElement(info)->children;
    xmlUnlinkNode(node);
    xmlAddChild(channel, xmlDocCopyNode(node, answer, 1));
    xmlFreeNode(node);
    xmlFreeDoc(info);
    for (size_t icon = 0; icon < kIconsPerChannel; ++icon) {
      const std::string& bytes = gIconBytes[i * kIconsPerChannel + icon];
      const std::string file = floorIconFile(bytes);
      xmlNewTextChild(channel, nullptr, BAD_CAST kIconElements[icon], BAD_CAST file.c_str());
    }
  }
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(answer, &memory, &size, "UTF-8", 1);
  text.assign(reinterpret_cast<const char*>(memory), size);
  xmlFree(memory);
  xmlFreeDoc(answer);
  xmlXPathFreeObject(ids);
  xmlXPathFreeContext(context);
  xmlFreeDoc(request);
  return text;
}

void floor() {
  const std::string text = floorAnswer();
  char* answer = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(answer, text.c_str(), text.size() + 1);
  std::free(answer);
}

// The installed payloads as the method reads them.
void payloadSession() {
  VeskiSession* session = nullptr;
  if (pdbOpenSessionNoCreate(&session, kVeskOpenReadWriteCreate) != kVeskOK) return;
  const char** list = nullptr;
  pdbGetPayloads(session, kPdbInstalled, &list);
  pdbCloseSession(session);
}

void payloadSelect() {
  static const std::string path = gApplet.root() + "/appsupport/Tavrin/vesk/pdb.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT DISTINCT PayloadID FROM payloads WHERE installState = 2 ORDER BY installTime",
                       -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

// The media reads of one call as SQLite alone does them: the statements of
// the media readers with the same texts, on a connection of its own.
sqlite3* gMedia = nullptr;
std::vector<std::string> gPayloadIDs;  // per channel, as seeded
const char* const kResourceTypes[] = {"ProductIcon", "ProductIcon24", "ProductIcon16", "ProductIcon48",
                                      "ProductIcon64"};

void step(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* sql = sqlite3_vmprintf(format, arguments);
  va_end(arguments);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(gMedia, sql, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) sqlite3_column_text(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_free(sql);
}

// The method reads under one read transaction; a host's reads through the
// exported functions take the file's lock statement by statement, and so do
// the statements they are compared with.
void mediaStatements(bool oneTransaction) {
  if (oneTransaction) step("BEGIN");
  for (size_t i = 0; i < kChannelCount; ++i) {
    step("SELECT PayloadID FROM PayloadData WHERE  domain = %d AND key = '%q' AND value = '%q'", 0, "ChannelID",
         kSeeded[i].id);
    const char* id = gPayloadIDs[i].c_str();
    step("SELECT value FROM PayloadData WHERE PayloadID = '%q' AND domain = %d AND key = '%q'", id, 0,
         "ChannelInfo");
    for (const char* type : kResourceTypes)
      step("SELECT resource_data FROM Branding WHERE ProductID = '%q' AND resource_type= '%q' ", id, type);
  }
  if (oneTransaction) step("COMMIT");
}

// The same reads through the exported functions on a media session.
VeskiSession* gMediaSession = nullptr;

void mediaReads() {
  for (size_t i = 0; i < kChannelCount; ++i) {
    const char** ids = nullptr;
    mdbGetPayloadIDList(gMediaSession, 0, "ChannelID", kSeeded[i].id, &ids);
    const char* value = nullptr;
    mdbGetPayloadData(gMediaSession, gPayloadIDs[i].c_str(), 0, "ChannelInfo", &value);
    for (const char* type : kResourceTypes) mdbGetBrandingData(gMediaSession, gPayloadIDs[i].c_str(), type, &value);
  }
}

bool openMedia() {
  const std::string folder = gApplet.root() + "/appsupport/Tavrin/vesk";
  if (sqlite3_open_v2((folder + "/Media_db.db").c_str(), &gMedia, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return fail("no media database");
  if (mdbOpenSessionWithPath(&gMediaSession, folder.c_str(), false) != kVeskOK) return fail("no media session");
  for (const SeededChannel& channel : kSeeded) {
    const char** ids = nullptr;
    if (mdbGetPayloadIDList(gMediaSession, 0, "ChannelID", channel.id, &ids) != kVeskOK || !ids[0])
      return fail("a channel without payloads");
    gPayloadIDs.push_back(ids[0]);
  }
  return true;
}

}  // namespace

int main() {
  if (!setUp()) {
    gApplet.finish();
    return 1;
  }
  // The floor must answer as much text as the path: same shape, paths of
  // the same length.
  const std::string floorText = floorAnswer();
  emptyFolder(gFloorFolder);
  if (floorText.size() != gPathAnswer.size())
    std::fprintf(stderr, "warning: floor answers %zu bytes, the applet %zu\n%s\n%s\n", floorText.size(),
                 gPathAnswer.size(), floorText.c_str(), gPathAnswer.c_str());

  bench::Options options;
  // Short rounds, many of them: the minimum then finds both sides in the
  // machine's quiet moments, which come and go within seconds here.
  options.iterations = 100;
  options.rounds = 15;
  options.beforeRound = [] {
    emptyFolder(gAppletTempFolder);
    emptyFolder(gFloorFolder);
  };
  bench::compare("zev_getPayloadInfoForChannels, two channels", options, path, floor);

  bench::Options session;
  session.iterations = 1000;
  bench::compare("  of it: payload database session", session, payloadSession, payloadSelect);
  if (openMedia()) {
    bench::compare("  of it: media reads", session, mediaReads, [] { mediaStatements(false); });
    // The target is set here: against the first floor alone, the database
    // work that every call must do (over half of the call) counts as the
    // applet's own.
    bench::Options whole = options;
    whole.target = 1.3;
    bench::compare("  the call against the floor and both of them", whole, path, [] {
      floor();
      payloadSelect();
      mediaStatements(true);
    });
  }
  if (gMediaSession) mdbCloseSession(gMediaSession);
  if (gMedia) sqlite3_close(gMedia);
  gApplet.finish();
  return bench::finish();
}
