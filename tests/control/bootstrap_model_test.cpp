/*
 * Checks the state a model takes from its bundle's manifest, and how its setters, progress and
 * announcements behave outside a run. The fixture tests put a valid, broken or missing
 * Payload.json into a bundle, build a model on it and read the result back. No test calls start(),
 * so after construction the phase and the received count change only through the setters.
 */
#include "control/bootstrap_model.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "manifest/bootstrap_failure.h"
#include "model_fixture.h"
#include "platform/unique_fd.h"

namespace varnello {
namespace {

using testing::FixtureBundle;
using testing::makeModel;
using testing::validManifest;

// Written out here, so that a changed wording fails the tests.
const std::string kConfigurationMessage =
    "This installer is not configured correctly. Download a new copy.";

class BootstrapModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();
};

TEST_F(BootstrapModelTest, AValidManifestLeavesTheModelReady) {
  FixtureBundle fixture(validManifest());
  const auto model = makeModel(fixture, queue);
  EXPECT_EQ(model->phase(), InstallerPhase::ready());
  ASSERT_TRUE(model->manifest());
  EXPECT_EQ(model->manifest()->build, "2410");
  EXPECT_EQ(model->received(), 0);
  EXPECT_EQ(model->progress(), 0.0);
  EXPECT_FALSE(model->stagingDirectory());
  EXPECT_FALSE(model->verifiedPackage());
  EXPECT_FALSE(model->operation());
}

TEST_F(BootstrapModelTest, AnyProblemWithTheManifestIsTheConfigurationFailure) {
  auto withoutHash = validManifest();
  withoutHash.erase("installedAppCDHash");
  auto refused = validManifest();
  refused["payloadURL"] = "http://downloads.example.com/Varnello.pkg";
  auto wrongType = validManifest();
  wrongType["payloadBytes"] = "1000";
  // `nullopt` leaves the file out. The binary case passes its length, 10, because a string made
  // from the literal alone would stop at the first zero byte, after 8. The last three each differ
  // from a valid manifest in one entry.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"no Payload.json", std::nullopt},
      {"not JSON", std::string("{\"version\": ")},
      {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"refused by validation", refused.dump()},
      {"without the installed app's hash", withoutHash.dump()},
      {"a value of the wrong type", wrongType.dump()},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    FixtureBundle fixture(FixtureBundle::Raw{payload});
    const auto model = makeModel(fixture, queue);
    EXPECT_EQ(model->phase(), InstallerPhase::failed(kConfigurationMessage));
    EXPECT_FALSE(model->manifest());
    EXPECT_EQ(model->received(), 0);
    EXPECT_EQ(model->progress(), 0.0);
  }
}

TEST_F(BootstrapModelTest, AnUnreadableManifestIsTheConfigurationFailure) {
  FixtureBundle fixture(FixtureBundle::Raw{});
  // A socket is found as a resource (it is no folder), but opening it for reading fails, also
  // for the superuser: the manifest exists and cannot be read.
  const auto path = fixture.resources() / "Payload.json";
  const platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the last byte of the zeroed array has to remain as the terminator of
  // the path.
  ASSERT_LT(path.native().size(), sizeof address.sun_path) << "the temporary folder's path is long";
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The lookup does find the item, so the failure below comes from reading it, not from its
  // absence.
  ASSERT_TRUE(fixture.bundle().urlForResource("Payload", "json"));

  EXPECT_EQ(makeModel(fixture, queue)->phase(), InstallerPhase::failed(kConfigurationMessage));
}

TEST_F(BootstrapModelTest, ProgressIsTheShareOfTheDownloadAtMostOne) {
  struct Case {
    std::int64_t payload;
    std::optional<std::int64_t> embedded;
    std::int64_t received;
    double progress;
  };
  // The share is received / (payload - embedded): 30 of 100 - 40 gives 0.5, and 90 of 60 would
  // give 1.5 but is held at 1.0. A missing embedded size counts as 0, so 250 of 1000 gives 0.25.
  const Case cases[] = {
      {100, 40, 30, 0.5}, {100, 40, 60, 1.0},  {100, 40, 90, 1.0}, {1000, std::nullopt, 250, 0.25},
      {1000, 0, 0, 0.0},  {1000, 999, 1, 1.0},
  };
  for (const auto& c : cases) {
    auto manifest = validManifest();
    manifest["payloadBytes"] = c.payload;
    if (c.embedded) {
      manifest["embeddedPackageBytes"] = *c.embedded;
    }
    FixtureBundle fixture(manifest);
    const auto model = makeModel(fixture, queue);
    model->setReceived(c.received);
    EXPECT_DOUBLE_EQ(model->progress(), c.progress) << c.payload << " " << c.received;
  }
}

TEST_F(BootstrapModelTest, ProgressWithoutAManifestDividesByOne) {
  FixtureBundle fixture(FixtureBundle::Raw{});
  const auto model = makeModel(fixture, queue);
  // Only the upper end is bounded: -3 / 1 stays -3.0, while 5 / 1 is cut to 1.0.
  model->setReceived(-3);
  EXPECT_EQ(model->progress(), -3.0);
  model->setReceived(5);
  EXPECT_EQ(model->progress(), 1.0);
}

TEST(BootstrapModelStatic, MegabytesAreDecimalAndRoundHalvesAwayFromZero) {
  // 2,500,000 tells this rounding from halves-to-even, which would give 2, and -1,500,000 tells it
  // from halves-upwards, which would give -1.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},       {999'999, 1},     {1'499'999, 1},   {1'500'000, 2},        {2'500'000, 3},
      {499'999, 0}, {12'300'000, 12}, {-1'500'000, -2}, {4'000'000'000, 4000},
  };
  for (const auto& [bytes, megabytes] : cases) {
    EXPECT_EQ(BootstrapModel::megabytes(bytes), megabytes) << bytes;
  }
}

TEST_F(BootstrapModelTest, EveryStoreIsAnnouncedBeforeItHappensAlsoForAnEqualValue) {
  FixtureBundle fixture(validManifest());
  const auto model = makeModel(fixture, queue);
  std::vector<std::string> seen;
  // The subscriber runs before the value is stored, so each pair holds the old state: the first
  // setPhase yields "ready", "0", and the second setReceived(7) yields "other", "7". Four stores,
  // two of them equal to what was there, give eight entries.
  model->objectWillChange().subscribe([&] {
    seen.push_back(model->phase() == InstallerPhase::ready() ? "ready" : "other");
    seen.push_back(std::to_string(model->received()));
  });
  model->setPhase(InstallerPhase::checking());
  model->setPhase(InstallerPhase::checking());
  model->setReceived(7);
  model->setReceived(7);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"ready", "0", "other", "0", "other", "0", "other", "7"}));
}

}  // namespace
}  // namespace varnello
