// HostCallback: the process-wide holder of the host's message function,
// through which every status message reaches the host's user interface.
//
// sendMessage() marks the caller's envelope as a message to the user
// interface (isAsync true, targetType "appletSWF") and hands its XML text to
// the host synchronously, on the calling thread. With no function stored
// (none given yet, or a null one) nothing is sent and nothing is logged.
#ifndef ZEV_APPLET_HOST_CALLBACK_H_
#define ZEV_APPLET_HOST_CALLBACK_H_

#include <string>

class MessageObject;

// The host's function: receives the NUL-terminated XML text of one command
// envelope, valid only during the call.
typedef void (*HostMessageCallback)(const char* commandXml);

class HostCallback {
 public:
  // The one holder, made on the first call with no function; never
  // destroyed.
  static HostCallback* getInstance();

  // Stores the function, replacing the earlier one; null stops all sending.
  void setCallback(HostMessageCallback callback);

  // Marks and sends the envelope; "<undefined/>" whatever happened.
  std::string sendMessage(MessageObject* message);

  // Sends a copy of the envelope as it is; "" whatever happened.
  std::string callHost(MessageObject* message);

  HostCallback(const HostCallback&) = delete;
  HostCallback& operator=(const HostCallback&) = delete;

 private:
  HostCallback() = default;
  ~HostCallback() = default;

  HostMessageCallback callback = nullptr;
};

#endif  // ZEV_APPLET_HOST_CALLBACK_H_
