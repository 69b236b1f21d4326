// The base64 codec on arbitrary bytes: decoding any text never crashes and
// keeps within three bytes per four characters; encoding gives four
// characters per started group of three bytes; decode(encode(x)) == x, also
// through the applet's text functions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "applet/base64_utils.h"
#include "databases/base64.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The applet's functions log their failures.
  fuzzing::fuzzSandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  bool ok = false;
  std::string decoded;
  VRK::Base64Decode(bytes.begin(), bytes.end(), std::back_inserter(decoded), ok);
  fuzzing::require(decoded.size() <= size / 4 * 3);
  std::vector<unsigned char> decodedBytes;
  bool okBytes = false;
  VRK::Base64Decode(bytes.begin(), bytes.end(), std::back_inserter(decodedBytes), okBytes);
  fuzzing::require(okBytes == ok && decodedBytes.size() == decoded.size() &&
        std::equal(decodedBytes.begin(), decodedBytes.end(), decoded.begin(),
                   [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }));

  std::string encoded;
  VRK::Base64Encode(bytes.begin(), bytes.end(), std::back_inserter(encoded));
  fuzzing::require(encoded.size() == (size + 2) / 3 * 4);
  std::string back;
  VRK::Base64Decode(encoded.begin(), encoded.end(), std::back_inserter(back), ok);
  fuzzing::require(ok && back == bytes);
  std::string fromVector;
  const std::vector<unsigned char> vector(data, data + size);
  VRK::Base64Encode(vector.begin(), vector.end(), std::back_inserter(fromVector));
  fuzzing::require(fromVector == encoded);

  // The applet's functions read a text up to its NUL.
  const char* text = bytes.c_str();
  const size_t length = strlen(text);
  std::string utilDecoded = "kept";
  if (!utilDecodeBase64Data(text, length, utilDecoded)) fuzzing::require(utilDecoded == "kept");
  std::string utilEncoded;
  if (utilEncodeDataInBase64(text, length, utilEncoded)) {
    std::string utilBack;
    fuzzing::require(utilDecodeBase64Data(utilEncoded.c_str(), utilEncoded.size(), utilBack));
    fuzzing::require(utilBack == std::string(text, length));
  } else {
    fuzzing::require(length == 0);
  }
  return 0;
}
