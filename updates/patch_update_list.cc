/*
 * Turns the contents of a media database into an XML list by going from the product list to the
 * first product's payloads and from each payload to its two identifiers. The elements are
 * collected in a parser's tree, and the caller's string is written only by the final
 * serialisation. Any failed database query therefore abandons the whole list instead of delivering
 * a shortened one.
 */
#include "updates/patch_update_list.h"

#include "applet/applet.h"

namespace {

constexpr char kComponent[] = "ZEVNative";

constexpr char kEmptyList[] = "<Updates/>";
constexpr char kUpdateElement[] = "Update";
constexpr char kChannelIdKey[] = "ChannelID";
constexpr char kUpdateIdKey[] = "UpdateID";
constexpr int kPayloadDataDomain = 0;

constexpr char kNoProductsLine[] =
    "Error in mdbGetProductIDList %d or got NULL in mdbGetProductIDList";
constexpr char kNoPayloadsLine[] = "Error in getting ProductPayloads %d";
constexpr char kInitFailedLine[] = "init updateXml failed ";
constexpr char kNoRootLine[] = "Failed to get rootNode ";
constexpr char kNoChannelLine[] = "Error in getting channelID %d";
constexpr char kNoUpdateLine[] = "Error in getting updateID %d";

}  // namespace

bool generateUpdateXML(VeskiSession* session, std::string& out) {
  Logger* log = Logger::getInstance();
  const char** products = nullptr;
  veskiResult result = mdbGetProductIDList(session, &products);
  // A successful query with no products is refused like a failed one, so the logged result can be
  // a success code.
  if (result != kVeskOK || !products || !products[0]) {
    log->error(kComponent, kNoProductsLine, static_cast<int>(result));
    return false;
  }
  const char** payloads = nullptr;
  result = mdbGetProductPayloads(session, products[0], &payloads);
  if (result != kVeskOK || !payloads) {
    log->error(kComponent, kNoPayloadsLine, static_cast<int>(result));
    return false;
  }

  XMLParser list;
  if (!list.initWithXMLString(kEmptyList)) {
    log->error(kComponent, "%s", kInitFailedLine);
    return false;
  }
  xmlNode* root = nullptr;
  if (!list.getRootNode(root) || !root) {
    log->error(kComponent, "%s", kNoRootLine);
    return false;
  }
  // The payload array ends with a null pointer. If it holds no payloads, the loop is skipped and
  // the bare root is still a successful result.
  for (const char** payload = payloads; *payload; ++payload) {
    // Starts as null for each payload, so no earlier value carries over. A successful query that
    // leaves it null gives an empty attribute, whereas a failed query ends the list.
    const char* channel = nullptr;
    result = mdbGetPayloadData(session, *payload, kPayloadDataDomain, kChannelIdKey, &channel);
    if (result != kVeskOK) {
      log->fatal(kComponent, kNoChannelLine, static_cast<int>(result));
      return false;
    }
    const char* update = nullptr;
    result = mdbGetPayloadData(session, *payload, kPayloadDataDomain, kUpdateIdKey, &update);
    if (result != kVeskOK) {
      log->fatal(kComponent, kNoUpdateLine, static_cast<int>(result));
      return false;
    }
    xmlNode* element = nullptr;
    list.createNodeWithNameAndValue(kUpdateElement, "", element);
    list.addAttributeToNode(element, kChannelIdKey, channel ? channel : "");
    list.addAttributeToNode(element, kUpdateIdKey, update ? update : "");
    list.addChildToNode(element, root);
  }
  return list.getXMLString(out);
}
