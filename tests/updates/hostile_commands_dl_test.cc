// Hostile commands from a host: every method, with arguments it does not
// expect and with commands that are malformed as a whole, before
// startApplet, in a started session and after endApplet. Whatever comes in,
// the answer and every status message are XML, and the session's folder in
// /tmp goes with endApplet. The sanitizer build is the real check.
#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "databases/databases.h"
#include "platform/xml.h"
#include "tests/support/applet_texts.h"
#include "tests/support/db_test_util.h"
#include "tests/support/update_session.h"

namespace {

using testing_support::LoadedApplet;
using testing_support::UpdateSession;

// After each row of a method, what puts the session back.
enum class Restore { kNothing, kCancel, kCancelDownload, kSession };

// A method and the arguments it reads: the root element and its children,
// with '$' where a value goes. Methods that read none get a child anyway.
struct Method {
  // Goes into the message element of the command and, with the input's label, into the trace that
  // names a failing pair.
  const char* name;
  const char* root;
  // One value replaces all the '$' marks of a row, so startApplet, with three fields, gets the
  // same odd text in all three at once.
  const char* children;
  Restore restore;
};

constexpr char kAny[] = "<value>$</value>";

// For one input, sweep runs these rows from top to bottom on the same applet before it takes the
// next input. What a method leaves behind therefore reaches the rows after it unless its Restore
// value undoes it, so a new row that can start a polled operation or change the session needs a
// fitting one.
const Method kMethods[] = {
    {"startApplet", "zevArgs", "<locale>$</locale><manifestPath>$</manifestPath><mode>$</mode>",
     Restore::kSession},
    {"endApplet", "zevArgs", kAny, Restore::kSession},
    {"zev_checkForUpdates", "zevArgs", kAny, Restore::kCancel},
    {"zev_getAvailableUpdates", "zevArgs", kAny, Restore::kNothing},
    {"zev_getInstalledChannelsInfo", "zevArgs", kAny, Restore::kNothing},
    {"zev_getPayloadInfoForChannels", "channels",
     "<channelID>$</channelID><channelID>$</channelID>", Restore::kNothing},
    {"zev_downloadUpdates", "updates", "<refid>$</refid><refid>$</refid>",
     Restore::kCancelDownload},
    {"zev_installUpdates", "updates", "<refid>$</refid>", Restore::kCancel},
    {"zev_getPreferences", "zevArgs", kAny, Restore::kNothing},
    {"zev_setPreferences", "zevArgs",
     "<prefsXML><Preferences><value>$</value></Preferences></prefsXML>", Restore::kNothing},
    {"zev_resume", "zevArgs", kAny, Restore::kNothing},
    {"zev_cancel", "zevArgs", kAny, Restore::kNothing},
    {"zev_cancel_download", "zevArgs", kAny, Restore::kNothing},
    {"zev_pause", "zevArgs", kAny, Restore::kNothing},
    {"zev_setViewedUpdates", "zevArgs", "<isViewed>$</isViewed><refid>$</refid>",
     Restore::kNothing},
    {"zev_isSelfUpdateAvailable", "zevArgs", kAny, Restore::kNothing},
    {"zev_saveUpdaterState", "zevArgs", "<updaterStateXML><state>$</state></updaterStateXML>",
     Restore::kNothing},
    {"zev_getSavedUpdaterState", "zevArgs", kAny, Restore::kNothing},
    {"zev_isOptOutRequired", "zevArgs", kAny, Restore::kNothing},
    {"zev_setOptOption", "zevArgs", "<isOptOut>$</isOptOut>", Restore::kNothing},
    {"zev_getConflictInfoXML", "zevArgs", kAny, Restore::kNothing},
    {"zev_getFreeDiskSpace", "zevArgs", kAny, Restore::kNothing},
    {"zev_getProxyInfo", "zevArgs", kAny, Restore::kNothing},
    {"zev_setProxyInfo", "zevArgs",
     "<userName>$</userName><userPassword>$</userPassword><persist>$</persist>", Restore::kNothing},
    {"zev_send_cancel_analytics", "zevArgs", kAny, Restore::kNothing},
    {"zev_launchProcess", "Process",
     "<PathToProcess>$</PathToProcess><Arguments><Argument>$</Argument></Arguments>",
     Restore::kNothing},
};

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// 102400 characters, built on first use and kept until the process ends, so the returned reference
// stays valid for its callers.
const std::string& longText() {
  static const std::string text(100 * 1024, 'x');
  return text;
}

// Opening and closing tags balance, so depth is the one unusual thing about these values: 3000
// levels in one row, 240 in another.
std::string nested(size_t levels) { return repeated("<a>", levels) + repeated("</a>", levels); }

// The method's arguments with every '$' replaced by value.
std::string arguments(const Method& method, const std::string& value) {
  std::string children = method.children;
  // The search resumes behind the inserted text: with the mark at index 7 and the value "../", at
  // moves to 10. A '$' inside the value is therefore not replaced again, which would never end. An
  // empty value leaves at in place, where the character after the mark now stands.
  for (size_t at = children.find('$'); at != std::string::npos; at = children.find('$', at)) {
    children.replace(at, 1, value);
    at += value.size();
  }
  // The value went in as markup, without escaping, so references and unbalanced tags in it reach
  // the parser exactly as the input wrote them.
  return std::string("<") + method.root + ">" + children + "</" + method.root + ">";
}

// A command as the user interface sends it, with the message element(s) as
// markup; no xmlData element at all without xmlData.
std::string envelope(const std::string& messageMarkup, const std::optional<std::string>& xmlData,
                     const std::string& prologue = "") {
  // The prologue has to stand before the root element, the one place where XML allows a DOCTYPE. A
  // nullopt xmlData leaves the element out, while an empty string gives an element without
  // content; the first two inputs depend on that difference.
  return prologue + "<command>" + messageMarkup +
         "<sourceID>zevui</sourceID><targetID>ZEVApplet</targetID><targetType>native</targetType>"
         "<targetVersion>9.0</targetVersion><sourceVersion>2.1</sourceVersion>"
         "<isAsync>false</isAsync><enableLog>true</enableLog>" +
         (xmlData ? "<xmlData>" + *xmlData + "</xmlData>" : "") +
         "<windowID>w7</windowID></command>";
}

std::string named(const std::string& name) { return "<message>" + name + "</message>"; }

std::string withArguments(const Method& m, const std::string& value) {
  return envelope(named(m.name), arguments(m, value));
}

// Ten levels of ten references each: 10^9 copies when expanded.
std::string entityExplosion() {
  // Each of the nine later entities holds ten references to the one before: e1 expands to 30
  // bytes, e2 to 300 and e9 to about 3 GB, from a prologue of well under a kilobyte. The
  // declarations alone cost nothing; a command must refer to e9 to set it off.
  std::string dtd = "<!DOCTYPE command [<!ENTITY e0 \"lol\">";
  for (int level = 1; level <= 9; ++level)
    dtd += "<!ENTITY e" + std::to_string(level) + " \"" +
           repeated("&e" + std::to_string(level - 1) + ";", 10) + "\">";
  return dtd + "]>";
}

struct Input {
  const char* label;
  // A plain function pointer is enough because the lambdas capture nothing. An input can thus
  // depend on the method alone, and each command is built just before it is sent.
  std::string (*command)(const Method& m);
};

// The first rows keep the envelope intact and vary what is inside xmlData, apart from the entity
// rows that also touch the name. The later ones spoil the command as a whole. A new row needs no
// expected answer, since sweep asks of all of them just that the replies are XML.
const Input kInputs[] = {
    {"no xmlData", [](const Method& m) { return envelope(named(m.name), std::nullopt); }},
    {"empty xmlData", [](const Method& m) { return envelope(named(m.name), ""); }},
    {"raw <<<", [](const Method& m) { return envelope(named(m.name), "<<<"); }},
    {"raw &", [](const Method& m) { return envelope(named(m.name), "&"); }},
    {"lone root",
     [](const Method& m) { return envelope(named(m.name), "<" + std::string(m.root) + ">"); }},
    {"escaped not XML",
     [](const Method& m) { return envelope(named(m.name), "&lt;&lt;&lt;&amp;"); }},
    {"escaped lone root",
     [](const Method& m) {
       // The command itself is well-formed here. Its xmlData has a text value that is an opening
       // tag without an end, so an error can only come from parsing that text a second time.
       return envelope(named(m.name), "&lt;" + std::string(m.root) + "&gt;");
     }},
    {"root without children",
     [](const Method& m) { return envelope(named(m.name), "<" + std::string(m.root) + "/>"); }},
    {"empty children", [](const Method& m) { return withArguments(m, ""); }},
    {"100 kB text", [](const Method& m) { return withArguments(m, longText()); }},
    {"character references",
     [](const Method& m) { return withArguments(m, "&#60;&#x26;&#xFFFD;&#x10FFFF;"); }},
    {"undeclared entity", [](const Method& m) { return withArguments(m, "&e;"); }},
    {"internal entities",
     [](const Method& m) {
       // The method's name comes out of an entity too. A bare percent sign may not stand in an
       // entity value, hence the reference &#37;, which makes the value of v a quote, a percent
       // sign and "../" in one.
       return envelope(named("&m;"), arguments(m, "&v;"),
                       "<!DOCTYPE command [<!ENTITY m \"" + std::string(m.name) +
                           "\"><!ENTITY v \"'&#37;../\">]>");
     }},
    {"entity explosion in the arguments",
     [](const Method& m) {
       // The name stays readable, so the method can be found without expanding anything; the cost
       // comes with the arguments.
       return envelope(named(m.name), arguments(m, "&e9;"), entityExplosion());
     }},
    {"entity explosion in the name",
     [](const Method& m) {
       // Here the name cannot be read in full without dealing with the entity, so the question
       // arises before a method is chosen.
       return envelope(named(std::string(m.name) + "&e9;"), arguments(m, "x"), entityExplosion());
     }},
    {"external entity",
     [](const Method& m) {
       // The file /dev/zero has no end: a parser that loaded external entities would go on reading
       // instead of answering.
       return envelope(named(std::string(m.name) + "&x;"), arguments(m, "&x;"),
                       "<!DOCTYPE command [<!ENTITY x SYSTEM \"file:///dev/zero\">]>");
     }},
    {"3000 levels", [](const Method& m) { return withArguments(m, nested(3000)); }},
    {"240 levels", [](const Method& m) { return withArguments(m, nested(240)); }},
    {"wrong root",
     [](const Method& m) {
       // The expected element is still there, one level deeper than usual, so a lookup that
       // accepts any depth may find it while one that starts at the root does not.
       std::string text = arguments(m, "x");
       return envelope(named(m.name), "<zevArgz>" + text + "</zevArgz>");
     }},
    {"wrong children",
     [](const Method& m) {
       // XML names are case sensitive, so Refid is not the refid that the download and install
       // methods read.
       return envelope(named(m.name),
                       "<" + std::string(m.root) + "><Refid>x</Refid><bogus/></" + m.root + ">");
     }},
    {"-1", [](const Method& m) { return withArguments(m, "-1"); }},
    {"20 digits", [](const Method& m) { return withArguments(m, "99999999999999999999"); }},
    {"abc", [](const Method& m) { return withArguments(m, "abc"); }},
    {"quote", [](const Method& m) { return withArguments(m, "'"); }},
    {"percent", [](const Method& m) { return withArguments(m, "%"); }},
    {"format", [](const Method& m) { return withArguments(m, "%s%n%s%n%x"); }},
    {"parent folder", [](const Method& m) { return withArguments(m, "../"); }},
    {"two roots",
     [](const Method& m) { return envelope(named(m.name), arguments(m, "a") + "<b/>"); }},
    {"comment first",
     [](const Method& m) { return envelope(named(m.name), "<!--c-->" + arguments(m, "a")); }},
    {"CDATA",
     [](const Method& m) {
       // CDATA hands over the arguments as text without escaping, so xmlData has a text value but
       // no child elements.
       return envelope(named(m.name), "<![CDATA[" + arguments(m, "a") + "]]>");
     }},
    // Hostile whole commands.
    {"attributes instead of elements",
     [](const Method& m) {
       // The command has no message element at all, and the one xmlData element is empty; the
       // usual content sits in attributes.
       return "<command message=\"" + std::string(m.name) +
              "\" sourceID=\"zevui\" targetID=\"ZEVApplet\" isAsync=\"false\" "
              "xmlData=\"&lt;zevArgs/&gt;\"><xmlData/></command>";
     }},
    {"two messages",
     [](const Method& m) {
       // Which of the two names counts is left open: the sweep checks the form of the reply, not
       // which method ran.
       return envelope(named(m.name) + named("startApplet"), arguments(m, "x"));
     }},
    {"two xmlData",
     [](const Method& m) {
       // The inner closing and opening tags pair up with the ones envelope puts around its
       // argument, which gives two sibling xmlData elements.
       return envelope(named(m.name),
                       arguments(m, "x") + "</xmlData><xmlData>" + arguments(m, "'"));
     }},
    {"control character",
     [](const Method& m) {
       // XML 1.0 has no place for U+0001, so this command is not well-formed although its
       // structure is.
       return envelope(named(std::string(m.name) + "\x01"), arguments(m, "x"));
     }},
    {"escape sequence",
     [](const Method& m) {
       // The hexadecimal escape ends at the bracket, which leaves ESC followed by "[2J", the
       // sequence that clears a terminal when printed raw.
       return envelope(named(std::string(m.name) + "\x1b[2J"), arguments(m, "x"));
     }},
    {"control character reference",
     [](const Method& m) {
       // Writing the character as a reference does not help in XML 1.0: U+0007 is forbidden in
       // that form as well.
       return envelope(named(std::string(m.name) + "&#x7;"), arguments(m, "x"));
     }},
    {"white space around",
     [](const Method& m) {
       // Tab, carriage return and line feed are legal in XML, so the command parses and the name
       // arrives with white space around it.
       return envelope(named("\t" + std::string(m.name) + "\r\n"), arguments(m, "x"));
     }},
    {"DEL and NEL",
     [](const Method& m) {
       // Unlike the control characters above, U+007F and U+0085 are legal in XML 1.0, so a
       // well-formed command carries them in its name.
       return envelope(named(std::string(m.name) + "\x7f\xc2\x85"), arguments(m, "x"));
     }},
    {"not UTF-8",
     [](const Method& m) {
       // The bytes FF and FE occur in no UTF-8 text, and no declaration names another encoding.
       return envelope(named(std::string(m.name) + "\xff\xfe"), arguments(m, "x"));
     }},
    {"100 kB name",
     [](const Method& m) { return envelope(named(m.name + longText()), arguments(m, "x")); }},
    // The fields a status message is made from.
    {"hostile envelope fields",
     [](const Method& m) {
       // The text value of sourceID is a closing targetID tag, an ampersand and both quotes, which
       // would break a status message that copied it unescaped. The version number of 20 digits
       // does not fit in 64 bits, and windowID comes twice. The arguments are left empty so that
       // the envelope is what differs.
       return "<command><message>" + std::string(m.name) +
              "</message><sourceID>&lt;/targetID&gt;&amp;'\"</sourceID><targetID>" + longText() +
              "</targetID><targetType/><targetVersion>-1</targetVersion>"
              "<sourceVersion>99999999999999999999</sourceVersion><isAsync>maybe</isAsync>"
              "<enableLog>0</enableLog><xmlData>" +
              arguments(m, "") +
              "</xmlData><windowID>%s%n</windowID><windowID>2</windowID></command>";
     }},
    {"XML 1.1 control references",
     [](const Method& m) {
       // XML 1.1 allows references to U+0001 and U+0002, XML 1.0 does not. A parser that accepts
       // them yields text that cannot be put into an XML 1.0 reply, even escaped.
       return "<?xml version=\"1.1\"?><command><message>" + std::string(m.name) +
              "</message><sourceID>&#x1;&#x85;</sourceID><xmlData>" + arguments(m, "&#x2;") +
              "</xmlData></command>";
     }},
    {"declared Latin-1",
     [](const Method& m) {
       // The byte E9 is a letter in Latin-1 but broken UTF-8 here, so the text can be read only by
       // following the declaration.
       return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
              envelope(named(m.name), arguments(m, "caf\xe9"));
     }},
    {"declared UTF-16",
     [](const Method& m) {
       // The declaration contradicts the bytes, which are UTF-8 with one byte per ASCII character.
       return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
              envelope(named(m.name), arguments(m, "caf\xc3\xa9"));
     }},
    {"other root",
     [](const Method& m) {
       // Cuts the 9 characters of the opening command tag and the 10 of the closing one, 19 in
       // all. This relies on envelope being called without a prologue.
       std::string text = envelope(named(m.name), arguments(m, "x"));
       return "<order>" + text.substr(9, text.size() - 19) + "</order>";
     }},
    {"default namespace",
     [](const Method& m) {
       // Child elements inherit a default namespace, so an XPath query for plain names, which
       // means no namespace, matches none of them.
       std::string text = envelope(named(m.name), arguments(m, "x"));
       return text.replace(0, 9, "<command xmlns=\"urn:other\">");
     }},
};

// kEnded is not the same as kBeforeStart: enter reaches it through a real start and endApplet on
// the same applet object.
enum class State { kBeforeStart, kStarted, kEnded };

// Must match the ChannelID row that SetUp inserts and the XPath in noteSessionFolder; otherwise no
// folder is ever seen and enter fails.
constexpr char kWitnessChannel[] = "witness";

class HostileCommands : public UpdateSession {
 protected:
  // A local media database and a payload database with one installed
  // payload whose icon the applet writes into its folder: the way a host
  // learns the folder's name.
  void SetUp() override {
    // A fatal failure in the base class returns only from its own SetUp, so it has to be checked
    // here before the sandbox is used.
    ASSERT_NO_FATAL_FAILURE(UpdateSession::SetUp());
    const std::string folder = sandbox_.appSupport() + "/Tavrin/vesk";
    testing_support::makeFolders(folder);
    const std::string media = folder + "/Media_db.db";
    // The three schema steps run in ascending order on one file, and the rows inserted below need
    // the tables they leave.
    for (const char* const* version : {gmediadbSchema_v1, gmediadbSchema_v2, gmediadbSchema_v3})
      ASSERT_EQ(dbtest::execAll(media, version), "");
    // The id W ties these rows to each other and to the payload added to the other database below.
    ASSERT_EQ(dbtest::exec(media,
                           "INSERT INTO Payloads VALUES ('W', 'fam', 'name', '1.0', 'core');"
                           "INSERT INTO PayloadData VALUES ('W', '0', 'ChannelID', 'witness');"
                           "INSERT INTO PayloadData VALUES ('W', '0', 'ChannelInfo', '<Channel/>');"
                           "INSERT INTO Branding VALUES ('W', 'ProductIcon', 'aWNvbg==');"),
              "");
    VeskiSession* session = nullptr;
    ASSERT_EQ(pdbOpenSession(&session, kVeskOpenReadWriteCreate), kVeskOK);
    ASSERT_EQ(pdbAddPayload(session, "W", "fam", "name", "1.0", "sig", nullptr, nullptr), kVeskOK);
    ASSERT_EQ(pdbSetInstallState(session, "W", kPdbInstalled), kVeskOK);
    ASSERT_EQ(pdbCloseSession(session), kVeskOK);
  }

  void TearDown() override {
    // There is no applet when setting up or loading failed, and endSession calls through it.
    if (applet_) endSession();
    UpdateSession::TearDown();
    for (const std::string& folder : everyFolder_) testing_support::removeTree(folder);
  }

  // The folder the session's icons are written to, when it has one.
  void noteSessionFolder() {
    const std::string text =
        call("zev_getPayloadInfoForChannels",
             std::string("<channels><channelID>") + kWitnessChannel + "</channelID></channels>");
    std::string error;
    platform::XmlDocument answer = platform::parseXmlText(text, error);
    std::vector<xmlNode*> nodes;
    std::string path;
    // An error answer or one without an icon path is no failure here, because the method is also
    // tried where no session may exist. Where a folder is required, enter checks for it.
    if (!answer ||
        !platform::queryXmlNodes(answer.get(), "//channel[channelID='witness']/channelIconPath",
                                 nodes, error) ||
        nodes.empty() || !platform::xmlStringValue(nodes.front(), path))
      return;
    // dirname may write into its argument, so it gets the string's own buffer, and the result is
    // copied at once.
    std::string folder = dirname(&path[0]);
    // TearDown deletes what is noted here, so anything outside /tmp is left alone. The trailing
    // slash matters: an icon directly in /tmp gives the folder "/tmp", which does not match.
    if (folder.compare(0, 5, "/tmp/") != 0) return;
    for (const std::string& known : everyFolder_)
      if (known == folder) return;
    // Reached only for a name not seen before in this test. A session that reused an earlier name
    // would leave folders_ empty and fail the check in enter.
    folders_.push_back(folder);
    everyFolder_.push_back(folder);
  }

  // endApplet, and no folder of the session is left.
  void endSession() {
    // Sent in any state, even if no session was started; then folders_ is empty and there is
    // nothing to check.
    call("endApplet");
    for (const std::string& folder : folders_)
      EXPECT_FALSE(testing_support::pathExists(folder)) << "left after endApplet: " << folder;
    folders_.clear();
  }

  // A fresh applet object brought into the state.
  void enter(State state) {
    // Comes before finalize, so that the check covers endApplet itself and not what unloading
    // might clean up.
    endSession();
    applet_->finalize();
    ASSERT_EQ(applet_->initialize(LoadedApplet::loadData(LoadedApplet::appletDir()).c_str()), 1);
    if (state == State::kBeforeStart) return;
    ASSERT_EQ(call("startApplet", testing_support::kDefaultStartArguments), "<success/>");
    noteSessionFolder();
    // Without this check, endSession would pass with nothing to look at.
    ASSERT_EQ(folders_.size(), 1u) << "no folder seen for the session";
    if (state == State::kEnded) endSession();
  }

  // Every method with every input; each answer and each status message
  // must be XML.
  void sweep(State state) {
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_NO_FATAL_FAILURE(enter(state));
    for (const Input& input : kInputs) {
      for (const Method& method : kMethods) {
        SCOPED_TRACE(std::string(method.name) + " with " + input.label);
        // Messages from this index on belong to the current row.
        const size_t messages = messageCount();
        char* raw = applet_->processRaw(input.command(method).c_str());
        ASSERT_NE(raw, nullptr);
        // Copied first, because the buffer goes back to the library through its own freeMemory.
        const std::string answer = raw;
        applet_->freeMemory(raw);
        std::string error;
        EXPECT_TRUE(platform::parseXmlText(answer, error)) << answer.substr(0, 200);
        for (size_t i = messages; i < messageCount(); ++i)
          EXPECT_TRUE(platform::parseXmlText(LoadedApplet::messages()[i], error))
              << LoadedApplet::messages()[i].substr(0, 200);
        // A start that succeeded made a folder.
        if (method.restore == Restore::kSession && answer == "<success/>") noteSessionFolder();
        // Lets an operation that did start run for a while before it is cancelled below.
        runLoop(3);
        switch (method.restore) {
          case Restore::kNothing:
            break;
          case Restore::kCancel:
            call("zev_cancel");
            break;
          case Restore::kCancelDownload:
            call("zev_cancel_download");
            break;
          case Restore::kSession:
            // startApplet may have succeeded and endApplet may have ended the session, so a new
            // applet is brought back to the state under test.
            ASSERT_NO_FATAL_FAILURE(enter(state));
            break;
        }
        // A fatal failure inside a helper returns only from that helper; this ends the sweep
        // instead of going on with an applet in an unknown state.
        if (HasFatalFailure()) return;
      }
    }
  }

  // Emptied by endSession once the folders have been checked.
  std::vector<std::string> folders_;      // of the session now
  // Not emptied during a test, so it also serves as the list of names already seen.
  std::vector<std::string> everyFolder_;  // removed in any case at the end
};

TEST_F(HostileCommands, AreAnsweredInXmlBeforeStartApplet) { sweep(State::kBeforeStart); }

TEST_F(HostileCommands, AreAnsweredInXmlInAStartedSession) { sweep(State::kStarted); }

// Covers an applet that still carries whatever a finished session left in it.
TEST_F(HostileCommands, AreAnsweredInXmlAfterEndApplet) { sweep(State::kEnded); }

// A document type declaring e as 4 KiB of text, and f as 1024 references
// to e (4 MiB when expanded).
std::string wideEntities() {
  return "<!DOCTYPE command [<!ENTITY e \"" + std::string(4096, 'e') + "\"><!ENTITY f \"" +
         repeated("&e;", 1024) + "\">]>";
}

// Commands of at most a megabyte whose entities would make a gigabyte of
// text when a value is read: a single entity repeated, which libxml2's own
// check lets through. Each is answered as a command that does not parse,
// at once and without the memory.
TEST_F(HostileCommands, EntitiesExpandingAGigabyteAreAnsweredAsUnparsableCommands) {
  const std::string manyE = repeated("&e;", 256 * 1024);  // 1 GiB
  const struct {
    const char* label;
    std::string command;
  } rows[] = {
      {"in the method name",
       envelope(named("zev_getAvailableUpdates" + manyE), std::string("<zevArgs/>"),
                wideEntities())},
      {"in the arguments",
       envelope(named("zev_getAvailableUpdates"), "<zevArgs><value>" + manyE + "</value></zevArgs>",
                wideEntities())},
      {"in an attribute",
       envelope("<message a=\"" + manyE + "\">zev_getAvailableUpdates</message>",
                std::string("<zevArgs/>"), wideEntities())},
      {"nested two levels",
       envelope(named("zev_getAvailableUpdates" + repeated("&f;", 256)),
                std::string("<zevArgs/>"), wideEntities())},
  };
  ASSERT_NO_FATAL_FAILURE(load());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_LT(row.command.size(), 1024u * 1024u);
    const int refused = logged("Unable to initialize MessageObject from XMLString");
    // In a child, whose peak memory is its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char* raw = applet_->processRaw(row.command.c_str());
      const bool unparsable = raw && std::string(raw) == testing_support::kNotFound;
      applet_->freeMemory(raw);
      _exit(unparsable ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "answered otherwise";
    EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak kB";
    EXPECT_EQ(logged("Unable to initialize MessageObject from XMLString"), refused + 1);
  }
}

}  // namespace
