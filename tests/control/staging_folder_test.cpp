// The staging folder's lock, and the removal of the folders that killed installers left behind.
#include "control/staging_folder.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/folder_lock.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/refused_calls.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kKilled = "6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B7D";
constexpr std::string_view kRunning = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string stagingName(std::string_view uuid) {
  return std::string(kStagingFolderPrefix) + std::string(uuid);
}

// A process of its own that makes a staging folder as a run does, puts a package into it and
// then waits to be killed.
std::unique_ptr<testing::ForkedProcess> startHolder(const fs::path& temporary,
                                                    std::string_view uuid) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  auto holder = std::make_unique<testing::ForkedProcess>([&] {
    ::close(ready[0]);
    const auto folder = createStagingFolder(temporary, uuid);
    writeFile(folder.path / "Varnello Basic.pkg", "package bytes");
    (void)::write(ready[1], "x", 1);
    for (;;) {
      ::pause();
    }
  });
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holder made its folder";
  ::close(ready[0]);
  return holder;
}

TEST(StagingFolder, IsPrivateAndLockedUntilItsLockIsReleased) {
  testing::TempDir dir;
  auto folder = createStagingFolder(dir.path(), kRunning);
  EXPECT_EQ(folder.path, dir / stagingName(kRunning));
  EXPECT_EQ(testing::permissionsOf(folder.path), 0700u);
  EXPECT_THROW(createStagingFolder(dir.path(), kRunning), std::system_error)
      << "an existing folder is never taken";

  removeStaleStagingFolders(dir.path());
  EXPECT_TRUE(fs::exists(folder.path)) << "a folder in use stays, also for this very process";
  folder.lock.reset();
  removeStaleStagingFolders(dir.path());
  EXPECT_FALSE(fs::exists(folder.path));
}

TEST(StagingFolder, OnlyOurFoldersThatNoRunningInstallerHoldsAreRemovedAndNoLinkIsFollowed) {
  testing::TempDir dir;
  const auto temporary = dir / "tmp";
  const auto outside = dir / "outside";
  fs::create_directories(temporary);
  writeFile(outside / "keep", "the user's");

  const auto killed = startHolder(temporary, kKilled);
  fs::create_directory_symlink(outside, temporary / stagingName(kKilled) / "link");
  killed->kill();
  const auto running = startHolder(temporary, kRunning);

  const std::set<std::string> kept = {
      stagingName(kRunning),                                      // in use
      stagingName(kKilled) + "abc",                               // longer, in hex digits
      stagingName(kKilled).substr(1),                             // not ours either
      "varnello-installer-6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B70",  // a link of that name
      "varnello-installer-6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B71",  // a file of that name
  };
  writeFile(temporary / (stagingName(kKilled) + "abc") / "notes.txt", "the user's");
  writeFile(temporary / stagingName(kKilled).substr(1) / "notes.txt", "the user's");
  fs::create_directory_symlink(
      outside, temporary / "varnello-installer-6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B70");
  writeFile(temporary / "varnello-installer-6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B71", "a file");
  auto expected = kept;
  if (::geteuid() == 0) {
    // Another account's folder in a shared temporary folder, left unlocked.
    const auto foreign = temporary / "varnello-installer-6B29FC40-CA47-4B6E-9E20-8F3D1C2A5B72";
    writeFile(foreign / "Varnello Basic.pkg", "theirs");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    expected.insert(foreign.filename().string());
  }

  removeStaleStagingFolders(temporary);
  EXPECT_EQ(namesIn(temporary), expected);
  EXPECT_EQ(readFile(temporary / stagingName(kRunning) / "Varnello Basic.pkg"), "package bytes");
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"keep"});
  EXPECT_EQ(readFile(outside / "keep"), "the user's");

  running->kill();
  removeStaleStagingFolders(temporary);
  expected.erase(stagingName(kRunning));
  EXPECT_EQ(namesIn(temporary), expected) << "once its installer is gone, so is the folder";
}

// Another run's removal comes upon a fresh folder before its maker has locked it: the maker gives
// the folder up with EBUSY, whether the other run still holds the folder or has removed it
// already, and even when a folder of someone else's has taken the name since; it removes only the
// folder it made, and only while that is still at the path.
TEST(StagingFolder, AFolderThatAnotherRunTookBeforeItWasLockedIsGivenUp) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, platform::UniqueFd& held)> meanwhile;
    bool somethingAtThePath;
  };
  const Case cases[] = {
      {"the other run holds it",
       [](const fs::path& folder, platform::UniqueFd& held) {
         held = platform::lockFolderWithoutWaiting(AT_FDCWD, folder);
       },
       false},
      {"the other run removed it",
       [](const fs::path& folder, platform::UniqueFd&) {
         removeStaleStagingFolders(folder.parent_path());
       },
       false},
      {"another folder has the name since",
       [](const fs::path& folder, platform::UniqueFd&) {
         removeStaleStagingFolders(folder.parent_path());
         fs::create_directory(folder);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto folder = dir / stagingName(kRunning);
    platform::UniqueFd held;
    int error = 0;
    const bool paused = testing::runPausingAtTheFirst(
        __NR_flock, [&] { c.meanwhile(folder, held); },
        [&] {
          try {
            createStagingFolder(dir.path(), kRunning);
          } catch (const std::system_error& thrown) {
            error = thrown.code().value();
          }
        });
    if (!paused) {
      GTEST_SKIP() << "the system does not pause a call for the test";
    }
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(fs::exists(folder), c.somethingAtThePath);
  }
}

}  // namespace
}  // namespace varnello
