#include "platform/xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>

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
