/*
 * Builds the XML texts that report the updater's state and sends them to the host. Both send
 * functions wrap their payload with makeStatusResult, store the text in the caller's message and
 * pass it to HostCallback, then return an allocated string to their own caller. They differ in
 * that string: one returns the bare payload, the other the whole document. createProgressXML sends
 * nothing and only prepares an element that can serve as payload.
 */
#include "updates/status_messages.h"

namespace {

constexpr char kResultOpen[] = "<result><errorCode>";
constexpr char kCodeClose[] = "</errorCode>";
constexpr char kResultClose[] = "</result>";

// Download progress element.
constexpr char kProgressOpen[] = "<progress>";
constexpr char kProgressClose[] = "</progress>";
constexpr char kPercentageOpen[] = "<percentage>";
constexpr char kPercentageClose[] = "</percentage>";
constexpr char kStatusOpen[] = "<status>";
constexpr char kStatusClose[] = "</status>";

struct ProgressField {
  const char* open;
  const char* close;
  // A pointer to member lets one loop write the numeric fields. The download status is left out
  // because it is written as a word.
  int32_t ProgressInfo::*value;
};

// The order here is the order of the elements in the output.
const ProgressField kProgressFields[] = {
    {"<timeRemaining>", "</timeRemaining>", &ProgressInfo::timeRemaining},
    {"<totalDownload>", "</totalDownload>", &ProgressInfo::totalDownload},
    {"<downloadRemaining>", "</downloadRemaining>", &ProgressInfo::downloadRemaining},
};

struct DownloadStatusWord {
  int status;
  const char* word;
};

const DownloadStatusWord kDownloadStatusWords[] = {
    {TWDownloadOk, "Ok"},
    {TWDownloadStalled, "Stalled"},
};
constexpr char kUnknownStatusWord[] = "Unknown";

// A record still zeroed from before the poll has status 0, which matches no entry and gives
// "Unknown".
const char* downloadStatusWord(int status) {
  for (const DownloadStatusWord& entry : kDownloadStatusWords)
    if (entry.status == status) return entry.word;
  return kUnknownStatusWord;
}

// The engine's error-code text may hold anything: as element text it must
// not be able to break the status document.
std::string escapedText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each input character is looked at once and the output is not read again, so the ampersand of
    // an added entity is not escaped twice. Quotes pass unchanged, which suits element text but
    // not attribute values.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void send(MessageObject& status, const std::string& xmlData) {
  // Overwrites the caller's message, which keeps this text after the call.
  status.xmlData = xmlData;
  HostCallback::getInstance()->sendMessage(&status);
}

}  // namespace

std::string makeStatusResult(const std::string& payload, const std::string& code,
                             const std::string& extra) {
  // Only the code is escaped. Payload and extra must already be well-formed XML, or the whole
  // document breaks.
  return kResultOpen + escapedText(code) + kCodeClose + payload + extra + kResultClose;
}

bool createProgressXML(int percent, ProgressInfo info, std::string& out) {
  std::string xml = kProgressOpen;
  // The percentage is written as given, without limiting it to 0 to 100.
  xml += kPercentageOpen + std::to_string(percent) + kPercentageClose;
  for (const ProgressField& field : kProgressFields)
    xml += field.open + std::to_string(info.*field.value) + field.close;
  xml += kStatusOpen;
  xml += downloadStatusWord(info.downloadStatus);
  xml += kStatusClose;
  xml += kProgressClose;
  // Assigned only when complete, so an exception on the way leaves the caller's string as it was.
  out = xml;
  return true;
}

char* sendStatusToUI(MessageObject& status, const std::string& payload) {
  try {
    send(status, makeStatusResult(payload, "", ""));
    // Allocated after sending, so a null answer does not prove that the host received nothing.
    return allocateResultString(payload.c_str());
  } catch (...) {
    return nullptr;
  }
}

char* sendStatusToUIWithErrorCode(MessageObject& status, const std::string& payload,
                                  const std::string& code) {
  try {
    std::string xmlData = makeStatusResult(payload, code, "");
    send(status, xmlData);
    return allocateResultString(xmlData.c_str());
  } catch (...) {
    return nullptr;
  }
}
