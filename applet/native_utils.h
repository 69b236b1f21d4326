// The native utilities of the applet frame in one include: text, file,
// folder and path functions, processes, UUID texts, base64 text, pools and
// the console user's home folder.
#ifndef ZEV_APPLET_NATIVE_UTILS_H_
#define ZEV_APPLET_NATIVE_UTILS_H_

#include "applet/base64_utils.h"
#include "applet/file_utils.h"
#include "applet/identifier_utils.h"
#include "applet/path_utils.h"
#include "applet/process_utils.h"
#include "applet/text_utils.h"
#include "applet/user_folder.h"

#endif  // ZEV_APPLET_NATIVE_UTILS_H_
