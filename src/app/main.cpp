// The installer's entry point: one window, run on Qt's event loop until it closes.
#include "app/installer_main.h"
#include "platform/withheld_environment.h"

int main(int argc, char* argv[]) {
  // Before any thread exists, Qt's included. The transfer library, loaded after the first frame,
  // would append every connection's TLS secrets to the file that this variable names; the
  // programs the installer starts still get it.
  varnello::platform::withholdFromProcess({"SSLKEYLOGFILE"});
  return varnello::app::runInstaller(argc, argv, varnello::platform::Bundle::main());
}
