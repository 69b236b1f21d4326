/*
 * Reads a status envelope with libxml2 and reports its message, its inner XML and any progress.
 * The envelope is parsed once, the children of xmlData are written back out as text, and
 * readProgress parses that text again as a document of its own. This lets readProgress also work
 * on an xmlData string alone.
 */
#include "host/status_message.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zevhost {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

using Document = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

Document parse(const char* text, size_t size) {
  // xmlReadMemory takes an int length, so a larger size must be refused before the cast.
  if (!text || size == 0 || size > static_cast<size_t>(INT32_MAX)) return Document(nullptr, xmlFreeDoc);
  return Document(xmlReadMemory(text, static_cast<int>(size), nullptr, nullptr, kParseOptions), xmlFreeDoc);
}

bool named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* child(const xmlNode* parent, const char* name) {
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (named(n, name)) return n;
  }
  return nullptr;
}

std::string content(const xmlNode* node) {
  // xmlNodeGetContent returns a newly allocated string holding the text of all descendants, which
  // must be freed with xmlFree.
  std::unique_ptr<xmlChar, void (*)(void*)> text(xmlNodeGetContent(node), [](void* p) { xmlFree(p); });
  return text ? reinterpret_cast<const char*>(text.get()) : std::string();
}

// The XML text of the node's children, unformatted.
std::string innerXML(xmlDocPtr doc, const xmlNode* node) {
  std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (!buffer) return std::string();
  for (xmlNode* n = node->children; n; n = n->next) xmlNodeDump(buffer.get(), doc, n, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<size_t>(xmlBufferLength(buffer.get())));
}

bool readPercent(const std::string& text, int& percent) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number from 0 to 100: "42" passes, while "42%" and "101" leave
  // percent unchanged.
  if (text.empty() || *end != '\0' || v < 0 || v > 100) return false;
  percent = static_cast<int>(v);
  return true;
}

}  // namespace

StatusMessage readStatusMessage(const char* text) {
  StatusMessage status;
  Document doc = parse(text, text ? std::strlen(text) : 0);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // Another root element, or text that does not parse, returns the defaults with readable false.
  if (!named(root, "command")) return status;
  status.readable = true;
  if (const xmlNode* m = child(root, "message")) status.message = content(m);
  if (const xmlNode* x = child(root, "xmlData")) status.xmlData = innerXML(doc.get(), x);
  status.isProgress = readProgress(status.xmlData, status.percent);
  return status;
}

bool readProgress(const std::string& xmlData, int& percent) {
  Document doc = parse(xmlData.c_str(), xmlData.size());
  // progress must be a direct child of the root, as in <result><progress>40</progress></result>.
  const xmlNode* progress = child(doc ? xmlDocGetRootElement(doc.get()) : nullptr, "progress");
  if (!progress) return false;
  const xmlNode* percentage = child(progress, "percentage");
  // The percentage element is preferred because the text of progress joins all its children: 40
  // followed by a sibling holding 7 would read as 407.
  if (!readPercent(content(percentage ? percentage : progress), percent)) percent = 0;
  return true;
}

}  // namespace zevhost
