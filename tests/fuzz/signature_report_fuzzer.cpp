// The signature-report check on a tool's arbitrary output, after its UTF-8 repair: the repaired
// text is well-formed (repairing it again changes nothing), and no report is accepted with a
// failed status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verify/package_signature.h"
#include "verify/utf8_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto report = varnello::repairedUTF8(output);
  if (varnello::repairedUTF8(report) != report) {
    __builtin_trap();
  }
  if (varnello::acceptsSignatureReport(1, report)) {
    __builtin_trap();
  }
  varnello::acceptsSignatureReport(0, report);
  return 0;
}
