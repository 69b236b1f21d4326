#include "applet/entry_points.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "applet/applet.h"
#include "platform/process.h"

namespace {

constexpr char kComponent[] = "ZEVNative";
constexpr int kInformationVerbosity = 4;

constexpr char kNoLoadDataLine[] = "No load data specified. The applet may not work properly";
constexpr char kBadLoadDataLine[] = "Load data is not a valid xml. The applet may not work properly";

// The load-data values, read in this order; a missing one keeps what its
// field held and the next one is still read.
struct LoadDataValue {
  const char* query;
  const char* missingLine;
  void (*store)(Applet& applet, const std::string& value);
};

const LoadDataValue kLoadDataValues[] = {
    {"//CommandLineArguments/appletID", "Could not fetch Applet ID not present from load data",
     [](Applet& a, const std::string& v) { a.appletID = v; }},
    {"//CommandLineArguments/appletVersion", "Could not fetch Applet Version from load data",
     [](Applet& a, const std::string& v) { a.appletVersion = v; }},
    {"//CommandLineArguments/appletDIR", "Could not fetch Applet Directory from load data",
     [](Applet& a, const std::string& v) { a.appletDIR = v; }},
    {"//CommandLineArguments/allPackagesVersion", "Could not fetch All Pkgs Version from load data",
     [](Applet&, const std::string& v) { appletSetAllPackagesVersion(v); }},
};

void readLoadData(Applet& applet, const char* loadData) {
  Logger* log = Logger::getInstance();
  if (!loadData) {
    log->warn(kComponent, "%s", kNoLoadDataLine);
    return;
  }
  XMLParser parser;
  if (!parser.initWithXMLString(loadData)) {
    log->warn(kComponent, "%s", kBadLoadDataLine);
    return;
  }
  for (const LoadDataValue& value : kLoadDataValues) {
    std::string text;
    if (parser.stringValueForXQuery(value.query, text))
      value.store(applet, text);
    else
      log->warn(kComponent, "%s", value.missingLine);
  }
}

}  // namespace

extern "C" {

int initializeApplet(HostMessageCallback callback, const char* loadData) {
  try {
    Logger::getInstance()->initialize(kInformationVerbosity, kComponent, nullptr);
    HostCallback::getInstance()->setCallback(callback);
    readLoadData(*appletGetInstance(), loadData);
  } catch (...) {
    // Out of memory: the applet stays as far as it got.
  }
  return 1;
}

char* processMessage(const char* commandXml) {
  try {
    // Programs launched without waiting are reaped here, so that none is left
    // a zombie in the host for long.
    platform::reapStartedProcesses();
    MessageObject command(std::string(commandXml ? commandXml : ""));
    return appletGetInstance()->executeMethodWithMessage(&command);
  } catch (...) {
    return nullptr;
  }
}

bool freeMemory(void* answer) {
  if (!answer) return false;
  // Some answers carry credentials: none stays readable in freed memory.
  explicit_bzero(answer, std::strlen(static_cast<char*>(answer)));
  std::free(answer);
  return true;
}

int finalizeApplet(void) {
  try {
    appletGetInstance();
    appletCloseMediaSession();
    appletFreeInstance();
    Logger::freeInstance();
  } catch (...) {
  }
  return 0;
}

}  // extern "C"
