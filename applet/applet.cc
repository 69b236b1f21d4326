/*
 * Maps method names to handlers and runs the one a command names. Handlers have to be registered
 * before their commands arrive, since a lookup that misses returns the fixed error text. That text
 * comes from allocateResultString, as a handler's answer does, so the caller releases both in the
 * same way.
 */
#include "applet/applet.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMethodNotFoundAnswer[] = "<error>Error method not found.</error>";
constexpr char kMethodNotFoundLine[] =
    "executeMethodWithMessage with %s. NO method found with this name.";
constexpr char kExecuteLine[] = "executeMethod - %s.";
constexpr char kEndExecuteLine[] = "end executeMethod - %s.";

// The dispatcher's pool around one handler: released on every way out.
class MethodPool {
 public:
  MethodPool() : pool_(utilCreateAutoreleasePool()) {}
  ~MethodPool() { utilReleaseAutoreleasePool(pool_); }
  MethodPool(const MethodPool&) = delete;
  MethodPool& operator=(const MethodPool&) = delete;

 private:
  void* pool_;
};

}  // namespace

char* allocateResultString(const char* text) {
  if (!text) return nullptr;
  // The extra byte is for the NUL, which memcpy copies along: "abc" takes 4 bytes.
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) return nullptr;
  std::memcpy(copy, text, size);
  return copy;
}

Applet::Applet() = default;

Applet::~Applet() { methodMap.clear(); }

bool Applet::registerMethod(const char* methodName, MethodHandler handler) {
  if (!methodName || !handler) return false;
  methodMap[methodName] = handler;
  return true;
}

char* Applet::executeMethodWithMessage(MessageObject* message) {
  static const std::string kNoName;
  const std::string& method = message ? message->message : kNoName;
  Logger* log = Logger::getInstance();
  auto found = methodMap.find(method);
  if (found == methodMap.end()) {
    log->fatal(name.c_str(), kMethodNotFoundLine, method.c_str());
    return allocateResultString(kMethodNotFoundAnswer);
  }
  log->trace(name.c_str(), kExecuteLine, method.c_str());
  char* answer;
  {
    // The inner block releases the pool before the end line is logged. If the handler throws, the
    // pool is still released but the end line is skipped.
    MethodPool pool;
    answer = found->second(message);
  }
  log->trace(name.c_str(), kEndExecuteLine, method.c_str());
  return answer;
}
