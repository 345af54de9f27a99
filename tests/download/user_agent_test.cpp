/*
 * Fixes the form of the user agent at three levels: the string put together from given parts, the
 * platform text taken from uname, and the whole read from a bundle on disk. The bundle test builds
 * small app folders and takes its platform text from platformDescription, so its expected strings
 * hold on whatever machine runs it.
 */
#include "download/user_agent.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello::download {
namespace {

TEST(UserAgent, NameAndVersionArePercentEncodedAndThePlatformFollowsInParentheses) {
  struct Case {
    const char* name;
    const char* version;
    const char* platform;
    const char* agent;
  };
  // Without a version the slash goes too. A slash inside a version becomes %2F, so the one plain
  // slash left is the separator: 1/2 (3) turns into 1%2F2%20%283%29. The platform keeps its
  // spaces, while a line feed in it becomes %0A.
  const Case cases[] = {
      {"Install Varnello Basic", "1.0", "Linux x86_64",
       "Install%20Varnello%20Basic/1.0 (Linux x86_64)"},
      {"varnello-installer", "", "Linux aarch64", "varnello-installer (Linux aarch64)"},
      // Nothing of the parts can end the header line or add a product of its own.
      {"Evil\r\nX-Injected: 1", "1/2 (3)", "Linux\nx",
       "Evil%0D%0AX-Injected%3A%201/1%2F2%20%283%29 (Linux%0Ax)"},
      {"Grüße", "1.0", "Linux x86_64", "Gr%C3%BC%C3%9Fe/1.0 (Linux x86_64)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userAgent(c.name, c.version, c.platform), c.agent) << c.name;
  }
}

TEST(UserAgent, ThePlatformIsTheKernelsNameAndMachine) {
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  EXPECT_EQ(platformDescription(), std::string(system.sysname) + " " + system.machine);
}

// Keys and values go in unescaped, so they must hold no & or <.
std::string infoPlist(const std::map<std::string, std::string>& strings) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : strings) {
    xml += "<key>" + key + "</key><string>" + value + "</string>\n";
  }
  return xml + "</dict>\n</plist>\n";
}

TEST(UserAgent, TheBundlesNameFallsBackToItsExecutableThenToItsFolder) {
  const auto platform = platformDescription();
  struct Case {
    const char* name;
    std::optional<std::map<std::string, std::string>> info;
    std::string agent;
  };
  const Case cases[] = {
      {"name and version",
       std::map<std::string, std::string>{{"CFBundleName", "Install Varnello Basic"},
                                          {"CFBundleExecutable", "varnello-installer"},
                                          {"CFBundleVersion", "1.0"}},
       "Install%20Varnello%20Basic/1.0 (" + platform + ")"},
      {"no name",
       std::map<std::string, std::string>{{"CFBundleExecutable", "varnello-installer"},
                                          {"CFBundleVersion", "2.1"}},
       "varnello-installer/2.1 (" + platform + ")"},
      {"no property list", std::nullopt, "Some%20Installer (" + platform + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so the row without a property list can't find an earlier row's.
    testing::TempDir dir;
    // The last row expects this folder's name without .app and with its space as %20.
    const auto root = dir / "Some Installer.app";
    std::filesystem::create_directories(root / "Contents");
    if (c.info) {
      testing::writeFile(root / "Contents" / "Info.plist", infoPlist(*c.info));
    }
    EXPECT_EQ(userAgentFor(platform::Bundle(root)), c.agent);
  }
}

}  // namespace
}  // namespace varnello::download
