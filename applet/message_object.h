// MessageObject: the command envelope in memory, the one format of every
// message between the host and the applet: a "command" element whose
// children name the method or status message, the two parties and the
// payload (xmlData, the XML text of one element).
//
// Built from a command text it never fails: what cannot be read keeps its
// default (strings empty, isAsync false, enableLog true). getXMLString()
// writes the ten children in their fixed order, with xmlData embedded as an
// element (dropped when it is not XML); "<undefined/>" when no document can
// be made. Lines go out with the component "MessageObject".
#ifndef ZEV_APPLET_MESSAGE_OBJECT_H_
#define ZEV_APPLET_MESSAGE_OBJECT_H_

#include <string>

class MessageObject {
 public:
  MessageObject();
  // Reads the envelope from a command text: the first element of each name
  // under a "command" element wins, in any order and at any depth. isAsync
  // is true only for the text "true", enableLog false only for "false".
  explicit MessageObject(const std::string& commandText);
  MessageObject(const MessageObject& other) = default;
  MessageObject& operator=(const MessageObject& other) = default;
  // Wipes the xmlData text, which may carry credentials.
  ~MessageObject();

  // The envelope as command XML text, pretty-printed UTF-8.
  std::string getXMLString() const;

  std::string targetType;
  std::string targetID;
  std::string targetVersion;
  std::string sourceID;
  std::string sourceVersion;
  std::string message;
  std::string xmlData;
  bool isAsync;
  bool enableLog;
  std::string windowID;
};

#endif  // ZEV_APPLET_MESSAGE_OBJECT_H_
