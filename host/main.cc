// zevhost: the stand-in host application. See hostHelpText().
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/applet_library.h"
#include "host/command_xml.h"
#include "host/host_options.h"
#include "host/progress_bar.h"
#include "host/session_player.h"
#include "host/session_script.h"

namespace {

// These values are the program's interface to calling scripts and are listed in the help text.
constexpr int kExitPlayed = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitTimedOut = 2;

// Reads to the end of the input in one go. An empty file is no failure: it gives an empty text and
// true.
bool readText(const std::string& path, std::string& text) {
  std::ostringstream s;
  if (path == "-") {
    s << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) return false;
    s << in.rdbuf();
  }
  text = s.str();
  return true;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "zevhost: %s\n", why.c_str());
  return kExitBadInput;
}

int run(int argc, char** argv) {
  using namespace zevhost;
  HostOptions options;
  std::string error;
  if (!parseHostOptions(argc, argv, options, error)) return fail(error + " (see --help)");
  // Must come before completeHostOptions, which would reject a plain --help for lack of a library
  // or folder.
  if (options.help) {
    std::fputs(hostHelpText().c_str(), stdout);
    return kExitPlayed;
  }
  if (!completeHostOptions(options, error)) return fail(error);

  std::string scriptText;
  if (!readText(options.script, scriptText)) return fail("cannot read " + options.script);
  std::vector<SessionStep> steps;
  // The script is parsed in full before the library is loaded, so a mistake in its last line is
  // reported without running any applet code.
  if (!parseSessionScript(scriptText, steps, error)) return fail(options.script + ": " + error);

  std::string loadData;
  // A load data file replaces the built XML entirely. The applet ID and version options still
  // matter then, as they address the commands through identity below.
  if (!options.loadDataFile.empty()) {
    if (!readText(options.loadDataFile, loadData)) return fail("cannot read " + options.loadDataFile);
  } else {
    LoadData data;
    data.appletID = options.appletID;
    data.appletVersion = options.appletVersion;
    data.appletDIR = options.appletDIR;
    data.hasAllPackagesVersion = options.hasAllPackagesVersion;
    data.allPackagesVersion = options.allPackagesVersion;
    loadData = buildLoadDataXML(data);
  }

  // Declared before the player so that it is destroyed after it; the entry points the player
  // copied stay loaded for the player's whole life.
  AppletLibrary library;
  if (!library.open(options.library, error)) return fail(error);

  HostIdentity identity;
  identity.appletID = options.appletID;
  identity.appletVersion = options.appletVersion;
  // The bar goes to standard error, which keeps its control characters out of the events on
  // standard output.
  ProgressBar bar(STDERR_FILENO);
  int timeouts = 0;
  {
    // The inner block ends the player, and with it the callback's target, before the bar it refers
    // to and the library go.
    SessionPlayer player(library.entryPoints(), identity, std::cout, bar);
    player.start(loadData);
    player.play(steps);
    player.finish();
    timeouts = player.timeouts();
  }
  // A timed-out wait does not stop the session; it shows up here, in the exit status.
  return timeouts > 0 ? kExitTimedOut : kExitPlayed;
}

}  // namespace

int main(int argc, char** argv) {
  // Exceptions that reach this point end as a message and exit status 1.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
