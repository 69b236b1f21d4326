// The command line of the stand-in host program.
#ifndef ZEV_HOST_HOST_OPTIONS_H_
#define ZEV_HOST_HOST_OPTIONS_H_

#include <string>

namespace zevhost {

struct HostOptions {
  bool help = false;
  std::string script;         // session script path, "-" for standard input
  std::string library;        // the applet library
  std::string appletDIR;      // the applet's folder, sent in the load data
  std::string appletID = "ZEVApplet";
  std::string appletVersion = "9.0";
  bool hasAllPackagesVersion = false;
  std::string allPackagesVersion;
  std::string allPackagesVersionFile;
  std::string loadDataFile;   // load data sent as it stands
};

// Reads argv. False with a reason for an unknown option, a missing value or
// a missing script; --help alone is enough.
bool parseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

// Fills what follows from the options: the library from the folder or the
// folder from the library, and the all-packages version from its file.
bool completeHostOptions(HostOptions& options, std::string& error);

// The text of --help.
std::string hostHelpText();

}  // namespace zevhost

#endif  // ZEV_HOST_HOST_OPTIONS_H_
