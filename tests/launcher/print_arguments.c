// Stands in for the installer behind the launcher's test copies: prints its arguments, the first
// included, one a line, then "--", then its environment, one a line.
#include <stdio.h>

extern char** environ;

int main(int argc, char* argv[]) {
  for (int i = 0; i < argc; ++i) {
    puts(argv[i]);
  }
  puts("--");
  for (char** variable = environ; *variable != NULL; ++variable) {
    puts(*variable);
  }
  return 0;
}
