// The answers that several methods of the applet share, and the builders of
// error answers: makeErrorCodeResult for an engine code, buildUniqueErrorCode
// for the code of a refused check, download or install ("U" + operation
// number + mode code + "U" + engine code, e.g. U41M1U12), and freeRefIdArray
// for the update lists that downloads and installs hand the engine. None of
// them logs.
#ifndef ZEV_UPDATES_ANSWERS_H_
#define ZEV_UPDATES_ANSWERS_H_

#include <string>

inline constexpr char kAnswerSuccess[] = "<success/>";
inline constexpr char kAnswerMethodNotFound[] = "<error>Method not found</error>";
inline constexpr char kAnswerInvalidArguments[] = "<error>Invalid Arguments</error>";
inline constexpr char kAnswerNativeError[] = "<error>Error occured in ZEV Native</error>";
inline constexpr char kAnswerEngineError[] = "<error>Error occured in Tidewell</error>";
inline constexpr char kAnswerInternalError[] = "<error>Internal Error Occured.</error>";
inline constexpr char kAnswerAnotherOperation[] = "<error>Another operation running</error>";

// Operation numbers of the unique error codes, and their separator.
enum UniqueCodeOperation {
  kUniqueCodeCheck = 41,
  kUniqueCodeDownload = 43,
  kUniqueCodeInstall = 44,
};
inline constexpr char kUniqueCodeSeparator[] = "U";

// The mode part of every unique code: "M1" in non-patch mode, "M2" in patch
// mode, empty until start-up has chosen.
extern std::string gUpdaterModeCode;
inline constexpr char kModeCodeNormal[] = "M1";
inline constexpr char kModeCodePatch[] = "M2";

// "<error>" + decimal code + "</error>".
std::string errorCodeElement(int code);

// The same as an answer (allocateResultString); null when out of memory.
char* makeErrorCodeResult(int code);

// out = "U" + operation + modeCode + separator + engineCode; always true.
bool buildUniqueErrorCode(std::string& out, int operation, const std::string& modeCode,
                          const std::string& separator, int engineCode);

// Runs one method body and passes its answer on; out of memory (or any other
// exception) answers null instead of crossing into the host.
template <typename Body>
char* guardedAnswer(Body body) {
  try {
    return body();
  } catch (...) {
    return nullptr;
  }
}

// Frees the first count entries that are not null (malloc'ed texts), then
// the array itself (malloc'ed) when not null; always true.
bool freeRefIdArray(char** refIds, int count);

#endif  // ZEV_UPDATES_ANSWERS_H_
