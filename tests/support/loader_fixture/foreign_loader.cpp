// A program interpreter that is not the GNU C library's loader. It notes each request (its
// arguments, and "traced" when LD_TRACE_LOADED_OBJECTS is set) as a line of the file that
// VARNELLO_FIXTURE_REQUESTS names, and answers as VARNELLO_FIXTURE_LOADER says: "musl" answers
// --verify as musl's loader does, with its usage and status 1, and anything else as if it ran
// the program; "floods" verifies, and then writes more than a check reads; "hangs" verifies, and
// then does not end by itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  std::string request;
  for (int index = 1; index < argc; ++index) {
    request += std::string(index > 1 ? " " : "") + argv[index];
  }
  if (std::getenv("LD_TRACE_LOADED_OBJECTS")) {
    request += " traced";
  }
  if (const char* requests = std::getenv("VARNELLO_FIXTURE_REQUESTS")) {
    if (std::FILE* file = std::fopen(requests, "a")) {
      std::fprintf(file, "%s\n", request.c_str());
      std::fclose(file);
    }
  }
  const std::string mode =
      std::getenv("VARNELLO_FIXTURE_LOADER") ? std::getenv("VARNELLO_FIXTURE_LOADER") : "";
  const bool verify = argc > 1 && std::strcmp(argv[1], "--verify") == 0;
  if (mode == "musl") {
    if (verify) {
      std::fprintf(stderr, "Usage: %s [options] [--] pathname [args]\n", argv[0]);
      return 1;
    }
    return 0;
  }
  if (verify) {
    return 0;
  }
  if (mode == "floods") {
    for (int line = 0; line < 100000; ++line) {
      std::printf("undefined symbol: varnelloFixtureValue\t(program)\n");
    }
    return 0;
  }
  ::sleep(60);
  return 0;
}
