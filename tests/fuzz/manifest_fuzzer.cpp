// The manifest decoder and validate() on arbitrary text. Either may refuse it, with its own error;
// a manifest that passes both keeps its meaning through its own JSON form.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "manifest/bootstrap_failure.h"
#include "manifest/manifest_coding.h"

namespace {

bool isValid(const varnello::BootstrapManifest& manifest) {
  try {
    manifest.validate();
    return true;
  } catch (const std::system_error& error) {
    if (error.code() != make_error_code(varnello::BootstrapFailure::configuration)) {
      __builtin_trap();
    }
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto manifest = varnello::decodeManifest(text);
    if (!isValid(manifest)) {
      return 0;
    }
    const auto encoded = varnello::encodeManifest(manifest);
    const auto again = varnello::decodeManifest(encoded);
    if (!isValid(again) || varnello::encodeManifest(again) != encoded) {
      __builtin_trap();
    }
  } catch (const varnello::DecodingError&) {
  }
  return 0;
}
