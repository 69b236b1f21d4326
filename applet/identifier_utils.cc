#include "applet/identifier_utils.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>

namespace {

constexpr size_t kUuidTextSize = 37;  // 36 characters and the NUL

// A random (version 4) UUID straight from the kernel's generator: libuuid's
// uuid_generate makes the same kind but reseeds a generator of its own with
// five more system calls on every call, and each channel request names six
// files with one.
bool randomUuid(uuid_t uuid) {
  ssize_t n;
  do {
    n = getrandom(uuid, sizeof(uuid_t), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof(uuid_t))) return false;
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return true;
}

}  // namespace

bool utilCreateUUIDString(std::string& out) {
  uuid_t uuid;
  if (!randomUuid(uuid)) uuid_generate(uuid);
  char text[kUuidTextSize];
  uuid_unparse_upper(uuid, text);
  out = text;
  return true;
}
