// The entry point of the transfer module that the installer loads after its first frame.
#include "download/transfer_library.h"
#include "download/transfer_stack.h"

extern "C" const varnello::download::TransferStack* varnelloTransferStack() {
  varnello::download::initializeTransferLibraryBesideThreads();
  return &varnello::download::linkedTransferStack();
}
