// A stand-in for the app in the releases that the Debian roots' cases install: a program that
// needs only the C and C++ runtimes, so that it runs in a root without the app's own libraries,
// and that stays until it is ended, as an opened app does.
#include <unistd.h>

int main() {
  for (;;) {
    ::pause();
  }
}
