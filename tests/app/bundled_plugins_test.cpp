#include "app/bundled_plugins.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::testing {
namespace {

namespace fs = std::filesystem;

// Only a Qt that lies in a bundle's Frameworks beside its PlugIns takes that bundle's plugins; the
// system's Qt keeps Qt's own search.
TEST(BundledPlugins, TakesThePluginsOfTheBundleWhoseQtRuns) {
  const TempDir temp;
  writeFile(temp / "Carrying.app/Contents/Frameworks/libQt6Core-01234567.so.6", "");
  fs::create_directories(temp / "Carrying.app/Contents/PlugIns/platforms");
  writeFile(temp / "Bare.app/Contents/Frameworks/libQt6Core-01234567.so.6", "");
  writeFile(temp / "usr/lib/libQt6Core.so.6", "");
  fs::create_directories(temp / "usr/PlugIns");
  const struct {
    const char* name;
    fs::path qtCore;
    fs::path plugins;
  } cases[] = {
      {"a carrying bundle", temp / "Carrying.app/Contents/Frameworks/libQt6Core-01234567.so.6",
       temp / "Carrying.app/Contents/PlugIns"},
      {"a bundle without plugins",
       temp / "Bare.app/Contents/Frameworks/libQt6Core-01234567.so.6",
       {}},
      {"the system's Qt, a PlugIns folder beside it", temp / "usr/lib/libQt6Core.so.6", {}},
      {"no Qt found", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::pluginsBesideQt(c.qtCore), c.plugins);
  }
}

// On the system's Qt, as this test runs, the command line stays as it was.
TEST(BundledPlugins, LeavesTheCommandLineOfTheSystemsQtAsItIs) {
  std::string program = "installer", argument = "-x";
  char* argv[] = {program.data(), argument.data(), nullptr};
  app::BundledPlugins plugins(2, argv);
  EXPECT_TRUE(plugins.folder().empty());
  ASSERT_EQ(plugins.argc(), 2);
  EXPECT_STREQ(plugins.argv()[0], "installer");
  EXPECT_STREQ(plugins.argv()[1], "-x");
  EXPECT_EQ(plugins.argv()[2], nullptr);
}

}  // namespace
}  // namespace varnello::testing
