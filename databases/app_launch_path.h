/* The program to start for a payload.
 *
 * The media route first: a payload recorded as installed whose folder is
 * known, and whose "PayloadInfo" in the local media database names an
 * AppLaunch path, answers that path with "[INSTALLDIR]" replaced by the
 * folder (whether the file exists is not tested). Else the application
 * route: bundle identifier, version and document extension come from the
 * configuration database, then from the first file below the "XRD" folder
 * of the maker folder whose path there holds the payload ID, then from the
 * payload ID's comma-separated fields; the installed bundle found with them
 * answers its executable, or itself when the executable is not there.
 * Every database is opened read-only, never created, and closed again.
 * Usable from C and C++. */
#ifndef ZEV_DATABASES_APP_LAUNCH_PATH_H_
#define ZEV_DATABASES_APP_LAUNCH_PATH_H_

#include <stddef.h>

#include "databases/veski_result.h"

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* *size holds the capacity of buffer (NUL included) on entry. 0: a path was
 * found; buffer, when not null, receives as much of it as fits with a NUL,
 * and *size its whole length (a length not below the capacity means it was
 * cut). 8: none found, buffer and *size untouched. 10: payloadID or size
 * null. */
ZEV_EXPORT veskiResult pdbGetAppLaunchPath(const char* payloadID, char* buffer, size_t* size);

#ifdef __cplusplus
}

/* The text between the first startMarker and the first endMarker after it;
 * "" when either is missing. */
std::string pdbiExtractBetween(const std::string& text, const std::string& startMarker,
                               const std::string& endMarker);

/* Replaces every from by to, left to right, never searching inserted text
 * again; an empty from changes nothing. */
void pdbiReplaceAll(std::string& text, const std::string& from, const std::string& to);
#endif

#endif /* ZEV_DATABASES_APP_LAUNCH_PATH_H_ */
