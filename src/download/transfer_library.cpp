#include "download/transfer_library.h"

#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

namespace varnello::download {

void initializeTransferLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("the transfer library could not be initialised");
    }
  });
}

}  // namespace varnello::download
