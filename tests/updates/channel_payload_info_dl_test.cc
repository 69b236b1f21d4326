// zev_getPayloadInfoForChannels through the library as a host loads it,
// against a local media database and payload database made for each test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libgen.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "applet/applet.h"
#include "databases/databases.h"
#include "tests/applet/child_process.h"
#include "tests/support/applet_texts.h"
#include "tests/support/db_test_util.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::kInternalError;
using testing_support::kInvalidArguments;
using testing_support::occurrences;
using testing_support::SessionClock;
using testing_support::SessionLogLevel;
using testing_support::UpdateSession;

const char* const kIconTypes[] = {"ProductIcon", "ProductIcon24", "ProductIcon16", "ProductIcon48",
                                  "ProductIcon64"};

std::string base64(const std::string& bytes) {
  std::string out;
  VRK::Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

// What each icon file of a payload must hold.
std::string iconBytes(const std::string& payload, const std::string& type) {
  return payload + "/" + type + std::string("\0\xff", 2);
}

size_t filesIn(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// Resident bytes of this process.
size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The texts of the elements of that name in an answer, in order (read as
// text: parsers of the test's own would keep their documents until the
// session ends).
std::vector<std::string> elementTexts(const std::string& answer, const std::string& name) {
  std::vector<std::string> texts;
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  for (size_t at = answer.find(open); at != std::string::npos; at = answer.find(open, at)) {
    at += open.size();
    const size_t end = answer.find(close, at);
    if (end == std::string::npos) break;
    texts.push_back(answer.substr(at, end - at));
  }
  return texts;
}

std::string channels(const std::vector<std::string>& ids) {
  std::string xml = "<channels>";
  for (const std::string& id : ids) xml += "<channelID>" + id + "</channelID>";
  return xml + "</channels>";
}

class ChannelPayloadInfo : public UpdateSession {
 protected:
  // The lines of a channel left out are debug lines; answers are read with
  // an XMLParser, in a pool of the test's own.
  ChannelPayloadInfo() : UpdateSession({SessionClock::kSystem, SessionLogLevel::kDebug, true}) {}
  void TearDown() override {
    UpdateSession::TearDown();
    // endApplet removes the temporary folder; a failed test must not leave it.
    for (const std::string& folder : tempFolders_) testing_support::removeTree(folder);
  }

  std::string mediaPath() const { return sandbox_.appSupport() + "/Tavrin/vesk/Media_db.db"; }

  // A local media database holds every schema version, as one that a
  // medium was merged into.
  void makeMediaDatabase() {
    testing_support::makeFolders(sandbox_.appSupport() + "/Tavrin/vesk");
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
      ASSERT_EQ(dbtest::execAll(mediaPath(), version), "");
  }

  // A payload of the medium on a channel; info null for no ChannelInfo row.
  void addMediaPayload(const std::string& id, const std::string& channel, const char* info,
                       const std::vector<std::string>& icons) {
    std::vector<std::pair<std::string, std::string>> typed;
    for (const std::string& type : icons) typed.emplace_back(type, iconBytes(id, type));
    addMediaPayloadWithIcons(id, channel, info, typed);
  }

  // The same with the bytes of each icon given: (resource type, bytes).
  void addMediaPayloadWithIcons(const std::string& id, const std::string& channel, const char* info,
                                const std::vector<std::pair<std::string, std::string>>& icons) {
    std::string sql = "INSERT INTO Payloads VALUES ('" + id + "', 'fam', 'name', '1.0', 'core');" +
                      "INSERT INTO PayloadData VALUES ('" + id + "', '0', 'ChannelID', '" + channel +
                      "');";
    if (info) sql += "INSERT INTO PayloadData VALUES ('" + id + "', '0', 'ChannelInfo', '" + info + "');";
    for (const auto& [type, bytes] : icons)
      sql += "INSERT INTO Branding VALUES ('" + id + "', '" + type + "', '" + base64(bytes) + "');";
    ASSERT_EQ(dbtest::exec(mediaPath(), sql), "") << id;
  }

  void recordPayloads(const std::vector<std::string>& installed,
                      const std::vector<std::string>& notInstalled) {
    VeskiSession* session = nullptr;
    ASSERT_EQ(pdbOpenSession(&session, kVeskOpenReadWriteCreate), kVeskOK);
    for (const auto* ids : {&installed, &notInstalled}) {
      for (const std::string& id : *ids) {
        ASSERT_EQ(pdbAddPayload(session, id.c_str(), "fam", "name", "1.0", "sig", nullptr, nullptr),
                  kVeskOK);
        if (ids == &installed) {
          ASSERT_EQ(pdbSetInstallState(session, id.c_str(), kPdbInstalled), kVeskOK);
        }
      }
    }
    ASSERT_EQ(pdbCloseSession(session), kVeskOK);
  }

  std::string ask(const std::vector<std::string>& ids) {
    return call("zev_getPayloadInfoForChannels", channels(ids));
  }

  // The answer's channel IDs, and the text of one element of a channel.
  static std::vector<std::string> answeredChannels(XMLParser& answer) {
    std::vector<std::string> ids;
    answer.stringValueListForXQuery("//result/channels/channel/channelID", ids, nullptr);
    return ids;
  }
  std::string valueOf(XMLParser& answer, const std::string& channel, const std::string& element) {
    std::string value;
    if (!answer.stringValueForXQuery("//channel[channelID='" + channel + "']/" + element, value))
      return "<none>";
    if (element.compare(0, 15, "channelIconPath") == 0) {
      std::string copy = value;
      tempFolders_.push_back(dirname(&copy[0]));
    }
    return value;
  }

  std::vector<std::string> tempFolders_;
};

TEST_F(ChannelPayloadInfo, AnswersInstalledChannelsWithTheirIconFiles) {
  makeMediaDatabase();
  // mixed: A gives two icons, B all five; B's information wins, A keeps its
  // two files. first: C gives all five, so D is never read.
  const std::vector<std::string> all(std::begin(kIconTypes), std::end(kIconTypes));
  addMediaPayload("A", "mixed", "<Channel><name>from A</name></Channel>", {"ProductIcon", "ProductIcon48"});
  addMediaPayload("B", "mixed", "<Channel><name>from B</name></Channel>", all);
  addMediaPayload("C", "first", "<Channel><name>from C</name></Channel>", all);
  addMediaPayload("D", "first", "<Channel><name>from D</name></Channel>", all);
  addMediaPayload("E", "absent", "<Channel><name>from E</name></Channel>", all);
  addMediaPayload("F", "bare", "<Other/>", {"ProductIcon16"});
  addMediaPayload("G", "silent", nullptr, all);
  // kept: H's information stays when I's cannot be read, and I, unread,
  // writes no icon.
  addMediaPayload("H", "kept", "<Channel><name>from H</name></Channel>", {"ProductIcon"});
  addMediaPayload("I", "kept", nullptr, all);
  recordPayloads({"A", "B", "C", "D", "F", "G", "H", "I"}, {"E"});
  start();

  std::string text = ask({"mixed", "absent", "unknown", "first", "bare", "silent", "kept"});
  XMLParser answer;
  ASSERT_TRUE(answer.initWithXMLString(text)) << text;
  EXPECT_EQ(answeredChannels(answer),
            (std::vector<std::string>{"mixed", "first", "bare", "kept"}))
      << text;
  EXPECT_EQ(valueOf(answer, "mixed", "Channel/name"), "from B");
  EXPECT_EQ(valueOf(answer, "first", "Channel/name"), "from C");
  EXPECT_EQ(valueOf(answer, "bare", "Channel"), "<none>") << text;
  EXPECT_EQ(valueOf(answer, "kept", "Channel/name"), "from H") << text;

  const struct {
    const char* channel;
    const char* element;
    const char* payload;  // whose icon the file holds; null: no element
    const char* type;
  } icons[] = {
      {"mixed", "channelIconPath", "A", "ProductIcon"},
      {"mixed", "channelIconPath24", "B", "ProductIcon24"},
      {"mixed", "channelIconPath16", "B", "ProductIcon16"},
      {"mixed", "channelIconPath48", "A", "ProductIcon48"},
      {"mixed", "channelIconPath64", "B", "ProductIcon64"},
      {"first", "channelIconPath", "C", "ProductIcon"},
      {"first", "channelIconPath64", "C", "ProductIcon64"},
      {"bare", "channelIconPath16", "F", "ProductIcon16"},
      {"bare", "channelIconPath", nullptr, nullptr},
      {"kept", "channelIconPath", "H", "ProductIcon"},
      {"kept", "channelIconPath24", nullptr, nullptr},
  };
  std::string folder;
  for (const auto& row : icons) {
    const std::string name = std::string(row.channel) + " " + row.element;
    std::string path = valueOf(answer, row.channel, row.element);
    if (!row.payload) {
      EXPECT_EQ(path, "<none>") << name;
      continue;
    }
    EXPECT_EQ(testing_support::readFile(path), iconBytes(row.payload, row.type)) << name;
    std::string copy = path;
    std::string parent = dirname(&copy[0]);
    EXPECT_EQ(parent.compare(0, 5, "/tmp/"), 0) << name << ": " << path;
    if (folder.empty()) folder = parent;
    EXPECT_EQ(parent, folder) << name;
  }
  // E and G each cost their debug lines.
  std::string lines = log();
  EXPECT_EQ(occurrences(lines, "\"E\" for channel \"absent\" is not installed."), 1) << lines;
  EXPECT_EQ(occurrences(lines, "No installed channel found for channel: absent"), 1);
  EXPECT_EQ(occurrences(lines, "mdbGetPayloadID for channel \"unknown\" returned 8."), 1);
  EXPECT_EQ(occurrences(lines, "mdbGetPayloadData for channel \"silent\" returned 8."), 1);
  EXPECT_EQ(occurrences(lines, "No installed channel found for channel: silent"), 1);
  EXPECT_EQ(occurrences(lines, "mdbGetPayloadData for channel \"kept\" returned 8."), 1);
  // One file per icon answered: none for D, nor for G and I without
  // information.
  EXPECT_EQ(filesIn(folder), 12u);

  // The icon files live as long as the temporary folder.
  call("endApplet");
  EXPECT_FALSE(testing_support::pathExists(folder));
}

TEST_F(ChannelPayloadInfo, AnIconAskedAgainIsAnsweredWithItsFileAndLeavesTheMediaFileFree) {
  makeMediaDatabase();
  const std::vector<std::string> types = {"ProductIcon", "ProductIcon24", "ProductIcon16"};
  addMediaPayload("A", "ch", "<Channel><name>from A</name></Channel>", types);
  recordPayloads({"A"}, {});
  start();
  XMLParser first, second;
  ASSERT_TRUE(first.initWithXMLString(ask({"ch"})));
  ASSERT_TRUE(second.initWithXMLString(ask({"ch"})));
  const mode_t umaskNow = umask(0);
  umask(umaskNow);
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string element = i == 0 ? "channelIconPath" : "channelIconPath" + types[i].substr(11);
    const std::string a = valueOf(first, "ch", element), b = valueOf(second, "ch", element);
    // The file written for the same bytes, still as written.
    EXPECT_EQ(a, b) << element;
    for (const std::string& path : {a, b}) {
      EXPECT_EQ(testing_support::readFile(path), iconBytes("A", types[i])) << element;
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~umaskNow) << path;
    }
  }
  // The media rows were read under a lock that is gone: a writer gets in
  // at once.
  EXPECT_EQ(dbtest::exec(mediaPath(), "BEGIN EXCLUSIVE; COMMIT;"), "");
}

TEST_F(ChannelPayloadInfo, AnIconFileRemovedReplacedOrChangedIsNeverAnsweredAgain) {
  makeMediaDatabase();
  addMediaPayload("A", "ch", "<Channel><name>from A</name></Channel>", {"ProductIcon"});
  recordPayloads({"A"}, {});
  start();
  const std::string bytes = iconBytes("A", "ProductIcon");
  auto iconPath = [&] {
    XMLParser answer;
    EXPECT_TRUE(answer.initWithXMLString(ask({"ch"})));
    return valueOf(answer, "ch", "channelIconPath");
  };
  const std::string elsewhere = sandbox_.root() + "/elsewhere";
  ASSERT_TRUE(testing_support::writeFile(elsewhere, bytes));
  const struct {
    const char* name;
    bool (*tamper)(const std::string& path, const std::string& elsewhere);
  } rows[] = {
      {"removed", [](const std::string& path, const std::string&) { return unlink(path.c_str()) == 0; }},
      {"replaced by a copy",
       [](const std::string& path, const std::string&) {
         const std::string copy = path + ".copy";
         return testing_support::writeFile(copy, testing_support::readFile(path)) &&
                rename(copy.c_str(), path.c_str()) == 0;
       }},
      {"changed in place",
       [](const std::string& path, const std::string&) {
         const int fd = open(path.c_str(), O_WRONLY);
         const bool changed = fd >= 0 && pwrite(fd, "X", 1, 0) == 1;
         if (fd >= 0) close(fd);
         return changed;
       }},
      {"a link to the same bytes",
       [](const std::string& path, const std::string& target) {
         return unlink(path.c_str()) == 0 && symlink(target.c_str(), path.c_str()) == 0;
       }},
      {"a pipe",
       [](const std::string& path, const std::string&) {
         return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0666) == 0;
       }},
  };
  std::string current = iconPath();
  for (const auto& row : rows) {
    ASSERT_TRUE(row.tamper(current, elsewhere)) << row.name;
    const std::string next = iconPath();
    EXPECT_NE(next, current) << row.name;
    EXPECT_EQ(testing_support::readFile(next), bytes) << row.name;
    // The new file is the one answered from now on.
    EXPECT_EQ(iconPath(), next) << row.name;
    current = next;
  }
}

TEST_F(ChannelPayloadInfo, AnIconFileThatCannotBeWrittenWholeIsLeftOutAndRemoved) {
  makeMediaDatabase();
  addMediaPayload("A", "ch", "<Channel><name>from A</name></Channel>", {"ProductIcon", "ProductIcon24"});
  recordPayloads({"A"}, {});
  // A session of the child's own, whose disk "fills up" within every icon
  // file once the first answer has named the folder.
  const int code = testing_support::runInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    start();
    XMLParser before, after;
    bool ok = before.initWithXMLString(ask({"ch"}));
    std::string folder = valueOf(before, "ch", "channelIconPath");
    folder = dirname(&folder[0]);
    // Copies in place of the files written: not the applet's files any more,
    // so new ones must be written.
    for (const char* element : {"channelIconPath", "channelIconPath24"}) {
      const std::string path = valueOf(before, "ch", element);
      ok = ok && testing_support::writeFile(path + ".copy", testing_support::readFile(path)) &&
           rename((path + ".copy").c_str(), path.c_str()) == 0;
    }
    struct rlimit limit = {4, 4};
    ok = ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    ok = ok && after.initWithXMLString(ask({"ch"}));
    ok = ok && valueOf(after, "ch", "Channel/name") == "from A" &&
         valueOf(after, "ch", "channelIconPath") == "<none>" &&
         valueOf(after, "ch", "channelIconPath24") == "<none>";
    ok = ok && filesIn(folder) == 2;
    call("endApplet");
    return ok && !testing_support::pathExists(folder);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ChannelPayloadInfo, ALongSessionKeepsItsMemoryAndIconFilesFlat) {
  // Two channels with three icons of 30,000 bytes each, as real icons are;
  // their 16-pixel icons are the same bytes, so five distinct icons.
  constexpr size_t kIconSize = 30000;
  constexpr int kCalls = 3000, kSettled = 2000;
  constexpr size_t kBudgetPerCall = 2048;
  std::mt19937 random(21);
  auto noise = [&] {
    std::string bytes(kIconSize, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  const std::string shared = noise();
  const std::vector<std::string> ids = {"core", "help"};
  std::vector<std::vector<std::string>> expected;  // per channel, in answer order
  makeMediaDatabase();
  for (const std::string& id : ids) {
    expected.push_back({noise(), noise(), shared});
    const std::vector<std::string>& bytes = expected.back();
    addMediaPayloadWithIcons("P-" + id, id, ("<Channel><name>" + id + "</name></Channel>").c_str(),
                             {{"ProductIcon", bytes[0]}, {"ProductIcon24", bytes[1]}, {"ProductIcon16", bytes[2]}});
  }
  recordPayloads({"P-core", "P-help"}, {});
  start();

  const char* const elements[] = {"channelIconPath", "channelIconPath24", "channelIconPath16"};
  size_t residentSettled = 0;
  std::string folder;
  for (int call = 1; call <= kCalls; ++call) {
    const std::string text = ask(ids);
    const std::vector<std::string> channelTexts = elementTexts(text, "channel");
    ASSERT_EQ(channelTexts.size(), ids.size()) << "call " << call << ": " << text;
    for (size_t c = 0; c < ids.size(); ++c) {
      for (size_t i = 0; i < std::size(elements); ++i) {
        const std::vector<std::string> paths = elementTexts(channelTexts[c], elements[i]);
        ASSERT_EQ(paths.size(), 1u) << "call " << call << ": " << text;
        ASSERT_EQ(testing_support::readFile(paths[0]), expected[c][i])
            << "call " << call << ", " << ids[c] << " " << elements[i] << ": " << paths[0];
        if (folder.empty()) {
          std::string copy = paths[0];
          folder = dirname(&copy[0]);
          tempFolders_.push_back(folder);
        }
      }
    }
    if (call == kSettled) residentSettled = residentBytes();
  }
  const size_t residentLast = residentBytes();
  const size_t growth = residentLast > residentSettled ? residentLast - residentSettled : 0;
  EXPECT_LT(growth, kBudgetPerCall * (kCalls - kSettled))
      << "resident " << residentSettled << " bytes after call " << kSettled << ", " << residentLast
      << " after call " << kCalls;
  EXPECT_LE(filesIn(folder), 5u);
}

TEST_F(ChannelPayloadInfo, WholeRequestFailures) {
  const struct {
    const char* name;
    bool mediaDatabase;
    int payloadDatabase;  // 0 none, 1 nothing installed, 2 one installed
    std::string xmlData;
    std::string expected;  // "" for an answer without channels
  } rows[] = {
      {"no media database", false, 2, channels({"ch"}), kInternalError},
      {"no payload database", true, 0, channels({"ch"}), kInternalError},
      {"no payload database, no channel", true, 0, "<channels/>", kInternalError},
      {"unreadable arguments", true, 2, "not xml", kInvalidArguments},
      {"nothing installed", true, 1, channels({"ch"}), ""},
      {"no channel asked", true, 2, "<zevArgs/>", ""},
  };
  for (const auto& row : rows) {
    testing_support::removeTree(sandbox_.appSupport() + "/Tavrin");
    if (row.mediaDatabase) {
      makeMediaDatabase();
      addMediaPayload("P", "ch", "<Channel/>", {});
    }
    if (row.payloadDatabase == 1) recordPayloads({}, {"P"});
    if (row.payloadDatabase == 2) recordPayloads({"P"}, {});
    start();
    std::string text = call("zev_getPayloadInfoForChannels", row.xmlData);
    if (row.expected.empty()) {
      XMLParser answer;
      ASSERT_TRUE(answer.initWithXMLString(text)) << row.name << ": " << text;
      EXPECT_NE(answer.getNodeForXQuery("/result/channels"), nullptr) << row.name << ": " << text;
      EXPECT_EQ(answer.getNodeForXQuery("//channel"), nullptr) << row.name << ": " << text;
    } else {
      EXPECT_EQ(text, row.expected) << row.name;
    }
    call("endApplet");
    applet_->finalize();
  }
}

}  // namespace
