// The installer bundle's executable. The installer and the libraries the bundle carries need a C
// library of at least VARNELLO_GLIBC_FLOOR; on an older system the dynamic loader would refuse
// them with a symbol version it cannot find. This program starts everywhere (libc_start.c), so
// it tells such a system what it needs in one line and exits with 1; on any other it becomes
// the installer, VARNELLO_LAUNCHED_PROGRAM beside its own file, with the same arguments and
// environment.
//
// Compiled with VARNELLO_DISPLAY_NAME, VARNELLO_GLIBC_FLOOR and VARNELLO_LAUNCHED_PROGRAM defined
// as string literals (src/launcher/CMakeLists.txt).
#define _DEFAULT_SOURCE

#include <errno.h>
#include <gnu/libc-version.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

#define VARNELLO_BUNDLE_NAME "Install " VARNELLO_DISPLAY_NAME

// The number at the start of `text`, which is left after the dot that ends its part of a version.
static unsigned long versionPart(const char** text) {
  unsigned long value = 0;
  for (; **text >= '0' && **text <= '9'; ++*text) {
    value = value * 10 + (unsigned long)(**text - '0');
  }
  // A suffix that is not a number ("2.36.9000-dev") ends the part as well.
  while (**text != '\0' && *(*text)++ != '.') {
  }
  return value;
}

// Whether the version `have` comes before `floor`, part by part and numerically: 2.4 is older
// than 2.36, and a missing part counts as 0.
static int olderThan(const char* have, const char* floor) {
  while (*floor != '\0') {
    const unsigned long mine = versionPart(&have);
    const unsigned long needed = versionPart(&floor);
    if (mine != needed) {
      return mine < needed;
    }
  }
  return 0;
}

// The installer program: the file VARNELLO_LAUNCHED_PROGRAM in the folder of this program's own
// file, as the kernel knows it (never where PATH or argv[0] points). False when there is no
// such path.
static int launchedProgram(char* path, size_t size) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || (size_t)length >= sizeof self) {
    return 0;
  }
  self[length] = '\0';
  const char* slash = strrchr(self, '/');
  if (slash == NULL) {
    return 0;
  }
  const int folder = (int)(slash - self + 1);
  const int written = snprintf(path, size, "%.*s%s", folder, self, VARNELLO_LAUNCHED_PROGRAM);
  return written > 0 && (size_t)written < size;
}

int main(int argc, char* argv[]) {
  (void)argc;
  const char* have = gnu_get_libc_version();
  if (olderThan(have, VARNELLO_GLIBC_FLOOR)) {
    fprintf(stderr,
            VARNELLO_BUNDLE_NAME " needs a Linux system with glibc " VARNELLO_GLIBC_FLOOR
                                 " or newer; this one has %s.\n",
            have);
    return 1;
  }
  char program[PATH_MAX];
  if (!launchedProgram(program, sizeof program)) {
    fputs(VARNELLO_BUNDLE_NAME ": cannot read /proc/self/exe to find the installer beside it\n",
          stderr);
    return 1;
  }
  execve(program, argv, environ);
  fprintf(stderr, VARNELLO_BUNDLE_NAME ": cannot start %s: %s\n", program, strerror(errno));
  return 1;
}
