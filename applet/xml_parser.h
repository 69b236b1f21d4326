// XMLParser: the owner of one XML document, read from a text or a file,
// with XPath queries for values and nodes, node building and writing the
// document out. Every failure is a false or null result and a line of the
// component "XMLParser"; nothing throws.
//
// The document comes from the first successful initialisation and is kept
// until the parser goes; a second initialisation is refused. Whitespace-only
// text nodes are dropped when parsing. Queries are XPath 1.0 location paths
// evaluated against the whole document; their nodes come in document order.
//
// Nodes handed out belong to their document: valid while the parser lives
// and the node stays in it. A node made by createNodeWithNameAndValue
// belongs to no document and is freed with the innermost autorelease pool
// unless it has been added to a document first. An out value is written
// only when its operation succeeds. Values that XML cannot carry (bytes of
// no valid UTF-8, control characters) are stored with U+FFFD in their place.
#ifndef ZEV_APPLET_XML_PARSER_H_
#define ZEV_APPLET_XML_PARSER_H_

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "platform/xml.h"

// The nodes of one query, non-empty, in document order; autoreleased: valid
// until the innermost autorelease pool of the caller is released.
typedef const std::vector<xmlNode*>* TQNodeList;

class XMLParser {
 public:
  XMLParser();
  ~XMLParser();

  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // Reads and parses a file, repairing malformed XML where possible. Regular
  // files of up to 16 MiB only; below another user's home a root process
  // follows no link to it (platform/home_files.h). Entities declared in the
  // file are resolved into its nodes, within a budget; others are dropped.
  bool initWithXMLPath(const std::string& path);
  // Parses a UTF-8 text; the encoding it declares is remembered. A text
  // whose entities would expand past a budget does not parse.
  bool initWithXMLString(const std::string& text);

  // Writes the document pretty-printed in UTF-8, atomically; the declared
  // encoding of the document stays what it was. False for an empty path or
  // without a document.
  bool writeXMLToPath(const std::string& path);

  // True when there is no document (with a debug line).
  bool isNotInitialized() const;

  // The string value of the first node of the query ("" for an empty
  // element); false when nothing matches.
  bool stringValueForXQuery(const std::string& query, std::string& value);
  // Appends the string value of every node of the query to values (not
  // cleared); count (may be null) = the number appended. True also for no
  // match; false when the query fails.
  bool stringValueListForXQuery(const std::string& query, std::vector<std::string>& values,
                                int* count);

  // The first node of the query, or null.
  xmlNode* getNodeForXQuery(const std::string& query);
  // Every node of the query, or null for no match or a failed query; count
  // (may be null) = the number of nodes when there are any.
  TQNodeList getNodeListForXQuery(const std::string& query, int* count);
  // The node at index, or null when the index is out of range.
  xmlNode* getNodeAtIndexFromNodeList(TQNodeList list, int index);

  // The XML text (not pretty-printed) of the node's first child.
  bool getNodeXMLString(xmlNode* node, std::string& text);
  // The XML text of the node itself.
  bool getNodeXMLStringOfNode(xmlNode* node, std::string& text);
  // As getNodeXMLString, with lines of its own.
  bool getNodeFirstChildString(xmlNode* node, std::string& text);

  // The root element (null when the document has none); false without a
  // document.
  bool getRootNode(xmlNode*& root);

  // A new autoreleased element, value as its text; no document needed.
  // False for a name that is not an XML name.
  bool createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                  xmlNode*& node);
  // Appends a new element with that name and text to parent.
  bool addChildToNode(const std::string& name, const std::string& value, xmlNode* parent);
  // Moves node, from wherever it is (another parser's document too), to the
  // end of parent's children.
  bool addChildToNode(xmlNode* node, xmlNode* parent);
  // Sets the attribute name = value on an element.
  bool addAttributeToNode(xmlNode* element, const std::string& name, const std::string& value);

  // The whole document pretty-printed, as UTF-8 text.
  bool getXMLString(std::string& text);

 private:
  platform::XmlDocument document;
};

#endif  // ZEV_APPLET_XML_PARSER_H_
