// Reading the status messages the applet sends through the host callback:
// command envelopes whose message names the status and whose xmlData holds
// "<result><errorCode>...</errorCode>payload</result>".
#ifndef ZEV_HOST_STATUS_MESSAGE_H_
#define ZEV_HOST_STATUS_MESSAGE_H_

#include <string>

namespace zevhost {

struct StatusMessage {
  bool readable = false;  // a command envelope could be read
  std::string message;
  std::string xmlData;    // the xmlData element's content, on one line
  bool isProgress = false;
  int percent = 0;        // of a progress report
};

// Reads an envelope; a null or unreadable text gives readable false.
StatusMessage readStatusMessage(const char* text);

// True when xmlData reports progress: a download's
// <progress><percentage>N</percentage>...</progress> or an installation's
// <progress>N</progress>, with N in percent (0 when N cannot be read).
bool readProgress(const std::string& xmlData, int& percent);

}  // namespace zevhost

#endif  // ZEV_HOST_STATUS_MESSAGE_H_
