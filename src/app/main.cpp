// The installer's entry point: one window, run on Qt's event loop until it closes.
#include "app/installer_main.h"
#include "download/transfer_library.h"

int main(int argc, char* argv[]) {
  // Its global set-up must happen before any thread exists, Qt's included.
  varnello::download::initializeTransferLibrary();
  return varnello::app::runInstaller(argc, argv, varnello::platform::Bundle::main());
}
