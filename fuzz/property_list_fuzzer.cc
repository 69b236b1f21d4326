// A bundle's Info.plist on arbitrary bytes, read as the application lookup
// reads it. The first byte picks the form of the rest: even, the list's
// bytes as they are; odd, runs of repeated units (tests/support/
// planted_plists.h) expanded up to the size cap, so that lists of
// megabytes that nest or repeat come within reach. Reading never crashes,
// and a list that is read stays within its limits: no deeper than the
// depth, no more values than the limit, no key holding NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/app_catalog.h"
#include "platform/property_list.h"
#include "tests/support/planted_plists.h"

namespace {

constexpr size_t kListCap = 4 * 1024 * 1024;  // what the lookup reads of a file

// Every value of the tree, depth first with a stack of our own.
void checkTree(plist_t root) {
  struct Entry {
    plist_t node;
    size_t level;
  };
  std::vector<Entry> pending = {{root, 1}};
  uint64_t values = 0;
  while (!pending.empty()) {
    const Entry entry = pending.back();
    pending.pop_back();
    fuzzing::require(entry.level <= platform::kMaxPropertyListDepth);
    fuzzing::require(++values <= platform::kMaxPropertyListValues);
    platform::forEachDictEntry(entry.node, [&](const char* key, plist_t value) {
      fuzzing::require(key != nullptr);
      ++values;
      pending.push_back({value, entry.level + 1});
    });
    platform::forEachArrayItem(entry.node, [&](plist_t item) { pending.push_back({item, entry.level + 1}); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing_support::Sandbox& box = fuzzing::fuzzSandbox();
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] & 1)
    bytes = testing_support::expandRuns(testing_support::decodeRuns(data + 1, size - 1), kListCap);
  else
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  platform::PropertyList list;
  if (list.read(bytes.data(), bytes.size())) checkTree(list.root());

  static const std::string bundle = box.applications() + "/Fuzzed.app";
  static const bool made = (testing_support::makeFolders(bundle + "/Contents"), true);
  (void)made;
  fuzzing::require(testing_support::writeFile(bundle + "/Contents/Info.plist", bytes));
  platform::BundleProperties properties;
  if (platform::readBundleProperties(bundle, properties)) fuzzing::require(list.root() != nullptr);
  return 0;
}
