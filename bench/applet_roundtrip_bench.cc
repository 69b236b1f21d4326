// One request as the host makes it: processMessage of a zev_getAvailableUpdates
// command against the stand-in engine, then freeMemory of the answer. Beside
// it the floor of the same work done with libxml2 alone: parse the same
// command text, read the same XPaths as the envelope does, and write an
// answer of the same size. Everything lives under a temporary root that is
// removed at the end.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/compare.h"
#include "bench/hosted_applet.h"

namespace {

// Keeps a value the compiler would otherwise drop as unused.
template <class T>
void keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

const std::string kCommand = bench::HostedApplet::command("zev_getAvailableUpdates", "<zevArgs/>");

const char* const kEnvelopeQueries[] = {
    "//command/message",       "//command/targetID",      "//command/sourceID",
    "//command/targetType",    "//command/targetVersion", "//command/sourceVersion",
    "//command/isAsync",       "//command/enableLog",     "//command/windowID",
};

bench::HostedApplet gApplet;
size_t gAnswerSize = 0;

bool setUp() {
  if (!gApplet.load()) return false;
  gApplet.initialize("9.0.0.23");
  gApplet.call("startApplet");
  const std::string answer = gApplet.call("zev_getAvailableUpdates");
  if (answer.compare(0, 8, "<result>") != 0) {
    std::fprintf(stderr, "zev_getAvailableUpdates answered %s\n", answer.c_str());
    return false;
  }
  gAnswerSize = answer.size() + 1;
  return true;
}

void roundTrip() {
  char* answer = gApplet.process(kCommand.c_str());
  keep(answer);
  gApplet.release(answer);
}

// What the same request costs with libxml2 alone.
void libxml2Floor() {
  static const std::string filler(gAnswerSize - 1, 'x');
  xmlDocPtr doc = xmlReadMemory(kCommand.data(), static_cast<int>(kCommand.size()), nullptr,
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  for (const char* query : kEnvelopeQueries) {
    xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST query, context);
    if (found && found->nodesetval && found->nodesetval->nodeNr > 0) {
      xmlChar* value = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
      keep(value);
      xmlFree(value);
    }
    xmlXPathFreeObject(found);
  }
  xmlXPathObjectPtr data = xmlXPathEvalExpression(BAD_CAST "//command/xmlData", context);
  if (data && data->nodesetval && data->nodesetval->nodeNr > 0 &&
      data->nodesetval->nodeTab[0]->children) {
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, data->nodesetval->nodeTab[0]->children, 0, 0);
    keep(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
  }
  xmlXPathFreeObject(data);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  char* answer = static_cast<char*>(std::malloc(gAnswerSize));
  std::memcpy(answer, filler.c_str(), gAnswerSize);
  keep(answer);
  std::free(answer);
}

}  // namespace

int main() {
  if (!setUp()) {
    std::fprintf(stderr, "could not load the applet with the stand-in engine\n");
    gApplet.finish();
    return 1;
  }
  bench::Options options;
  options.iterations = 10000;
  bench::compare("zev_getAvailableUpdates round trip", options, roundTrip, libxml2Floor);
  gApplet.finish();
  return bench::finish();
}

