#include "platform/xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/applet/child_process.h"

namespace {

// What libxml2 makes of a text read as UTF-8 by name: the document written
// out, or the first error's message.
struct NamedRead {
  bool ok = false;
  std::string written, firstError;
};

void keepFirst(void* context, xmlErrorPtr error) {
  std::string& first = *static_cast<std::string*>(context);
  if (!first.empty() || !error || error->level == XML_ERR_WARNING || !error->message) return;
  first = error->message;
  while (!first.empty() && first.back() == '\n') first.pop_back();
}

NamedRead readNamed(const std::string& text) {
  NamedRead read;
  xmlSetStructuredErrorFunc(&read.firstError, keepFirst);
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc) {
    read.ok = true;
    // As the wrapper leaves it for a text that declares no encoding.
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = nullptr;
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &bytes, &size);
    read.written.assign(reinterpret_cast<const char*>(bytes), size);
    xmlFree(bytes);
    xmlFreeDoc(doc);
  }
  return read;
}

}  // namespace

// Text that starts with an element is read without the converter that a
// named encoding puts in front of the parser. Every text must still come out
// as the named read makes it: the same document, or the same failure.
TEST(Xml, TextsStartingWithAnElementReadAsTheNamedReadReadsThem) {
  const std::string rows[] = {
      "<a>ok</a>",
      "<a>caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</a>",
      "<a b='\xc3\xa9'/>",
      "<a>\xff</a>",
      "<a>\xc3\x28</a>",
      "<a>\xed\xa0\x80</a>",
      "<a>\xf4\x90\x80\x80</a>",
      "<\xff/>",
      "<a>x</a>\xff",
      std::string("<a>\0</a>", 8),
      "<a>&#xe9;</a>",
      "<!-- c --><a/>",
      "<a><b>1</b><b>2</b></a>",
      "<a>",
  };
  for (const std::string& text : rows) {
    const NamedRead named = readNamed(text);
    std::string error;
    platform::XmlDocument doc = platform::parseXmlText(text, error);
    ASSERT_EQ(doc != nullptr, named.ok) << text;
    if (!doc) {
      EXPECT_EQ(error.substr(0, named.firstError.size()), named.firstError) << text;
      continue;
    }
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &bytes, &size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), named.written) << text;
    xmlFree(bytes);
  }
}

// A text's entity references may make at most ten times its bytes (a
// mebibyte for a small text) when its nodes are read, counted once for the
// whole document; a text that would make more is refused as not parsing.
TEST(Xml, TextsWhoseEntitiesWouldMakeTooMuchAreRefused) {
  const std::string kib4(4096, 'e');
  const auto times = [](const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string declared = "<!DOCTYPE a [<!ENTITY e \"" + kib4 + "\"><!ENTITY f \"" +
                               times("&e;", 16) + "\">]>";
  const struct {
    const char* label;
    std::string text;
    size_t value;  // the root's text when read; 0: refused
  } rows[] = {
      {"200 references", declared + "<a>" + times("&e;", 200) + "</a>", 200 * 4096},
      {"300 references", declared + "<a>" + times("&e;", 300) + "</a>", 0},
      {"300 spread over elements and attributes",
       declared + "<a>" + times("<b c='&e;&e;'>&e;</b>", 100) + "</a>", 0},
      {"in an attribute", declared + "<a b='" + times("&e;", 300) + "'/>", 0},
      {"nested", declared + "<a>" + times("&f;", 20) + "</a>", 0},
      // Ten times 300 kB.
      {"a larger text has a larger budget",
       declared + "<a>" + std::string(300 * 1024, 'x') + times("&e;", 600) + "</a>",
       300 * 1024 + 600 * 4096},
  };
  for (const auto& row : rows) {
    std::string error;
    platform::XmlDocument doc = platform::parseXmlText(row.text, error);
    ASSERT_EQ(doc != nullptr, row.value != 0) << row.label;
    if (!doc) {
      EXPECT_EQ(error, "The document's entities expand too far") << row.label;
      continue;
    }
    std::string value;
    ASSERT_TRUE(platform::xmlStringValue(xmlDocGetRootElement(doc.get()), value)) << row.label;
    EXPECT_EQ(value.size(), row.value) << row.label;
  }
}

// A query that does not compile is reported alike every time it is asked,
// not only the first time.
TEST(Xml, AnInvalidQueryAskedAgainFailsWithTheSameError) {
  std::string error;
  platform::XmlDocument doc = platform::parseXmlText("<a><b/></a>", error);
  ASSERT_TRUE(doc);
  for (const char* query : {"//[", "count(", "/a/b[@"}) {
    std::vector<xmlNode*> nodes;
    std::string first, second;
    EXPECT_FALSE(platform::queryXmlNodes(doc.get(), query, nodes, first)) << query;
    EXPECT_FALSE(platform::queryXmlNodes(doc.get(), query, nodes, second)) << query;
    EXPECT_FALSE(first.empty()) << query;
    EXPECT_EQ(second, first) << query;
  }
}

// Threads that query their own documents at once, each with queries of its
// own, get their own nodes: what each thread keeps of its queries is its own.
// Each trial runs in a fresh child, whose threads start with nothing kept; a
// child that crashes or hangs (the alarm) fails the trial.
TEST(Xml, ThreadsQueryingAtOnceGetTheirOwnAnswers) {
  constexpr int kTrials = 8;
  constexpr int kThreads = 8;
  constexpr int kQueries = 40;  // per thread; together past what one thread keeps
  const auto race = [] {
    alarm(30);
    std::atomic<int> waiting{kThreads};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &waiting, &wrong] {
        const std::string branch = "t" + std::to_string(t);
        std::string text = "<r><" + branch + ">";
        for (int i = 0; i < kQueries; ++i)
          text += "<n" + std::to_string(i) + ">" + std::to_string(t * 1000 + i) + "</n" +
                  std::to_string(i) + ">";
        text += "</" + branch + "></r>";
        std::string error;
        platform::XmlDocument doc = platform::parseXmlText(text, error);
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        for (int round = 0; round < 2; ++round) {
          for (int i = 0; i < kQueries; ++i) {
            std::vector<xmlNode*> nodes;
            std::string value;
            const std::string query = "/r/" + branch + "/n" + std::to_string(i);
            if (!doc || !platform::queryXmlNodes(doc.get(), query, nodes, error) ||
                nodes.size() != 1 || !platform::xmlStringValue(nodes[0], value) ||
                value != std::to_string(t * 1000 + i))
              ++wrong;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return wrong.load() == 0;
  };
  for (int trial = 0; trial < kTrials; ++trial)
    EXPECT_EQ(testing_support::runInChild(race), 0) << "trial " << trial;
}
