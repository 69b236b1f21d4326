// The two helpers of zev_getPayloadInfoForChannels (defined beside them):
// the set of installed payloads, read once per request from its own payload
// database session, and one branding icon of a payload decoded from the
// applet's media session into a file of the applet's temporary folder (one
// file per distinct icon). Both log with the component "ZEVNative".
#ifndef ZEV_UPDATES_CHANNEL_PAYLOAD_INFO_H_
#define ZEV_UPDATES_CHANNEL_PAYLOAD_INFO_H_

#include <map>
#include <string>

// installed := every payload ID recorded as installed, each as key and
// value. True also when none is installed; false when the payload database
// is missing or cannot be read.
bool getInstalledPayloads(std::map<std::string, std::string>& installed);

// Writes the payload's Branding resource of that type, base64-decoded, to
// tempFolderPath + "/" + a new UUID text, or finds the file written for the
// same bytes earlier in the session, still as written; path := the file's
// path. False, with nothing written, without a media session or temporary
// folder, when the resource is missing or when it does not decode.
bool writeBrandingIcon(const std::string& payloadID, const char* resourceType, std::string& path);

#endif  // ZEV_UPDATES_CHANNEL_PAYLOAD_INFO_H_
