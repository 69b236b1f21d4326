// One request as the host makes it: processMessage of a zev_getAvailableUpdates
// command against the stand-in engine, then freeMemory of the answer. Beside
// it the floor of the same work done with libxml2 alone: parse the same
// command text, read the same XPaths as the envelope does, and write an
// answer of the same size. Everything lives under a temporary root that is
// removed at the end.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ftw.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Callback = void (*)(const char*);

struct Library {
  int (*initialize)(Callback, const char*) = nullptr;
  char* (*process)(const char*) = nullptr;
  bool (*release)(void*) = nullptr;
  int (*finalize)() = nullptr;
};

const std::string kCommand =
    "<command><message>zev_getAvailableUpdates</message><sourceID>zevui</sourceID>"
    "<targetID>ZEVApplet</targetID><targetType>native</targetType><targetVersion>9.0</targetVersion>"
    "<sourceVersion>2.1</sourceVersion><isAsync>false</isAsync><enableLog>true</enableLog>"
    "<xmlData><zevArgs/></xmlData><windowID>w7</windowID></command>";

const char* const kEnvelopeQueries[] = {
    "//command/message",       "//command/targetID",      "//command/sourceID",
    "//command/targetType",    "//command/targetVersion", "//command/sourceVersion",
    "//command/isAsync",       "//command/enableLog",     "//command/windowID",
};

std::string gRoot;
Library gLibrary;
size_t gAnswerSize = 0;
std::string gEndCommand;

void ignoreStatus(const char*) {}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

bool setUp() {
  char root[] = "/tmp/zevbench.XXXXXX";
  if (!mkdtemp(root)) return false;
  gRoot = root;
  std::string home = gRoot + "/home";
  std::string support = gRoot + "/appsupport";
  mkdir(home.c_str(), 0755);
  mkdir(support.c_str(), 0755);
  setenv("ZEV_HOME", home.c_str(), 1);
  setenv("ZEV_APP_SUPPORT_DIR", support.c_str(), 1);
  setenv("ZEV_CONSOLE_USER", std::to_string(geteuid()).c_str(), 1);
  unsetenv("TIDEWELL_SCENARIO");
  unsetenv("TIDEWELL_CALL_LOG");

  void* handle = dlopen(ZEV_BENCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  gLibrary.initialize = reinterpret_cast<int (*)(Callback, const char*)>(dlsym(handle, "initializeApplet"));
  gLibrary.process = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "processMessage"));
  gLibrary.release = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "freeMemory"));
  gLibrary.finalize = reinterpret_cast<int (*)()>(dlsym(handle, "finalizeApplet"));
  if (!gLibrary.initialize || !gLibrary.process || !gLibrary.release || !gLibrary.finalize)
    return false;

  std::string loadData = std::string("<CommandLineArguments><appletDIR>") + ZEV_BENCH_BINARY_DIR +
                         "/layout/ZEVApplet</appletDIR><allPackagesVersion>9.0.0.23"
                         "</allPackagesVersion></CommandLineArguments>";
  gLibrary.initialize(ignoreStatus, loadData.c_str());
  std::string start = kCommand;
  start.replace(start.find("zev_getAvailableUpdates"), std::strlen("zev_getAvailableUpdates"),
                "startApplet");
  gLibrary.release(gLibrary.process(start.c_str()));
  gEndCommand = kCommand;
  gEndCommand.replace(gEndCommand.find("zev_getAvailableUpdates"),
                      std::strlen("zev_getAvailableUpdates"), "endApplet");

  char* answer = gLibrary.process(kCommand.c_str());
  if (!answer || std::strncmp(answer, "<result>", 8) != 0) {
    std::fprintf(stderr, "zev_getAvailableUpdates answered %s\n", answer ? answer : "null");
    gLibrary.release(answer);
    return false;
  }
  gAnswerSize = std::strlen(answer) + 1;
  gLibrary.release(answer);
  return true;
}

void tearDown() {
  if (gLibrary.process && !gEndCommand.empty()) gLibrary.release(gLibrary.process(gEndCommand.c_str()));
  if (gLibrary.finalize) gLibrary.finalize();
  if (!gRoot.empty()) nftw(gRoot.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void BM_GetAvailableUpdatesRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    char* answer = gLibrary.process(kCommand.c_str());
    benchmark::DoNotOptimize(answer);
    gLibrary.release(answer);
  }
}
BENCHMARK(BM_GetAvailableUpdatesRoundTrip);

// What the same request costs with libxml2 alone.
void BM_Libxml2Floor(benchmark::State& state) {
  std::string filler(gAnswerSize - 1, 'x');
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(kCommand.data(), static_cast<int>(kCommand.size()), nullptr,
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    for (const char* query : kEnvelopeQueries) {
      xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST query, context);
      if (found && found->nodesetval && found->nodesetval->nodeNr > 0) {
        xmlChar* value = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
        benchmark::DoNotOptimize(value);
        xmlFree(value);
      }
      xmlXPathFreeObject(found);
    }
    xmlXPathObjectPtr data = xmlXPathEvalExpression(BAD_CAST "//command/xmlData", context);
    if (data && data->nodesetval && data->nodesetval->nodeNr > 0 &&
        data->nodesetval->nodeTab[0]->children) {
      xmlBufferPtr buffer = xmlBufferCreate();
      xmlNodeDump(buffer, doc, data->nodesetval->nodeTab[0]->children, 0, 0);
      benchmark::DoNotOptimize(xmlBufferContent(buffer));
      xmlBufferFree(buffer);
    }
    xmlXPathFreeObject(data);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    char* answer = static_cast<char*>(std::malloc(gAnswerSize));
    std::memcpy(answer, filler.c_str(), gAnswerSize);
    benchmark::DoNotOptimize(answer);
    std::free(answer);
  }
}
BENCHMARK(BM_Libxml2Floor);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUp()) {
    std::fprintf(stderr, "could not load the applet with the stand-in engine\n");
    tearDown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tearDown();
  return 0;
}
