#include "platform/host_environment.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace varnello::platform {
namespace {

TEST(HostEnvironment, UUIDsAreFreshVersion4TextOf36Characters) {
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto uuid = randomUUIDString();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(HostEnvironment, TheSystemServicesAnswer) {
  const auto host = HostEnvironment::system();
  EXPECT_TRUE(host.homeDirectory().is_absolute());
  EXPECT_TRUE(host.temporaryDirectory().is_absolute());
  EXPECT_GE(host.systemVersion().major, 14);
  EXPECT_TRUE(host.packageUtility.is_absolute());
  EXPECT_TRUE(host.codeSigningUtility.is_absolute());
}

}  // namespace
}  // namespace varnello::platform
