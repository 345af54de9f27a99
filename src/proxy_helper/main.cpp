// varnello-proxy: the helper that the download runs to learn the desktop's proxy, in a process of
// its own so that it can be ended at the lookup's limit with nothing of it left running (a PAC
// file's script may never end).
//
//   varnello-proxy gnome               writes GNOME's proxy settings (gnome_settings.h)
//   varnello-proxy pac PAC-URL URL     writes the PAC file's answer for URL (pac_file.h)
//
// Exit status: 0 with the answer on standard output, 1 when it cannot be had, 2 for a wrong
// command line. The arguments are text alone: nothing reaches a shell.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "proxy_helper/gnome_settings.h"
#include "proxy_helper/pac_file.h"

namespace {

// Ends at once once the answer is out: GIO's and libproxy's threads need no tearing down, and a
// sanitizer build reports nothing about what the process leaves to the system.
[[noreturn]] void finish(bool answered) {
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(answered && std::cout.good() ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "gnome" && argc == 2) {
    varnello::proxy_helper::writeGnomeProxySettings(std::cout);
    finish(true);
  }
  if (command == "pac" && argc == 4) {
    varnello::proxy_helper::configureForPacFile(argv[2]);
    finish(varnello::proxy_helper::writePacAnswer(std::cout, argv[3]));
  }
  std::cerr << "usage: varnello-proxy gnome | varnello-proxy pac PAC-URL URL\n";
  return 2;
}
