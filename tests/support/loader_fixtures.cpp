/*
 * Puts prebuilt binaries in place: the fixture picks one of two programs and, through a folder
 * name or null, the library copied beside it. The app form writes the property list and then
 * places the same program inside the bundle.
 */
#include "support/loader_fixtures.h"

#include "support/app_bundle.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = VARNELLO_LOADER_FIXTURES;
constexpr const char* kLibrary = "libvarnello-loader-fixture.so";

const char* variantOf(LoaderFixture fixture) {
  switch (fixture) {
    case LoaderFixture::complete:
    case LoaderFixture::foreignLoader:
      return "current";
    case LoaderFixture::withoutUncalled:
      return "without-uncalled";
    case LoaderFixture::versionMissing:
      return "older";
    case LoaderFixture::variableMissing:
      return "without-value";
    case LoaderFixture::libraryMissing:
      break;
  }
  // Null tells writeLoaderFixture to copy no library.
  return nullptr;
}

}  // namespace

void writeLoaderFixture(const fs::path& executable, LoaderFixture fixture) {
  fs::create_directories(executable.parent_path());
  const auto program = fixture == LoaderFixture::foreignLoader
                           ? kFixtures / "foreign" / "loader_fixture_foreign_program"
                           : kFixtures / "current" / "loader_fixture_program";
  fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
  // Nothing is deleted for a null variant, so libraryMissing needs a folder that holds no library
  // from an earlier call.
  if (const char* variant = variantOf(fixture)) {
    fs::copy_file(kFixtures / variant / kLibrary, executable.parent_path() / kLibrary,
                  fs::copy_options::overwrite_existing);
  }
}

void writeLoaderFixtureApp(const fs::path& bundle,
                           const std::string& identifier,
                           LoaderFixture fixture) {
  // CFBundleExecutable has to match the file name that the next line writes under Contents/MacOS.
  writeInfoPlist(bundle, {{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "Varnello"}});
  writeLoaderFixture(bundle / "Contents" / "MacOS" / "Varnello", fixture);
}

}  // namespace varnello::testing
