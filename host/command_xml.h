// The XML texts the host writes for the applet: command envelopes and the
// load data of initializeApplet. Field values are escaped; a command's
// xmlData goes in as it stands, so a script can send any text.
#ifndef ZEV_HOST_COMMAND_XML_H_
#define ZEV_HOST_COMMAND_XML_H_

#include <string>

namespace zevhost {

struct CommandEnvelope {
  std::string message;
  std::string sourceID;
  std::string targetID;
  std::string targetType;
  std::string targetVersion;
  std::string sourceVersion;
  bool isAsync = false;
  bool enableLog = true;
  std::string xmlData;
  std::string windowID;
};

struct LoadData {
  std::string appletID;
  std::string appletVersion;
  std::string appletDIR;
  bool hasAllPackagesVersion = false;
  std::string allPackagesVersion;
};

// <command> with its ten children in the envelope's order.
std::string buildCommandXML(const CommandEnvelope& command);

// <CommandLineArguments> with appletID, appletVersion, appletDIR and, when
// given, allPackagesVersion.
std::string buildLoadDataXML(const LoadData& data);

}  // namespace zevhost

#endif  // ZEV_HOST_COMMAND_XML_H_
