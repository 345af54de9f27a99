// The installer's entry point: one window, run on Qt's event loop until it closes.
#include <cstdio>

#include "app/display_check.h"
#include "app/installer_main.h"
#include "platform/standard_streams.h"
#include "platform/withheld_environment.h"

int main(int argc, char* argv[]) {
  // First: a file opened while a standard stream is missing would take its number.
  if (!varnello::platform::openMissingStandardStreams()) {
    return 1;
  }
  // Without a display that answers Qt would abort; the installer says why in one line and fails
  // instead.
  if (const auto problem =
          varnello::app::displayProblem(varnello::app::DisplayEnvironment::ofProcess())) {
    std::fprintf(stderr, "varnello-installer: %s\n", problem->c_str());
    return 1;
  }
  // Before any thread exists, Qt's included. The transfer library, loaded after the first frame,
  // would append every connection's TLS secrets to the file that this variable names; the
  // programs the installer starts still get it.
  varnello::platform::withholdFromProcess({"SSLKEYLOGFILE"});
  return varnello::app::runInstaller(argc, argv, varnello::platform::Bundle::main());
}
