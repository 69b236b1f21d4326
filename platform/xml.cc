#include "platform/xml.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

constexpr char kNotWellFormed[] = "The document is not well-formed XML";
constexpr char kNoRootElement[] = "The document has no root element";
constexpr char kTooLarge[] = "The document is too large";
constexpr char kExpandsTooFar[] = "The document's entities expand too far";
constexpr char kBadExpression[] = "Invalid XPath expression";
constexpr char kNotNodeSet[] = "The XPath result is not a node set";

// Once per process; libxml2 is never cleaned up, as the host may use it.
void ensureLibraryReady() {
  static const bool ready = (xmlInitParser(), true);
  (void)ready;
}

void ignoreGenericError(void*, const char*, ...) {}

// Sends every libxml2 message raised on this thread to us for the life of
// the object, and puts back the host's handlers afterwards.
class ErrorCapture {
 public:
  ErrorCapture()
      : savedStructured(xmlStructuredError),
        savedStructuredContext(xmlStructuredErrorContext),
        savedGeneric(xmlGenericError),
        savedGenericContext(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(this, &ErrorCapture::collect);
    xmlSetGenericErrorFunc(this, &ignoreGenericError);
  }
  ~ErrorCapture() {
    xmlSetStructuredErrorFunc(savedStructuredContext, savedStructured);
    xmlSetGenericErrorFunc(savedGenericContext, savedGeneric);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The first error, else the first warning, else fallback.
  std::string description(const char* fallback) const {
    if (!firstError.empty()) return firstError;
    if (!firstWarning.empty()) return firstWarning;
    return fallback;
  }

 private:
  static void collect(void* context, xmlErrorPtr error) {
    ErrorCapture* self = static_cast<ErrorCapture*>(context);
    if (!self || !error) return;
    std::string& slot = error->level == XML_ERR_WARNING ? self->firstWarning : self->firstError;
    if (!slot.empty()) return;
    std::string message = error->message ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    if (error->line > 0) message += " (line " + std::to_string(error->line) + ")";
    slot = message.empty() ? std::string("XML error ") + std::to_string(error->code) : message;
  }

  xmlStructuredErrorFunc savedStructured;
  void* savedStructuredContext;
  xmlGenericErrorFunc savedGeneric;
  void* savedGenericContext;
  std::string firstError;
  std::string firstWarning;
};

struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
// A new context registers XPath's whole function library, which costs more
// than most queries: one context per thread serves every document.
xmlXPathContext* sharedXPathContext() {
  thread_local std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(nullptr));
  return context.get();
}

struct CompiledQueryFree {
  void operator()(xmlXPathCompExpr* query) const { xmlXPathFreeCompExpr(query); }
};
using CompiledQuery = std::unique_ptr<xmlXPathCompExpr, CompiledQueryFree>;

// Compiling a query costs nearly as much as running it on the small
// documents of the system, which asks the same few queries again and again:
// each thread keeps the first ones it compiled. Queries past the limit are
// compiled for one use.
constexpr size_t kCompiledQueryLimit = 64;

xmlXPathCompExpr* compiledQuery(xmlXPathContext* context, const std::string& query,
                                CompiledQuery& once) {
  thread_local std::unordered_map<std::string, CompiledQuery> compiled;
  auto found = compiled.find(query);
  if (found != compiled.end()) return found->second.get();
  CompiledQuery made(xmlXPathCtxtCompile(context, BAD_CAST query.c_str()));
  // A query that does not compile is compiled (and reported) every time.
  if (!made || compiled.size() >= kCompiledQueryLimit) {
    once = std::move(made);
    return once.get();
  }
  return compiled.emplace(query, std::move(made)).first->second.get();
}

struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlBufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// Never entity substitution (XML_PARSE_NOENT), DTD loading or the network.
constexpr int kParseOptions = XML_PARSE_NONET;

bool isBlank(const xmlChar* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

// Drops the text nodes that hold only white space, below every element.
// Iterative: the tree's depth is the document's.
void removeBlankText(xmlDoc* doc) {
  std::vector<xmlNode*> pending;
  for (xmlNode* child = doc->children; child; child = child->next) pending.push_back(child);
  while (!pending.empty()) {
    xmlNode* node = pending.back();
    pending.pop_back();
    if (node->type != XML_ELEMENT_NODE) continue;
    xmlNode* child = node->children;
    while (child) {
      xmlNode* next = child->next;
      if (child->type == XML_TEXT_NODE && isBlank(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        pending.push_back(child);
      }
      child = next;
    }
  }
}

// The price of building what entity references stand for, and the budget
// of one document it is charged against, so that a few bytes of
// declarations cannot grow into gigabytes by nesting or repeating
// references: no more than ten times the document's bytes, or a mebibyte
// for a small one. A copied node costs roughly its size, a copied text its
// bytes; the costs of each entity are worked out once.
class EntityBudget {
 public:
  explicit EntityBudget(size_t documentBytes)
      : budget_(std::max<size_t>(kMinimumBudget, documentBytes * kAmplification)) {}
  EntityBudget(const EntityBudget&) = delete;
  EntityBudget& operator=(const EntityBudget&) = delete;

  // Roughly the memory a copied node takes besides its text.
  static constexpr size_t kNodeCost = sizeof(xmlNode);

  // Spends cost; false, spending nothing, when it would go past the budget.
  bool charge(size_t cost) {
    if (cost > budget_ - spent_) return false;
    spent_ += cost;
    return true;
  }

  // What copying the entity's content costs; references inside it are
  // charged when they are expanded in turn.
  size_t contentCost(xmlEntity* entity) {
    auto known = contentCosts_.find(entity);
    if (known != contentCosts_.end()) return known->second;
    const size_t cost = walkContent(entity, nullptr);
    contentCosts_.emplace(entity, cost);
    return cost;
  }

  // What building what the reference stands for costs in full, every
  // reference inside the entity's content in turn: past the budget for an
  // entity that holds itself or nests deeper than the parser allows.
  size_t expansionCost(xmlDoc* doc, const xmlNode* ref) { return expansionCost(doc, ref, 0); }

 private:
  static constexpr size_t kMinimumBudget = 1024 * 1024;
  static constexpr size_t kAmplification = 10;
  // libxml2 refuses entities nested deeper than 40 while it parses.
  static constexpr int kMaxNesting = 64;

  size_t over() const { return budget_ + 1; }
  size_t add(size_t a, size_t b) const { return std::min(a + b, over()); }

  // The cost of copying the entity's nodes, with the references among them
  // (and in their attributes) added to refs when given.
  size_t walkContent(xmlEntity* entity, std::vector<const xmlNode*>* refs) const {
    size_t cost = 0;
    std::vector<const xmlNode*> nodes;
    for (const xmlNode* node = entity->children; node; node = node->next) nodes.push_back(node);
    while (!nodes.empty() && cost <= budget_) {
      const xmlNode* node = nodes.back();
      nodes.pop_back();
      cost += kNodeCost;
      if (node->type == XML_ENTITY_REF_NODE) {
        if (refs) refs->push_back(node);
        continue;
      }
      if (node->content) cost += xmlStrlen(node->content);
      if (node->type != XML_ELEMENT_NODE) continue;
      for (const xmlNode* child = node->children; child; child = child->next)
        nodes.push_back(child);
      for (const xmlAttr* a = node->properties; a; a = a->next) {
        cost += kNodeCost;
        for (const xmlNode* child = a->children; child; child = child->next) nodes.push_back(child);
      }
    }
    return std::min(cost, over());
  }

  size_t expansionCost(xmlDoc* doc, const xmlNode* ref, int depth) {
    xmlEntity* entity = xmlGetDocEntity(doc, ref->name);
    if (!entity) return 0;
    if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return kNodeCost;
    if (depth > kMaxNesting) return over();
    auto known = expansionCosts_.find(entity);
    if (known != expansionCosts_.end()) return known->second;
    // Past the budget while it is worked out: what a loop costs.
    expansionCosts_[entity] = over();
    std::vector<const xmlNode*> refs;
    size_t cost = walkContent(entity, &refs);
    for (size_t i = 0; i < refs.size() && cost <= budget_; ++i)
      cost = add(cost, expansionCost(doc, refs[i], depth + 1));
    expansionCosts_[entity] = cost;
    return cost;
  }

  const size_t budget_;
  size_t spent_ = 0;
  std::unordered_map<const xmlEntity*, size_t> contentCosts_;
  std::unordered_map<const xmlEntity*, size_t> expansionCosts_;
};

// True when the document declares entities of its own.
bool declaresEntities(const xmlDoc* doc) {
  return (doc->intSubset && doc->intSubset->entities) ||
         (doc->extSubset && doc->extSubset->entities);
}

// True when reading the text of every node (xmlNodeGetContent builds what
// each entity reference stands for, anew on every read) stays within the
// document's budget. The references themselves are the parser's nodes.
bool entityReadsWithinBudget(xmlDoc* doc, size_t documentBytes) {
  if (!declaresEntities(doc)) return true;
  EntityBudget budget(documentBytes);
  const auto chargeReferences = [&](const xmlNode* first, std::vector<const xmlNode*>* pending) {
    for (const xmlNode* child = first; child; child = child->next) {
      if (child->type == XML_ENTITY_REF_NODE) {
        if (!budget.charge(budget.expansionCost(doc, child))) return false;
      } else if (child->type == XML_ELEMENT_NODE && pending) {
        pending->push_back(child);
      }
    }
    return true;
  };
  std::vector<const xmlNode*> pending;
  for (const xmlNode* child = doc->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
  }
  while (!pending.empty()) {
    const xmlNode* element = pending.back();
    pending.pop_back();
    if (!chargeReferences(element->children, &pending)) return false;
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
      if (!chargeReferences(attribute->children, nullptr)) return false;
    }
  }
  return true;
}

// Replaces every entity reference below the elements by what it stands
// for, so that each node written on its own is well-formed without the
// document type that declared it: an entity declared in the document by a
// copy of its content, a predefined one by its character; a reference to
// anything else (external, undeclared) goes, unread. Every copy is charged
// against the document's budget; past it, false.
class EntityExpander {
 public:
  EntityExpander(xmlDoc* doc, size_t readBytes) : doc_(doc), budget_(readBytes) {}
  EntityExpander(const EntityExpander&) = delete;
  EntityExpander& operator=(const EntityExpander&) = delete;

  bool run() {
    std::vector<xmlNode*> pending;
    for (xmlNode* child = doc_->children; child; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) pending.push_back(child);
    }
    while (!pending.empty()) {
      xmlNode* element = pending.back();
      pending.pop_back();
      if (!expandChildren(element, false, &pending)) return false;
      for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        if (!expandChildren(reinterpret_cast<xmlNode*>(attribute), true, nullptr)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kNodeCost = EntityBudget::kNodeCost;

  // The children of parent (an element, or an attribute: text only), with
  // the elements among them (copies included) added to pending.
  bool expandChildren(xmlNode* parent, bool attribute, std::vector<xmlNode*>* pending) {
    bool changed = false;
    xmlNode* child = parent->children;
    while (child) {
      if (child->type == XML_ENTITY_REF_NODE) {
        if (!replace(child, attribute, child)) return false;
        changed = true;
        continue;
      }
      if (child->type == XML_ELEMENT_NODE && pending) pending->push_back(child);
      child = child->next;
    }
    if (changed) mergeText(parent);
    return true;
  }

  // Puts copies of what ref stands for in its place and frees it; next :=
  // the first copy, or what followed ref.
  bool replace(xmlNode* ref, bool attribute, xmlNode*& next) {
    xmlEntity* entity = xmlGetDocEntity(doc_, ref->name);
    if (!budget_.charge(kNodeCost)) return false;
    xmlNode* first = nullptr;
    if (entity && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY && entity->content) {
      first = xmlNewDocText(doc_, entity->content);
      if (!first || !budget_.charge(kNodeCost)) {
        xmlFreeNode(first);
        return false;
      }
      insertBefore(ref, first);
    } else if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
      if (!budget_.charge(budget_.contentCost(entity))) return false;
      for (xmlNode* source = entity->children; source; source = source->next) {
        // An attribute value holds text only.
        if (attribute && source->type != XML_TEXT_NODE && source->type != XML_ENTITY_REF_NODE)
          continue;
        xmlNode* copy = xmlDocCopyNode(source, doc_, 1);
        if (!copy) return false;
        insertBefore(ref, copy);
        if (!first) first = copy;
      }
    }
    next = first ? first : ref->next;
    xmlUnlinkNode(ref);
    xmlFreeNode(ref);
    return true;
  }

  static void insertBefore(xmlNode* at, xmlNode* node) {
    node->parent = at->parent;
    node->prev = at->prev;
    node->next = at;
    if (at->prev)
      at->prev->next = node;
    else
      at->parent->children = node;
    at->prev = node;
  }

  // Joins neighbouring text nodes into one, as the parser would have made
  // them; each run is built once, not by repeated appending.
  static void mergeText(xmlNode* parent) {
    const auto isText = [](const xmlNode* node) {
      return node && node->type == XML_TEXT_NODE && node->name == xmlStringText;
    };
    for (xmlNode* node = parent->children; node; node = node->next) {
      if (!isText(node) || !isText(node->next)) continue;
      std::string joined;
      for (xmlNode* part = node; isText(part); part = part->next) {
        if (part->content) joined += reinterpret_cast<const char*>(part->content);
      }
      while (isText(node->next)) {
        xmlNode* part = node->next;
        xmlUnlinkNode(part);
        xmlFreeNode(part);
      }
      xmlNodeSetContentLen(node, BAD_CAST joined.data(), static_cast<int>(joined.size()));
    }
  }

  xmlDoc* doc_;
  EntityBudget budget_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoding named by the text's XML declaration; "" when it names none.
std::string declaredEncoding(const std::string& text) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (text.compare(at, 5, "<?xml") != 0 || at + 5 >= text.size() || !isSpace(text[at + 5]))
    return "";
  const size_t end = text.find("?>", at);
  if (end == std::string::npos) return "";
  const std::string declaration = text.substr(at, end - at);
  size_t pos = declaration.find("encoding");
  if (pos == std::string::npos) return "";
  pos += 8;
  while (pos < declaration.size() && isSpace(declaration[pos])) ++pos;
  if (pos >= declaration.size() || declaration[pos] != '=') return "";
  ++pos;
  while (pos < declaration.size() && isSpace(declaration[pos])) ++pos;
  if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\'')) return "";
  const char quote = declaration[pos++];
  const size_t close = declaration.find(quote, pos);
  if (close == std::string::npos) return "";
  return declaration.substr(pos, close - pos);
}

void setDocumentEncoding(xmlDoc* doc, const std::string& encoding) {
  if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = encoding.empty() ? nullptr : xmlStrdup(BAD_CAST encoding.c_str());
}

bool isMovableKind(xmlElementType type) {
  static const xmlElementType kMovable[] = {XML_ELEMENT_NODE, XML_TEXT_NODE,
                                            XML_CDATA_SECTION_NODE, XML_COMMENT_NODE,
                                            XML_PI_NODE};
  for (xmlElementType kind : kMovable) {
    if (type == kind) return true;
  }
  return false;
}

// Appends an unlinked node; unlike xmlAddChild it never merges a text node
// into the text before it (which would free the node the caller holds).
void appendChild(xmlNode* parent, xmlNode* node) {
  node->parent = parent;
  node->next = nullptr;
  node->prev = parent->last;
  if (parent->last)
    parent->last->next = node;
  else
    parent->children = node;
  parent->last = node;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the XML character that starts at text[at], or 0 when the
// bytes there are no valid UTF-8 or no character XML allows.
size_t xmlCharacterLength(const std::string& text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  const size_t left = text.size() - at;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(byte(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2))) return 0;
    if (c == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && byte(1) > 0x9F) return 0;  // surrogates
    if (c == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2)) ||
        !isContinuation(byte(3)))
      return 0;
    if (c == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && byte(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string xmlCharacterText(const std::string& text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = xmlCharacterLength(text, at);
    if (length > 0) {
      at += length;
      continue;
    }
    out.append(text, copied, at - copied);
    out += kReplacement;
    copied = ++at;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

XmlDocument parseXmlText(const std::string& text, std::string& error) {
  ensureLibraryReady();
  if (text.size() > INT_MAX) {
    error = kTooLarge;
    return nullptr;
  }
  ErrorCapture capture;
  XmlDocument doc;
  // Text that starts with an element (no byte order mark, no declaration)
  // is read as UTF-8 by the parser itself, without the converter that a
  // named encoding puts in front of it. A failure is read again the named
  // way, so that its description is the same.
  if (text.size() > 1 && text[0] == '<' && text[1] != '?' && text[1] != '\0')
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            kParseOptions));
  if (!doc) {
    ErrorCapture named;
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                            kParseOptions));
    if (!doc) {
      error = named.description(kNotWellFormed);
      return nullptr;
    }
  }
  // libxml2 leaves the references in place, and its own check lets one
  // entity repeated any number of times through.
  if (!entityReadsWithinBudget(doc.get(), text.size())) {
    error = kExpandsTooFar;
    return nullptr;
  }
  setDocumentEncoding(doc.get(), declaredEncoding(text));
  removeBlankText(doc.get());
  return doc;
}

XmlDocument parseXmlBytesLeniently(const std::string& bytes, std::string& error) {
  ensureLibraryReady();
  if (bytes.size() > INT_MAX) {
    error = kTooLarge;
    return nullptr;
  }
  ErrorCapture capture;
  XmlDocument doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                kParseOptions | XML_PARSE_RECOVER));
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    error = capture.description(kNoRootElement);
    return nullptr;
  }
  EntityExpander entities(doc.get(), bytes.size());
  if (!entities.run()) {
    error = kExpandsTooFar;
    return nullptr;
  }
  removeBlankText(doc.get());
  return doc;
}

bool queryXmlNodes(xmlDoc* doc, const std::string& query, std::vector<xmlNode*>& nodes,
                   std::string& error) {
  ensureLibraryReady();
  nodes.clear();
  if (!doc) {
    error = kBadExpression;
    return false;
  }
  ErrorCapture capture;
  xmlXPathContext* context = sharedXPathContext();
  if (!context) {
    error = capture.description(kBadExpression);
    return false;
  }
  // A relative query starts at the document, as an absolute one does.
  context->doc = doc;
  context->node = reinterpret_cast<xmlNode*>(doc);
  CompiledQuery once;
  xmlXPathCompExpr* compiled = compiledQuery(context, query, once);
  std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
      compiled ? xmlXPathCompiledEval(compiled, context) : nullptr);
  context->doc = nullptr;
  context->node = nullptr;
  if (!result) {
    error = capture.description(kBadExpression);
    return false;
  }
  if (result->type != XPATH_NODESET) {
    error = kNotNodeSet;
    return false;
  }
  xmlNodeSet* set = result->nodesetval;
  if (!set) return true;
  xmlXPathNodeSetSort(set);
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNode* node = set->nodeTab[i];
    if (node && node->type != XML_NAMESPACE_DECL) nodes.push_back(node);
  }
  return true;
}

bool xmlStringValue(const xmlNode* node, std::string& value) {
  if (!node) return false;
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return false;
  value = reinterpret_cast<const char*>(content);
  xmlFree(content);
  return true;
}

xmlNode* xmlFirstChild(const xmlNode* node) {
  if (!node) return nullptr;
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) return nullptr;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_DTD_NODE) return child;
  }
  return nullptr;
}

bool writeXmlNode(xmlNode* node, std::string& text) {
  ensureLibraryReady();
  if (!node) return false;
  ErrorCapture capture;
  std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
  if (!buffer) return false;
  if (xmlNodeDump(buffer.get(), node->doc, node, 0, 0) < 0) return false;
  const char* content = reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
  std::string written(content ? content : "", static_cast<size_t>(xmlBufferLength(buffer.get())));
  // An attribute is written as " name=\"value\"".
  if (node->type == XML_ATTRIBUTE_NODE && !written.empty() && written[0] == ' ')
    written.erase(0, 1);
  // A file read leniently may hold bytes of no valid UTF-8 (the parser
  // takes them as they come); what is written reads back all the same.
  text = xmlCharacterText(written);
  return true;
}

bool writeXmlDocument(xmlDoc* doc, std::string& text) {
  ensureLibraryReady();
  if (!doc) return false;
  ErrorCapture capture;
  xmlChar* memory = nullptr;
  int size = 0;
  // Writes UTF-8 and declares it, and puts the document's encoding back.
  xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 1);
  if (!memory) return false;
  text = xmlCharacterText(
      std::string(reinterpret_cast<const char*>(memory), size > 0 ? static_cast<size_t>(size) : 0));
  xmlFree(memory);
  return true;
}

bool isXmlName(const std::string& name) {
  ensureLibraryReady();
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  return xmlValidateName(BAD_CAST name.c_str(), 0) == 0;
}

xmlNode* newXmlElement(xmlDoc* doc, const std::string& name, const std::string& rawValue) {
  ensureLibraryReady();
  if (!isXmlName(name)) return nullptr;
  const std::string value = xmlCharacterText(rawValue);
  if (value.size() > INT_MAX) return nullptr;
  xmlNode* element = xmlNewDocNode(doc, nullptr, BAD_CAST name.c_str(), nullptr);
  if (!element) return nullptr;
  if (!value.empty()) {
    // Text, never markup: xmlNodeSetContent would read "&amp;" as "&".
    xmlNode* text = xmlNewDocTextLen(doc, BAD_CAST value.data(), static_cast<int>(value.size()));
    if (!text) {
      xmlFreeNode(element);
      return nullptr;
    }
    appendChild(element, text);
  }
  return element;
}

bool moveXmlNode(xmlNode* node, xmlNode* parent) {
  ensureLibraryReady();
  if (!node || !parent || !isMovableKind(node->type) || parent->type != XML_ELEMENT_NODE)
    return false;
  for (xmlNode* up = parent; up; up = up->parent) {
    if (up == node) return false;
  }
  ErrorCapture capture;
  if (node->doc != parent->doc) {
    if (!node->doc || !parent->doc) return false;
    // Unlinks the node and gives it and its subtree to the new document.
    if (xmlDOMWrapAdoptNode(nullptr, node->doc, node, parent->doc, parent, 0) != 0) return false;
    xmlUnlinkNode(node);
  } else {
    xmlUnlinkNode(node);
  }
  appendChild(parent, node);
  return true;
}

}  // namespace platform
