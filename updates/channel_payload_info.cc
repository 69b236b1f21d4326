// zev_getPayloadInfoForChannels: per requested channel, the channel
// information of its installed payloads and their product icons as files.
#include "updates/channel_payload_info.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "updates/answers.h"
#include "updates/zev_applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

constexpr char kChannelsQuery[] = "//channels/channelID";
constexpr char kChannelQuery[] = "//result/Channel";
constexpr char kAnswerTemplate[] = "<result></result>";
constexpr char kInfoOpen[] = "<result>";
constexpr char kInfoClose[] = "</result>";
constexpr char kChannelIDKey[] = "ChannelID";
constexpr char kChannelInfoKey[] = "ChannelInfo";
constexpr int kPayloadDomain = 0;

constexpr char kChannelsElement[] = "channels";
constexpr char kChannelElement[] = "channel";
constexpr char kChannelIDElement[] = "channelID";

constexpr char kNoMediaSessionLine[] = "Error Media session is not created.";
constexpr char kBadArgumentsLine[] = "Could not create the xml from the arguments xml data";
constexpr char kNoRootLine[] = "Could not get root node";
constexpr char kNoChannelsNodeLine[] = "Could not create channels node";
constexpr char kNoInstalledListLine[] = "Error in getting list of installed TavrinCodes";
constexpr char kPayloadIDsLine[] = "mdbGetPayloadID for channel \"%s\" returned %d.";
constexpr char kNotInstalledLine[] = "\"%s\" for channel \"%s\" is not installed.";
constexpr char kPayloadDataLine[] = "mdbGetPayloadData for channel \"%s\" returned %d.";
constexpr char kNoChannelInfoLine[] = "No installed channel found for channel: %s";
constexpr char kBadChannelInfoLine[] = "Could not create channel name xml for \"%s\".";
constexpr char kAnswerLine[] = "RES: %s";

constexpr char kPdbOpenFailedLine[] = "Error in pdbOpenSessionNoCreate %d";
constexpr char kPdbNoSessionLine[] = "Error in pdbOpenSessionNoCreate. PDBSession is NULL";
constexpr char kPdbListFailedLine[] = "Error in pdbGetPayloads. Error in getting payload list.";
constexpr int kPdbOpenFlags = kVeskOpenReadWriteCreate;

constexpr char kBrandingLine[] = "mdbGetBrandingData for payloadID:%s returned %d";
constexpr char kIconWriteFailedLine[] = "Error in writing icon data to a file for payloadID: %s";

// The icons of a channel: Branding resource type and answer element, in the
// order they are written and answered.
struct IconKind {
  const char* resourceType;
  const char* element;
};

const IconKind kIconKinds[] = {
    {"ProductIcon", "channelIconPath"},     {"ProductIcon24", "channelIconPath24"},
    {"ProductIcon16", "channelIconPath16"}, {"ProductIcon48", "channelIconPath48"},
    {"ProductIcon64", "channelIconPath64"},
};
constexpr size_t kIconCount = std::size(kIconKinds);
// The payload scan ends once these first three are filled; 48 and 64 do
// not count.
constexpr size_t kRequiredIcons = 3;

struct ChannelFindings {
  const char* channelInfo = nullptr;  // in the media session's pool
  std::string iconPaths[kIconCount];
};

bool requiredIconsFilled(const ChannelFindings& found) {
  for (size_t i = 0; i < kRequiredIcons; ++i) {
    if (found.iconPaths[i].empty()) return false;
  }
  return true;
}

// Walks the channel's payloads in the database's order: the last installed
// payload whose channel information reads wins it, each icon keeps the
// first file written for it.
ChannelFindings scanChannel(ZEVApplet& applet, const std::string& channelID,
                            const char* const* payloadIDs,
                            const std::map<std::string, std::string>& installed) {
  Logger* log = Logger::getInstance();
  ChannelFindings found;
  for (const char* const* id = payloadIDs; id && *id; ++id) {
    if (installed.find(*id) == installed.end()) {
      log->debug(kComponent, kNotInstalledLine, *id, channelID.c_str());
      continue;
    }
    const char* value = nullptr;
    veskiResult result =
        mdbGetPayloadData(applet.mediaSession, *id, kPayloadDomain, kChannelInfoKey, &value);
    if (result != 0 || !value) {
      log->debug(kComponent, kPayloadDataLine, channelID.c_str(), static_cast<int>(result));
      continue;
    }
    found.channelInfo = value;
    for (size_t i = 0; i < kIconCount; ++i) {
      if (found.iconPaths[i].empty())
        writeBrandingIcon(*id, kIconKinds[i].resourceType, found.iconPaths[i]);
    }
    if (requiredIconsFilled(found)) break;
  }
  return found;
}

// Adds the channel's element to channels; false (with a debug line) when
// it is left out.
bool addChannel(XMLParser& answer, xmlNode* channels, const std::string& channelID,
                const ChannelFindings& found) {
  Logger* log = Logger::getInstance();
  if (!found.channelInfo) {
    log->debug(kComponent, kNoChannelInfoLine, channelID.c_str());
    return false;
  }
  XMLParser info;
  if (!info.initWithXMLString(kInfoOpen + std::string(found.channelInfo) + kInfoClose)) {
    log->debug(kComponent, kBadChannelInfoLine, channelID.c_str());
    return false;
  }
  xmlNode* channelInfo = info.getNodeForXQuery(kChannelQuery);
  xmlNode* channel = nullptr;
  if (!answer.createNodeWithNameAndValue(kChannelElement, "", channel)) return false;
  // The wrapper logs its own failures; a part that fails is left out.
  answer.addChildToNode(kChannelIDElement, channelID, channel);
  if (channelInfo) answer.addChildToNode(channelInfo, channel);
  answer.addChildToNode(channel, channels);
  for (size_t i = 0; i < kIconCount; ++i) {
    if (!found.iconPaths[i].empty())
      answer.addChildToNode(kIconKinds[i].element, found.iconPaths[i], channel);
  }
  return true;
}

// The base64 text decoded into a file of the folder: the one written for
// the same bytes before, while it is still as written, else a new one.
bool saveIconFile(ZEVApplet& applet, const char* base64, std::string& path) {
  std::string bytes;
  return utilDecodeBase64Data(base64, std::strlen(base64) + 1, bytes) &&
         applet.iconFiles.save(applet.tempFolderPath, bytes, path);
}

// Closes the payload database session on every way out.
class PayloadSession {
 public:
  PayloadSession() = default;
  ~PayloadSession() {
    if (session) pdbCloseSession(session);
  }
  PayloadSession(const PayloadSession&) = delete;
  PayloadSession& operator=(const PayloadSession&) = delete;

  VeskiSession* session = nullptr;
};

}  // namespace

bool getInstalledPayloads(std::map<std::string, std::string>& installed) {
  Logger* log = Logger::getInstance();
  PayloadSession pdb;
  veskiResult result = pdbOpenSessionNoCreate(&pdb.session, kPdbOpenFlags);
  if (result != 0) {
    log->error(kComponent, kPdbOpenFailedLine, static_cast<int>(result));
    return false;
  }
  if (!pdb.session) {
    log->error(kComponent, "%s", kPdbNoSessionLine);
    return false;
  }
  const char** list = nullptr;
  result = pdbGetPayloads(pdb.session, kPdbInstalled, &list);
  // No installed payload is an empty set, not a failure.
  if (result == kVeskErrNotFound) return true;
  if (result != 0 || !list) {
    log->error(kComponent, "%s", kPdbListFailedLine);
    return false;
  }
  for (const char** id = list; *id; ++id) installed[*id] = *id;
  return true;
}

bool writeBrandingIcon(const std::string& payloadID, const char* resourceType, std::string& path) {
  ZEVApplet* applet = ZEVApplet::getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->mediaSession) {
    log->warn(kComponent, "%s", kNoMediaSessionLine);
    return false;
  }
  // The icon's text is given back once its file is written.
  VeskiResultScope reads(applet->mediaSession);
  const char* data = nullptr;
  veskiResult result =
      mdbGetBrandingData(applet->mediaSession, payloadID.c_str(), resourceType, &data);
  if (result != 0 || !data) {
    log->debug(kComponent, kBrandingLine, payloadID.c_str(), static_cast<int>(result));
    return false;
  }
  // Without a temporary folder the file would land in "/".
  if (applet->tempFolderPath.empty() || !saveIconFile(*applet, data, path)) {
    log->error(kComponent, kIconWriteFailedLine, payloadID.c_str());
    return false;
  }
  return true;
}

char* ZEVApplet::zev_getPayloadInfoForChannels(MessageObject* message) {
  ZEVApplet* applet = getInstance();
  Logger* log = Logger::getInstance();
  if (!applet->mediaSession) {
    log->error(kComponent, "%s", kNoMediaSessionLine);
    return allocateResultString(kAnswerInternalError);
  }
  XMLParser arguments;
  if (!message || !arguments.initWithXMLString(message->xmlData)) {
    log->fatal(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  XMLParser answer;
  if (!answer.initWithXMLString(kAnswerTemplate)) {
    log->fatal(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInternalError);
  }
  xmlNode* root = nullptr;
  if (!answer.getRootNode(root) || !root) {
    log->error(kComponent, "%s", kNoRootLine);
    return allocateResultString(kAnswerInternalError);
  }
  xmlNode* channels = nullptr;
  if (!answer.createNodeWithNameAndValue(kChannelsElement, "", channels) ||
      !answer.addChildToNode(channels, root)) {
    log->error(kComponent, "%s", kNoChannelsNodeLine);
    return allocateResultString(kAnswerInternalError);
  }
  std::vector<std::string> channelIDs;
  if (!arguments.stringValueListForXQuery(kChannelsQuery, channelIDs, nullptr)) {
    log->error(kComponent, "%s", kBadArgumentsLine);
    return allocateResultString(kAnswerInvalidArguments);
  }
  std::map<std::string, std::string> installed;
  if (!getInstalledPayloads(installed)) {
    log->error(kComponent, "%s", kNoInstalledListLine);
    return allocateResultString(kAnswerInternalError);
  }

  // The call's media rows are read under one lock of the file, and what
  // they read is given back once the answer is built: the session lives as
  // long as the applet.
  VeskiResultScope results(applet->mediaSession);
  MdbReadTransaction mediaReads(applet->mediaSession);
  for (const std::string& channelID : channelIDs) {
    const char** payloadIDs = nullptr;
    veskiResult result = mdbGetPayloadIDList(applet->mediaSession, kPayloadDomain, kChannelIDKey,
                                             channelID.c_str(), &payloadIDs);
    if (result != 0) {
      log->debug(kComponent, kPayloadIDsLine, channelID.c_str(), static_cast<int>(result));
      continue;
    }
    ChannelFindings found = scanChannel(*applet, channelID, payloadIDs, installed);
    addChannel(answer, channels, channelID, found);
  }

  std::string text;
  if (!answer.getXMLString(text)) return allocateResultString(kAnswerInternalError);
  log->debug(kComponent, kAnswerLine, text.c_str());
  return allocateResultString(text.c_str());
}
