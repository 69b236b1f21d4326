/*
 * Turns the command line into a HostOptions in two steps. parseHostOptions copies the arguments
 * and checks their form without touching the file system; completeHostOptions then derives missing
 * paths and reads the version file. The second step relies on the first having run, and both
 * report failure through error, possibly leaving options partly filled.
 */
#include "host/host_options.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zevhost {

namespace {

constexpr const char kLibraryName[] = "libzevapplet.so";

struct ValueOption {
  const char* name;
  std::string HostOptions::*field;
};

// Pairs an option name with the string member that takes its value, so a new option with a value
// needs just a row here and a member in HostOptions.
constexpr ValueOption kValueOptions[] = {
    {"--library", &HostOptions::library},
    {"--applet-dir", &HostOptions::appletDIR},
    {"--applet-id", &HostOptions::appletID},
    {"--applet-version", &HostOptions::appletVersion},
    {"--all-packages-version", &HostOptions::allPackagesVersion},
    {"--all-packages-version-file", &HostOptions::allPackagesVersionFile},
    {"--load-data", &HostOptions::loadDataFile},
};

// realpath needs an existing path; when it fails the path is passed on unchanged, so the result
// can still be relative.
std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// /opt/z/lib.so gives /opt/z, /lib.so gives / and a bare lib.so gives the current folder.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool parseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      // Parsing goes on after --help, so a bad option later on the line is still an error.
      continue;
    }
    bool known = false;
    for (const ValueOption& o : kValueOptions) {
      if (arg != o.name) continue;
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even with a leading dash. Advancing i
      // here keeps the outer loop from reading the value as an option or script.
      options.*o.field = argv[++i];
      // Records that the option was given, which an empty value alone could not show.
      if (o.field == &HostOptions::allPackagesVersion) options.hasAllPackagesVersion = true;
      known = true;
    }
    if (known) continue;
    // A lone dash has size 1 and passes this test, so it is taken as the script name for standard
    // input.
    if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    }
    if (!options.script.empty()) {
      error = "one session script only";
      return false;
    }
    options.script = arg;
  }
  if (!options.help && options.script.empty()) {
    error = "no session script given";
    return false;
  }
  return true;
}

bool completeHostOptions(HostOptions& options, std::string& error) {
  if (options.library.empty() && options.appletDIR.empty()) {
    error = "give --library or --applet-dir";
    return false;
  }
  // The next two lines fill in whichever side is missing. With just --applet-dir /opt/z the
  // library becomes /opt/z/libzevapplet.so; with just --library /opt/z/x.so the folder becomes
  // /opt/z. When both are given neither is derived.
  if (options.library.empty()) options.library = options.appletDIR + "/" + kLibraryName;
  if (options.appletDIR.empty()) options.appletDIR = parentOf(options.library);
  // The applet finds its engine from its folder: hand it a full path.
  options.appletDIR = absolute(options.appletDIR);
  // A path without a slash would send dlopen searching the library path.
  if (options.library.find('/') == std::string::npos) options.library = "./" + options.library;

  // Comes after the options were parsed, so the file's version replaces one given with
  // --all-packages-version.
  if (!options.allPackagesVersionFile.empty()) {
    std::ifstream in(options.allPackagesVersionFile);
    std::string line;
    // An empty file fails here because there is no line to get, while a file whose first line is
    // blank is accepted and gives an empty version.
    if (!in || !std::getline(in, line)) {
      error = "cannot read " + options.allPackagesVersionFile;
      return false;
    }
    // Trims the line, including the carriage return of a Windows line ending. For a space, 1.2, a
    // space and a carriage return, start is 1 and end is 3, so three characters are kept. On a
    // blank line end is npos and start is not used.
    const size_t end = line.find_last_not_of(" \t\r");
    const size_t start = line.find_first_not_of(" \t");
    options.allPackagesVersion = end == std::string::npos ? "" : line.substr(start, end - start + 1);
    options.hasAllPackagesVersion = true;
  }
  return true;
}

std::string hostHelpText() {
  // The defaults are written out by hand: the library name repeats kLibraryName, the applet ID and
  // version repeat the initial values in HostOptions, and the exit statuses repeat the constants
  // in main.cc. A change there has to be made here too.
  return R"(usage: zevhost [options] SESSION_SCRIPT

Loads the applet library as the host application does, plays a session
script against it and prints every event on a line of its own:
  send <method> [xmlData]      a command sent through processMessage
  answer <method> <answer>     its answer (then given back with freeMemory)
  status <message> <xmlData>   a status message from the applet's callback
  skip wait / timeout wait     waits that did not see their status
On a terminal, downloads and installations also draw a progress bar.

Session script (SESSION_SCRIPT, or - for standard input), one step a line,
# starts a comment:
  <method> [xmlData]           send a command; the rest of the line is its xmlData
  wait <status> [seconds]      run the main run loop until a final <status>
                               message (no progress report) has come since the
                               last command, at most seconds (default 30); skipped
                               when the last answer was not <success/>
  run <seconds>                run the main run loop that long

Options:
  --library PATH               the applet library (default: the applet folder's
                               libzevapplet.so)
  --applet-dir DIR             the applet folder sent as appletDIR (default: the
                               library's folder)
  --applet-id ID               appletID of the load data (default ZEVApplet)
  --applet-version VERSION     appletVersion of the load data (default 9.0)
  --all-packages-version V     allPackagesVersion of the load data (left out
                               when not given)
  --all-packages-version-file FILE
                               the same, read from the first line of FILE
  --load-data FILE             send FILE as the load data instead
  -h, --help                   this text

Exit status: 0 when the session was played, 1 for bad options, a bad script
or a library that cannot be loaded, 2 when a wait ran out of time.
)";
}

}  // namespace zevhost
