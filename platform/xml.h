// XML documents on libxml2, in the way the applet's document wrapper needs
// them: no network, no entity substitution by libxml2 and no DTD loading;
// libxml2's messages are collected, never printed to the host's stderr;
// text nodes that hold only white space are dropped after parsing. The
// library is initialised once and never cleaned up (the host may use it
// too).
//
// Nodes stay owned by their document. A node moved into another document is
// adopted by it, so that freeing the first document cannot touch it.
#ifndef ZEV_PLATFORM_XML_H_
#define ZEV_PLATFORM_XML_H_

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct XmlDocumentFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
typedef std::unique_ptr<xmlDoc, XmlDocumentFree> XmlDocument;

// Parses text that is UTF-8 whatever its declaration says; the declared
// encoding (if any) becomes the document's encoding. Null with the first
// error's description when the text is not well-formed XML. Entity
// references stay references, built anew whenever a node's text is read:
// refused as well when reading them all would build more than the fixed
// budget of the lenient read below.
XmlDocument parseXmlText(const std::string& text, std::string& error);

// Parses the bytes of a file, decoded as they declare, repairing what can be
// repaired: accepted when a root element results. Entity references are
// resolved here, so that every node reads well-formed on its own: one
// declared in the file becomes a copy of its content, any other is dropped
// unread (nothing is fetched). Refused when the copies would grow past a
// fixed budget (nested or repeated references).
XmlDocument parseXmlBytesLeniently(const std::string& bytes, std::string& error);

// Evaluates an XPath 1.0 expression against the whole document. True with
// the matching nodes in document order (maybe none); false with an error
// description when the evaluation fails or its result is not a node set.
// Namespace nodes are left out: they do not live in the document.
bool queryXmlNodes(xmlDoc* doc, const std::string& query, std::vector<xmlNode*>& nodes,
                   std::string& error);

// The XPath string value of a node; false when it has none.
bool xmlStringValue(const xmlNode* node, std::string& value);

// The first child as the document model sees it (no DTD, attribute values
// are no children); null when there is none.
xmlNode* xmlFirstChild(const xmlNode* node);

// The node as XML text, not pretty-printed; false when it cannot be written.
// What the document holds that XML cannot carry (bytes of no valid UTF-8
// from a lenient read) is written as U+FFFD, as xmlCharacterText makes it.
bool writeXmlNode(xmlNode* node, std::string& text);

// The whole document as pretty-printed UTF-8, made XML characters as
// writeXmlNode does; the document's own encoding is left as it was.
bool writeXmlDocument(xmlDoc* doc, std::string& text);

// True when name is an XML name (an element or attribute name).
bool isXmlName(const std::string& name);

// The text as XML can carry it: every byte that is not part of valid UTF-8
// and every character that XML 1.0 does not allow (the controls other than
// tab, line feed and carriage return, U+FFFE, U+FFFF) becomes U+FFFD, so
// that a written document always reads back. Other text is left as it is.
std::string xmlCharacterText(const std::string& text);

// A new element of doc, not linked anywhere, with value as its only text
// (no content for ""), made XML characters as above. The value is text:
// "&amp;" stays five characters. Null for a bad name.
xmlNode* newXmlElement(xmlDoc* doc, const std::string& name, const std::string& value);

// Moves node (an element, text, CDATA, comment or processing instruction)
// to the end of parent's children (parent an element), out of wherever it
// was, from another document too. Refused for other kinds of node and when
// parent lies inside node.
bool moveXmlNode(xmlNode* node, xmlNode* parent);

}  // namespace platform

#endif  // ZEV_PLATFORM_XML_H_
