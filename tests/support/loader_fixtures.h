// Programs that the dynamic loader starts or refuses, for tests of the loader check and of the
// workspace: a small program that needs a variable and a function of one symbol version from a
// library beside it, put in place with a variant of that library that lacks one thing or nothing.
// Started, the program notes its start as the test apps' script does (app_bundle.h) and waits.
#pragma once

#include <filesystem>
#include <string>

namespace varnello::testing {

enum class LoaderFixture {
  complete,         // the library the program was linked against
  withoutUncalled,  // a library without a function that the program never calls: it starts
  libraryMissing,   // no library beside the program
  versionMissing,   // an older library, without the symbol version the program needs
  variableMissing,  // a library without the variable the program needs as it starts
  // The program naming as its interpreter a loader that is not the GNU C library's, which
  // answers as its environment's VARNELLO_FIXTURE_LOADER says ("musl", "floods" or "hangs") and
  // notes each request in the file that VARNELLO_FIXTURE_REQUESTS names
  // (loader_fixture/foreign_loader.cpp).
  foreignLoader,
};

// Copies the program to `executable` and the library that `fixture` names beside it.
void writeLoaderFixture(const std::filesystem::path& executable, LoaderFixture fixture);

// Writes a bundle as writeRunnableApp() does, whose Contents/MacOS/Varnello is that program.
void writeLoaderFixtureApp(const std::filesystem::path& bundle,
                           const std::string& identifier,
                           LoaderFixture fixture);

}  // namespace varnello::testing
