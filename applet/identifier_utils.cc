#include "applet/identifier_utils.h"

#include <uuid/uuid.h>

namespace {
constexpr size_t kUuidTextSize = 37;  // 36 characters and the NUL
}

bool utilCreateUUIDString(std::string& out) {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[kUuidTextSize];
  uuid_unparse_upper(uuid, text);
  out = text;
  return true;
}
