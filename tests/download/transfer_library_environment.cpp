// Process-wide set-up of every download test executable, before any test starts a thread.
#include <csignal>

#include <gtest/gtest.h>

#include "download/transfer_library.h"

namespace {

class TransferLibraryEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    varnello::download::initializeTransferLibrary();
    // The test server sends through OpenSSL's socket writes, which raise SIGPIPE when a client
    // has gone away, as a cancelled download does.
    std::signal(SIGPIPE, SIG_IGN);
  }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new TransferLibraryEnvironment);

}  // namespace
