/*
 * Loads XML into one member document and answers queries from it; the node-building methods work
 * on whatever tree the given nodes belong to and never look at that member. Both initialisers
 * parse into a local and move it into the member last, so the member is either null or a parsed
 * tree. Memory has two owners: a document frees the nodes in its tree, while the autorelease pool
 * frees node lists and elements not yet added anywhere. Such an element leads to its pool record
 * through _private, and adding it to a tree cancels the pool's claim.
 */
#include "applet/xml_parser.h"

#include <cstddef>
#include <cstring>
#include <exception>

#include "applet/logger.h"
#include "platform/atomic_file.h"
#include "platform/autorelease_pool.h"
#include "platform/home_files.h"

namespace {

constexpr char kComponent[] = "XMLParser";

// These are printf formats: the %s and %d in each must match the arguments at the calls that log
// it.
constexpr char kNotInitializedLine[] = "XML Not initialized";
constexpr char kAlreadyInitializedLine[] =
    "Error Description : XML is already initialized, tring to initilize again.";
constexpr char kUnreadableFileLine[] =
    "ERROR invalid xml file path. Could not read data from path %s";
constexpr char kBadFileLine[] = "Error in initWithXMLPath %s";
constexpr char kErrorDescriptionLine[] = "Error Description %s";
constexpr char kPlatformExceptionLine[] =
    "Caught NSException in initWithXMLString with exception name as %s and reason as %s";
constexpr char kExceptionLine[] = "Caught Exception in initWithXMLString";
constexpr char kBadTextLine[] = "Error in initWithXMLString, error description - %s";
constexpr char kExceptionName[] = "std::exception";

constexpr char kValueNoDocumentLine[] = "Error in stringValueForXQuery for query - %s";
constexpr char kValueNoMatchLine[] = "Node count < 0 in stringValueForXQuery for query - %s";
constexpr char kValueMissingLine[] =
    "Error is accessing property value in stringValueForXQuery for query - %s";
constexpr char kListNoDocumentLine[] = "Error in stringValueListForXQuery - %s";
constexpr char kListQueryFailedLine[] =
    "Node count < 0 in getNodeForXQuery for query - %s. or got error %s";
constexpr char kListValueMissingLine[] = "stringValueListForXQuery - %s - NULL at %d";
constexpr char kNodeNoDocumentLine[] = "Error in getNodeForXQuery for query - %s";
constexpr char kNodeNoMatchLine[] = "Node count < 0 in getNodeForXQuery for query - %s";
constexpr char kNodeListNoDocumentLine[] = "Error in getNodeListForXQuery for query - %s";
constexpr char kNodeListQueryFailedLine[] =
    "Node Not found in getNodeListForXQuery for query - %s - err( %s )";
constexpr char kIndexNoDocumentLine[] = "Error in getNodeAtIndexFromNodeList";
constexpr char kIndexNullListLine[] = "Error in getNodeAtIndexFromNodeList, TQNodeList is NULL";
constexpr char kIndexBadLine[] = "Error in getNodeAtIndexFromNodeList, invalid index - %d ";

constexpr char kNodeStringNoDocumentLine[] = "Error in getNodeXMLString";
constexpr char kNodeStringNullLine[] = "Error in getNodeXMLString, node is null";
constexpr char kNodeStringNoChildLine[] = "Error in getNodeXMLString, current node is null";
constexpr char kFirstChildNoDocumentLine[] = "Error in getNodeFirstChildString";
constexpr char kFirstChildNullLine[] = "Error in getNodeFirstChildString, node is null!";
constexpr char kFirstChildNoChildLine[] = "Error in getNodeFirstChildString, curNode is null!";
constexpr char kOfNodeNoDocumentLine[] = "Error invalid access in getNodeXMLStringOfNode";

constexpr char kRootNoDocumentLine[] = "Error in getRootNode";
constexpr char kCreateFailedLine[] = "Error in createNodeWithNameAndValue, XML Not initialized.";
constexpr char kAddNullParentLine[] = "Error in createNodeWithNameAndValue, node is null!";
constexpr char kAddCreateFailedLine[] = "createNodeWithNameAndValue fails inside addChildToNode!";
constexpr char kMoveNullLine[] = "Error in addChildToNode, newNode or node is null!";
constexpr char kMoveRefusedLine[] = "Error in addChildToNode, node cannot be added there!";
constexpr char kAttributeNullLine[] = "Error in addAttributeToNode, node is null!";
constexpr char kAttributeBadNameLine[] = "Error in addAttributeToNode, invalid name - %s";
constexpr char kXMLStringNoDocumentLine[] = "Error in getXMLString";

Logger* log() { return Logger::getInstance(); }

// An element made by createNodeWithNameAndValue. It lives in a document of
// its own (as no child of it), so that adding it anywhere is an adoption;
// the pool frees it unless it was added to a tree first.
struct OrphanElement {
  // Has no link down to node, so freeing this document would not free the element; releaseOrphan
  // does that by hand.
  platform::XmlDocument home;
  // Null once claimOrphan has run; releaseOrphan then frees only the record and its empty
  // document.
  xmlNode* node;
};

void releaseOrphan(void* object) {
  OrphanElement* orphan = static_cast<OrphanElement*>(object);
  // The node before its document: freeing it reads the document.
  if (orphan->node) xmlFreeNode(orphan->node);
  delete orphan;
}

// The orphan's node now belongs to a tree, which frees it.
void claimOrphan(xmlNode* node) {
  // Null means there is no record to settle, as after an earlier claim, so moving the same node a
  // second time changes nothing here.
  OrphanElement* orphan = static_cast<OrphanElement*>(node->_private);
  if (!orphan) return;
  // Both directions are cut: the pool's later releaseOrphan skips the node, and the node, which
  // may outlive the record, keeps no pointer to it.
  orphan->node = nullptr;
  node->_private = nullptr;
}

// Deletes the vector alone; the nodes it points to belong to their document.
void releaseNodeList(void* object) { delete static_cast<std::vector<xmlNode*>*>(object); }

// No document of the system comes near this; a bigger file is not read.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

}  // namespace

XMLParser::XMLParser() = default;

XMLParser::~XMLParser() = default;

bool XMLParser::initWithXMLPath(const std::string& path) {
  // Tested before the file is read, so a refused call costs no I/O and leaves the current document
  // as it is.
  if (document) {
    log()->fatal(kComponent, kAlreadyInitializedLine);
    return false;
  }
  std::string bytes;
  int error = 0;
  if (!platform::readFileBelowHome(path, kMaxFileBytes, bytes, error)) {
    log()->fatal(kComponent, kUnreadableFileLine, path.c_str());
    log()->fatal(kComponent, kErrorDescriptionLine, std::strerror(error));
    return false;
  }
  std::string description;
  platform::XmlDocument parsed = platform::parseXmlBytesLeniently(bytes, description);
  // Even the lenient parse can end without a document, so the result still needs this test.
  if (!parsed) {
    log()->fatal(kComponent, kBadFileLine, path.c_str());
    log()->fatal(kComponent, kErrorDescriptionLine, description.c_str());
    return false;
  }
  // The member is set last: after any failure above it is still null, and the same parser can be
  // initialised again from a file or a text.
  document = std::move(parsed);
  return true;
}

bool XMLParser::initWithXMLString(const std::string& text) {
  if (document) {
    log()->fatal(kComponent, kAlreadyInitializedLine);
    return false;
  }
  platform::XmlDocument parsed;
  std::string description;
  // An exception out of the parse ends here as a logged false. The local parsed is declared
  // outside the try so that it can be tested and moved from afterwards.
  try {
    parsed = platform::parseXmlText(text, description);
  } catch (const std::exception& e) {
    log()->fatal(kComponent, kPlatformExceptionLine, kExceptionName, e.what());
    return false;
  } catch (...) {
    log()->fatal(kComponent, kExceptionLine);
    return false;
  }
  if (!parsed) {
    // Text that does not parse costs only a debug line, whereas a file that does not parse is
    // logged as fatal.
    log()->debug(kComponent, kBadTextLine, description.c_str());
    return false;
  }
  document = std::move(parsed);
  return true;
}

bool XMLParser::writeXMLToPath(const std::string& path) {
  if (path.empty() || !document) return false;
  std::string text;
  // The whole text is built in memory before the file is written, so a document that cannot be
  // serialised leaves an existing file alone.
  if (!platform::writeXmlDocument(document.get(), text)) return false;
  int error = 0;
  return platform::writeFileAtomically(path, text.data(), text.size(), error);
}

// Guards the queries and node readers. A caller adds its own line after this one, so such a call
// without a document leaves two debug lines.
bool XMLParser::isNotInitialized() const {
  if (document) return false;
  log()->debug(kComponent, kNotInitializedLine);
  return true;
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& value) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kValueNoDocumentLine, query.c_str());
    return false;
  }
  std::vector<xmlNode*> nodes;
  std::string error;
  // A failed query and an empty result share one line, and the error text is not logged. The empty
  // test must stay ahead of front(), which is undefined on an empty vector.
  if (!platform::queryXmlNodes(document.get(), query, nodes, error) || nodes.empty()) {
    log()->debug(kComponent, kValueNoMatchLine, query.c_str());
    return false;
  }
  // Read into a local so that a failure cannot leave value half changed; the swap then hands the
  // text over without a copy.
  std::string found;
  if (!platform::xmlStringValue(nodes.front(), found)) {
    log()->debug(kComponent, kValueMissingLine, query.c_str());
    return false;
  }
  value.swap(found);
  return true;
}

bool XMLParser::stringValueListForXQuery(const std::string& query,
                                         std::vector<std::string>& values, int* count) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kListNoDocumentLine, query.c_str());
    return false;
  }
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!platform::queryXmlNodes(document.get(), query, nodes, error)) {
    log()->error(kComponent, kListQueryFailedLine, query.c_str(), error.c_str());
    return false;
  }
  // Counts this call's additions, not the size of values. If values arrives with 2 entries and 3
  // nodes match, the second of them without a value, values ends with 4 entries and count is 2.
  int appended = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string value;
    if (!platform::xmlStringValue(nodes[i], value)) {
      // The number logged is the node's position in the query result, counted from 0. After a
      // skipped node it no longer matches positions among the appended values.
      log()->error(kComponent, kListValueMissingLine, query.c_str(), static_cast<int>(i));
      continue;
    }
    values.push_back(std::move(value));
    ++appended;
  }
  if (count) *count = appended;
  return true;
}

xmlNode* XMLParser::getNodeForXQuery(const std::string& query) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kNodeNoDocumentLine, query.c_str());
    return nullptr;
  }
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!platform::queryXmlNodes(document.get(), query, nodes, error) || nodes.empty()) {
    log()->debug(kComponent, kNodeNoMatchLine, query.c_str());
    return nullptr;
  }
  // The vector goes with this call, but the node is owned by the document and stays valid.
  return nodes.front();
}

TQNodeList XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kNodeListNoDocumentLine, query.c_str());
    return nullptr;
  }
  std::vector<xmlNode*> nodes;
  std::string error;
  if (!platform::queryXmlNodes(document.get(), query, nodes, error)) {
    log()->debug(kComponent, kNodeListQueryFailedLine, query.c_str(), error.c_str());
    return nullptr;
  }
  // No match is a quiet null that leaves count unwritten, so a caller must check the list before
  // it reads count.
  if (nodes.empty()) return nullptr;
  // The local vector would die on return, so its contents move into a heap vector that the pool
  // deletes; the caller must not delete it.
  std::vector<xmlNode*>* list = new std::vector<xmlNode*>(std::move(nodes));
  platform::autorelease(&releaseNodeList, list);
  if (count) *count = static_cast<int>(list->size());
  return list;
}

xmlNode* XMLParser::getNodeAtIndexFromNodeList(TQNodeList list, int index) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kIndexNoDocumentLine);
    return nullptr;
  }
  if (!list) {
    log()->debug(kComponent, kIndexNullListLine);
    return nullptr;
  }
  // With 3 nodes the indexes 0 to 2 pass, while -1 and 3 give the debug line and null. The index
  // is checked against the list alone; nothing ties the list to this parser.
  if (index < 0 || static_cast<size_t>(index) >= list->size()) {
    log()->debug(kComponent, kIndexBadLine, index);
    return nullptr;
  }
  return (*list)[static_cast<size_t>(index)];
}

bool XMLParser::getNodeXMLString(xmlNode* node, std::string& text) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kNodeStringNoDocumentLine);
    return false;
  }
  if (!node) {
    log()->debug(kComponent, kNodeStringNullLine);
    return false;
  }
  xmlNode* child = platform::xmlFirstChild(node);
  // Siblings after the first child are left out: with children a and b only a is written. A
  // childless node and a failed write share the same line and result.
  if (!child || !platform::writeXmlNode(child, text)) {
    log()->debug(kComponent, kNodeStringNoChildLine);
    return false;
  }
  return true;
}

bool XMLParser::getNodeXMLStringOfNode(xmlNode* node, std::string& text) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kOfNodeNoDocumentLine);
    return false;
  }
  if (!node) {
    // The same line as in getNodeXMLString, so the log alone does not tell which of the two was
    // given a null node.
    log()->debug(kComponent, kNodeStringNullLine);
    return false;
  }
  return platform::writeXmlNode(node, text);
}

bool XMLParser::getNodeFirstChildString(xmlNode* node, std::string& text) {
  if (isNotInitialized()) {
    log()->debug(kComponent, kFirstChildNoDocumentLine);
    return false;
  }
  if (!node) {
    log()->debug(kComponent, kFirstChildNullLine);
    return false;
  }
  // Repeats the steps of getNodeXMLString; a change to which child is taken must be made in both
  // to keep their answers equal.
  xmlNode* child = platform::xmlFirstChild(node);
  if (!child || !platform::writeXmlNode(child, text)) {
    log()->debug(kComponent, kFirstChildNoChildLine);
    return false;
  }
  return true;
}

bool XMLParser::getRootNode(xmlNode*& root) {
  // Tests the member directly, so a missing document leaves one debug line here instead of the two
  // that go with isNotInitialized.
  if (!document) {
    log()->debug(kComponent, kRootNoDocumentLine);
    return false;
  }
  root = xmlDocGetRootElement(document.get());
  return true;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                           xmlNode*& node) {
  platform::XmlDocument home(xmlNewDoc(BAD_CAST "1.0"));
  xmlNode* element = home ? platform::newXmlElement(home.get(), name, value) : nullptr;
  if (!element) {
    // The wording speaks of initialisation, but the member document plays no part: the line marks
    // a failed xmlNewDoc or an element that could not be made.
    log()->debug(kComponent, kCreateFailedLine);
    return false;
  }
  // The document must move into the record: left in the local, it would be freed on return while
  // the element still refers to it.
  OrphanElement* orphan = new OrphanElement{std::move(home), element};
  // Lets claimOrphan find the record when all it has is the node.
  element->_private = orphan;
  // The pool owns the record from here on and deletes it in either case; only the element's fate
  // depends on whether it was claimed.
  platform::autorelease(&releaseOrphan, orphan);
  node = element;
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value,
                               xmlNode* parent) {
  if (!parent) {
    log()->debug(kComponent, kAddNullParentLine);
    return false;
  }
  // Checked before the new element is made, so a refusal here has nothing to free.
  if (parent->type != XML_ELEMENT_NODE) {
    log()->debug(kComponent, kMoveRefusedLine);
    return false;
  }
  // Made in the parent's document at once: the same element as an
  // autoreleased one moved there, without the adoption.
  xmlNode* element = platform::newXmlElement(parent->doc, name, value);
  if (!element) {
    log()->debug(kComponent, kCreateFailedLine);
    log()->debug(kComponent, kAddCreateFailedLine);
    return false;
  }
  if (!platform::moveXmlNode(element, parent)) {
    // This element has no orphan record and no pool entry, so after a refused move nothing else
    // would free it.
    xmlFreeNode(element);
    log()->debug(kComponent, kMoveRefusedLine);
    return false;
  }
  return true;
}

bool XMLParser::addChildToNode(xmlNode* node, xmlNode* parent) {
  if (!node || !parent) {
    log()->debug(kComponent, kMoveNullLine);
    return false;
  }
  if (!platform::moveXmlNode(node, parent)) {
    log()->debug(kComponent, kMoveRefusedLine);
    return false;
  }
  // Only after the move has succeeded: a refused node keeps its record, or nothing would free it.
  // Once an element from createNodeWithNameAndValue is added under a root, the pool later deletes
  // just the record and the document it was made in, and the tree frees the element.
  claimOrphan(node);
  return true;
}

bool XMLParser::addAttributeToNode(xmlNode* element, const std::string& name,
                                   const std::string& value) {
  // A null pointer and a node of another type, such as a text node, share one line.
  if (!element || element->type != XML_ELEMENT_NODE) {
    log()->debug(kComponent, kAttributeNullLine);
    return false;
  }
  // xmlSetProp does not check the name itself; one such as "a b" would be stored and make the
  // written document malformed.
  if (!platform::isXmlName(name)) {
    log()->debug(kComponent, kAttributeBadNameLine, name.c_str());
    return false;
  }
  // xmlSetProp keeps the value as text; the writer escapes it.
  const std::string text = platform::xmlCharacterText(value);
  // An attribute of that name already on the element gets the new value instead of a second entry.
  // The call copies the text, so the local may go afterwards.
  return xmlSetProp(element, BAD_CAST name.c_str(), BAD_CAST text.c_str()) != nullptr;
}

bool XMLParser::getXMLString(std::string& text) {
  if (!document) {
    log()->debug(kComponent, kXMLStringNoDocumentLine);
    return false;
  }
  return platform::writeXmlDocument(document.get(), text);
}
