// The applet frame's chief header: Applet, the base of the one applet object,
// and everything of the frame that the update operations use.
//
// Applet holds the identity that the load data gives (appletID,
// appletVersion, appletDIR) and the map from method name to handler.
// executeMethodWithMessage runs the handler that the command names inside an
// autorelease pool and hands its answer back unchanged; a name that is not
// registered is answered "<error>Error method not found.</error>" after a
// fatal line. Every answer is one malloc'ed text (allocateResultString) that
// the host gives back through freeMemory.
#ifndef ZEV_APPLET_APPLET_H_
#define ZEV_APPLET_APPLET_H_

#include <map>
#include <string>

#include "applet/applet_factory.h"
#include "applet/dynamic_library.h"
#include "applet/host_callback.h"
#include "applet/logger.h"
#include "applet/message_object.h"
#include "applet/native_utils.h"
#include "applet/run_loop_timer.h"
#include "applet/updater_utils.h"
#include "applet/xml_parser.h"

// A method of the applet: takes the command and returns its answer, made
// with allocateResultString (null only when that allocation failed). The
// caller owns the answer.
typedef char* (*MethodHandler)(MessageObject* message);

// A malloc'ed copy of text with its terminating NUL; null when malloc fails
// or text is null.
char* allocateResultString(const char* text);

class Applet {
 public:
  Applet();
  virtual ~Applet();

  Applet(const Applet&) = delete;
  Applet& operator=(const Applet&) = delete;

  // methodMap[name] = handler; a second registration of a name replaces the
  // first. True, unless name or handler is null (nothing is stored then).
  bool registerMethod(const char* name, MethodHandler handler);

  // Runs the handler of message->message and returns its answer unchanged.
  // A null envelope counts as one with an empty method name.
  char* executeMethodWithMessage(MessageObject* message);

  // Public: initializeApplet writes the three load-data fields and the
  // update operations read them.
  std::string name;           // log component of the dispatcher's lines
  std::string appletID;
  std::string appletVersion;
  std::string appletDIR;
  std::map<std::string, MethodHandler> methodMap;  // byte-wise, case-sensitive
};

#endif  // ZEV_APPLET_APPLET_H_
