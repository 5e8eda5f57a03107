// Feeds arbitrary bytes to the manifest reader as if they were the server's answer for files.xml.
// Besides the sanitizers' checks, every entry the reader lets through must name a file inside the
// game folder where it is opened: its native path is relative, has no ".." component and no zero
// byte that would cut it short. A timestamp is either read or refused with ConversionError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/file_record.h"
#include "engine/manifest.h"
#include "engine/paths.h"
#include "platform/message_box.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The native path's components, none of which may lead upwards.
void CheckStaysInside(const std::string& native) {
  Require(!native.empty() && native.front() != '/');
  Require(native.find('\0') == std::string::npos);
  size_t start = 0;
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    Require(native.compare(start, end - start, "..") != 0);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader reports refused entries and parse errors in boxes; here they go nowhere.
  oak::platform::SetMessageBoxHandler(
      [](const std::u16string&, const std::u16string&, oak::platform::MessageIcon) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  oak::ManifestReader reader(text);
  try {
    reader.Timestamp();
  } catch (const oak::ConversionError&) {
  }
  reader.Self();
  for (const oak::File& file : reader.Entries().files) CheckStaysInside(oak::NativePath(file.path));
  return 0;
}
