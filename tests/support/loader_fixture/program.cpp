// The loader fixtures' program. It needs a variable and a function of symbol version
// VARNELLO_FIXTURE_2 from libvarnello-loader-fixture.so, which it finds beside itself, and names a
// function that it never calls, which a start leaves unbound. Started, it notes its process
// identifier in the file "launches" one folder above its own (a bundle's Contents, as the test
// apps' script does) and waits, for a minute at most.
#include <cstdio>
#include <filesystem>

#include <unistd.h>

extern "C" {
extern int varnelloFixtureValue;
int varnelloFixtureCall();
int varnelloFixtureUncalled();
}

int main(int argc, char** argv) {
  const auto launches = std::filesystem::path(argv[0]).parent_path().parent_path() / "launches";
  if (std::FILE* file = std::fopen(launches.c_str(), "a")) {
    std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
    std::fclose(file);
  }
  ::sleep(60);
  return varnelloFixtureValue + varnelloFixtureCall() +
         (argc > 1000 ? varnelloFixtureUncalled() : 0);
}
