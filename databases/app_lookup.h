/* The installed application lookup: whether an application with a bundle
 * identifier and a version prefix is installed, and where its bundle lies.
 *
 * Candidates come from the application catalog: with a document extension,
 * the applications that open a file of that extension (asked with an empty
 * probe file in a folder made from "/tmp/.tempdirXXXXXXXX", removed before
 * the call returns); without one, the bundle for the identifier. The first
 * candidate outside the Trash whose CFBundleIdentifier equals the identifier
 * exactly and whose CFBundleVersion (or, when that is empty,
 * CFBundleShortVersionString) starts with the version is the answer. Each
 * candidate's Info.plist is read once, by the catalog. When the catalog's
 * reading budget was spent before the end, one warning says how many
 * bundles were not read; nothing else is logged. Usable from C and C++. */
#ifndef ZEV_DATABASES_APP_LOOKUP_H_
#define ZEV_DATABASES_APP_LOOKUP_H_

#include "databases/veski_result.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#include <map>
#include <string>
extern "C" {
#endif

/* Size of the path buffers, terminating NUL included. */
enum { kNativePathCapacity = 1024 };

/* The request (the three texts, set by the caller) and the answer. */
typedef struct NativeProductInfo {
  const char* bundleIdentifier;  /* required */
  const char* version;           /* required; "" matches any version */
  const char* documentExtension; /* optional: null or "" for none */
  bool installed;
  char installFolder[kNativePathCapacity]; /* parent of bundlePath */
  char bundlePath[kNativePathCapacity];    /* cut to 1023 bytes */
} NativeProductInfo;

/* 1 for a null info, bundleIdentifier or version; 3 when memory runs out;
 * else 0, found or not (installed, installFolder, bundlePath tell). */
ZEV_EXPORT int nrGetNative_InstallState(NativeProductInfo* info);

#ifdef __cplusplus
}

/* Bundle information: the string entries of a bundle's Info.plist and
 * "ApplicationBundlePath", the bundle path that was asked for. */
typedef std::map<std::string, std::string> NativeBundleInfo;

/* Adds the bundle information of bundlePath to *info (a NativeBundleInfo);
 * a key already there keeps its value. False for a null argument or a bundle
 * whose Info.plist cannot be read. */
ZEV_EXPORT bool nrGetApplicationInfo(const char* bundlePath, void* info);
#endif

#endif /* ZEV_DATABASES_APP_LOOKUP_H_ */
