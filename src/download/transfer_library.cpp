#include "download/transfer_library.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

namespace varnello::download {
namespace {

// Asked by the transfer library, while it is initialised, for a file to append the TLS session
// secrets of every connection to.
constexpr const char* kKeyLogVariable = "SSLKEYLOGFILE";

// Hides one environment variable for as long as it lives and puts it back afterwards, so the
// environment that the process hands on is unchanged. Only while no other thread exists.
class HiddenVariable {
 public:
  explicit HiddenVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name_)) {
      value_ = value;
      ::unsetenv(name_);
    }
  }
  ~HiddenVariable() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    }
  }
  HiddenVariable(const HiddenVariable&) = delete;
  HiddenVariable& operator=(const HiddenVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

std::once_flag once;

void setUp() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    throw std::runtime_error("the transfer library could not be initialised");
  }
}

}  // namespace

void initializeTransferLibrary() {
  std::call_once(once, [] {
    const HiddenVariable keyLog(kKeyLogVariable);
    setUp();
  });
}

void initializeTransferLibraryBesideThreads() {
  std::call_once(once, [] {
    if (std::getenv(kKeyLogVariable)) {
      throw std::runtime_error("the TLS key-log variable was not withheld from the environment");
    }
    // Builds without this feature must be set up before any other thread exists.
    if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) == 0) {
      throw std::runtime_error("the transfer library cannot be set up beside other threads");
    }
    setUp();
  });
}

}  // namespace varnello::download
