// The update list of patch mode: the updates that an installation medium
// carries, read from the medium's media database and handed to TWInitialize
// beside the manifest path. The list is
//   <Updates><Update ChannelID="..." UpdateID="..."/>...</Updates>
// with one Update per payload of the medium's first product, in the order
// the database lists them, serialised by XMLParser::getXMLString.
#ifndef ZEV_UPDATES_PATCH_UPDATE_LIST_H_
#define ZEV_UPDATES_PATCH_UPDATE_LIST_H_

#include <string>

#include "databases/databases.h"

// True with the list in out; false after a log line, out unchanged. The
// caller owns the session and closes it.
bool generateUpdateXML(VeskiSession* session, std::string& out);

#endif  // ZEV_UPDATES_PATCH_UPDATE_LIST_H_
