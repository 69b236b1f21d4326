/*
 * Converts a command envelope between XML text and fields. The parsing constructor runs its
 * queries on one XMLParser and stores the answers in the object; getXMLString() starts from an
 * empty command element and appends the children in order. Both directions loop over tables of
 * member pointers, so a new plain text field needs a row in each table to survive a round trip.
 * The flags, xmlData and windowID are handled outside the tables.
 */
#include "applet/message_object.h"

#include <string.h>

#include "applet/logger.h"
#include "applet/xml_parser.h"

namespace {

constexpr char kComponent[] = "MessageObject";
constexpr char kSTR_COMMAND[] = "<command/>";
constexpr char kUndefined[] = "<undefined/>";
constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";

constexpr char kBadCommandLine[] = "Unable to initialize MessageObject from XMLString";
constexpr char kNoXmlDataLine[] = "Unable to fetch xmlData properly from the message string";
constexpr char kBadTemplateLine[] = "Unable to initialize XMLString from kSTR_COMMAND";

constexpr char kXmlDataQuery[] = "//command/xmlData";
constexpr char kIsAsyncQuery[] = "//command/isAsync";
constexpr char kEnableLogQuery[] = "//command/enableLog";
constexpr char kWindowIDQuery[] = "//command/windowID";

// The text fields read before xmlData, in reading order.
struct TextField {
  const char* query;
  // A pointer to member, applied as this->*field, lets one loop fill strings of any MessageObject.
  std::string MessageObject::*field;
};

const TextField kLeadingTextFields[] = {
    {"//command/message", &MessageObject::message},
    {"//command/targetID", &MessageObject::targetID},
    {"//command/sourceID", &MessageObject::sourceID},
    {"//command/targetType", &MessageObject::targetType},
    {"//command/targetVersion", &MessageObject::targetVersion},
    {"//command/sourceVersion", &MessageObject::sourceVersion},
};

// The children written before xmlData, in writing order.
struct WrittenField {
  const char* name;
  std::string MessageObject::*field;
};

const WrittenField kWrittenTextFields[] = {
    {"message", &MessageObject::message},
    {"sourceID", &MessageObject::sourceID},
    {"targetID", &MessageObject::targetID},
    {"targetType", &MessageObject::targetType},
    {"targetVersion", &MessageObject::targetVersion},
    {"sourceVersion", &MessageObject::sourceVersion},
};

constexpr char kIsAsyncName[] = "isAsync";
constexpr char kEnableLogName[] = "enableLog";
constexpr char kXmlDataName[] = "xmlData";
constexpr char kWindowIDName[] = "windowID";

const char* boolText(bool value) { return value ? kTrue : kFalse; }

}  // namespace

// explicit_bzero is not optimised away, as a plain memset just before the string is freed could
// be. Each copy of an envelope wipes its own text.
MessageObject::~MessageObject() {
  if (!xmlData.empty()) explicit_bzero(&xmlData[0], xmlData.size());
}

MessageObject::MessageObject() : isAsync(false), enableLog(true) {}

// Delegating to the default constructor sets the defaults first, so both early returns leave a
// complete envelope with enableLog true.
MessageObject::MessageObject(const std::string& commandText) : MessageObject() {
  if (commandText.empty()) return;
  XMLParser parser;
  if (!parser.initWithXMLString(commandText)) {
    Logger::getInstance()->info(kComponent, kBadCommandLine);
    return;
  }
  for (const TextField& text : kLeadingTextFields)
    parser.stringValueForXQuery(text.query, this->*text.field);

  // A missing xmlData element costs only a warning; the flags and windowID below are still read.
  xmlNode* data = parser.getNodeForXQuery(kXmlDataQuery);
  if (data)
    parser.getNodeFirstChildString(data, xmlData);
  else
    Logger::getInstance()->warn(kComponent, kNoXmlDataLine);

  std::string flag;
  parser.stringValueForXQuery(kIsAsyncQuery, flag);
  isAsync = flag == kTrue;
  // Emptied so that the second answer cannot depend on the first: a leftover "false" from isAsync
  // would switch enableLog off.
  flag.clear();
  parser.stringValueForXQuery(kEnableLogQuery, flag);
  // The two flags are tested in opposite ways so that odd text falls back to the default: "1"
  // gives isAsync false, and "no" gives enableLog true.
  enableLog = flag != kFalse;

  parser.stringValueForXQuery(kWindowIDQuery, windowID);
}

std::string MessageObject::getXMLString() const {
  XMLParser command;
  xmlNode* root = nullptr;
  if (!command.initWithXMLString(kSTR_COMMAND) || !command.getRootNode(root) || !root) {
    Logger::getInstance()->info(kComponent, kBadTemplateLine);
    return kUndefined;
  }
  for (const WrittenField& text : kWrittenTextFields)
    command.addChildToNode(text.name, this->*text.field, root);
  command.addChildToNode(kIsAsyncName, boolText(isAsync), root);
  command.addChildToNode(kEnableLogName, boolText(enableLog), root);
  // The empty element is added first to hold its place before windowID. It stays empty when there
  // is no payload or the payload cannot be parsed.
  command.addChildToNode(kXmlDataName, "", root);

  if (!xmlData.empty()) {
    // The payload's root element leaves its own parser's document, which is
    // adopted by the command document before the payload parser goes.
    XMLParser payload;
    xmlNode* payloadRoot = nullptr;
    if (payload.initWithXMLString(xmlData) && payload.getRootNode(payloadRoot) && payloadRoot) {
      // The slot is looked up while the payload is still outside the command document, so an
      // xmlData element inside the payload cannot be found instead.
      xmlNode* slot = command.getNodeForXQuery(kXmlDataQuery);
      if (slot) command.addChildToNode(payloadRoot, slot);
    }
  }
  command.addChildToNode(kWindowIDName, windowID, root);

  std::string text;
  if (!command.getXMLString(text)) return kUndefined;
  return text;
}
