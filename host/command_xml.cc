/*
 * Builds XML by joining strings, with libxml2 used just to escape field values. Both builders go
 * through element, which escapes the text but writes the tag name as given.
 */
#include "host/command_xml.h"

#include <libxml/entities.h>
#include <libxml/xmlmemory.h>

#include <memory>

namespace zevhost {

namespace {

// Turns a<b&c into a&lt;b&amp;c. The text is read up to its first zero byte, libxml2's buffer is
// released with xmlFree, and a failed encoding gives an empty string.
std::string escaped(const std::string& text) {
  std::unique_ptr<xmlChar, void (*)(void*)> out(
      xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(text.c_str())),
      [](void* p) { xmlFree(p); });
  return out ? reinterpret_cast<const char*>(out.get()) : std::string();
}

std::string element(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + escaped(text) + "</" + name + ">";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string buildCommandXML(const CommandEnvelope& c) {
  return "<command>" + element("message", c.message) + element("sourceID", c.sourceID) +
         element("targetID", c.targetID) + element("targetType", c.targetType) +
         element("targetVersion", c.targetVersion) + element("sourceVersion", c.sourceVersion) +
         element("isAsync", boolText(c.isAsync)) + element("enableLog", boolText(c.enableLog)) +
         "<xmlData>" + c.xmlData + "</xmlData>" + element("windowID", c.windowID) + "</command>";
}

std::string buildLoadDataXML(const LoadData& d) {
  std::string text = "<CommandLineArguments>" + element("appletID", d.appletID) +
                     element("appletVersion", d.appletVersion) + element("appletDIR", d.appletDIR);
  // The flag decides, not the text: an empty version that was given still yields an empty element.
  if (d.hasAllPackagesVersion) text += element("allPackagesVersion", d.allPackagesVersion);
  return text + "</CommandLineArguments>";
}

}  // namespace zevhost
