/*
 * Sends message envelopes as XML text to the function the host supplied; sendMessage marks the
 * envelope and callHost turns a copy of it into text.
 */
#include "applet/host_callback.h"

#include "applet/message_object.h"

namespace {

constexpr char kUserInterfaceTarget[] = "appletSWF";
constexpr char kUndefined[] = "<undefined/>";

}  // namespace

HostCallback* HostCallback::getInstance() {
  // Never destroyed: a status message may still be sent while the process
  // exits.
  static HostCallback* instance = new HostCallback();
  return instance;
}

void HostCallback::setCallback(HostMessageCallback newCallback) { callback = newCallback; }

std::string HostCallback::sendMessage(MessageObject* message) {
  if (message) {
    // The marks are set on the caller's own object before callHost tests for a callback, so they
    // remain even when nothing is sent.
    message->isAsync = true;
    message->targetType = kUserInterfaceTarget;
    callHost(message);
  }
  return kUndefined;
}

std::string HostCallback::callHost(MessageObject* message) {
  if (!callback || !message) return "";
  MessageObject copy(*message);
  const std::string text = copy.getXMLString();
  callback(text.c_str());
  return "";
}
