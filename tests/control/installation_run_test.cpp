#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "build_identity.h"
#include "control/bootstrap_model.h"
#include "manifest/bootstrap_failure.h"
#include "model_fixture.h"
#include "platform/cancellation.h"
#include "platform/error_domains.h"
#include "platform/system_version.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace varnello {
namespace {

namespace fs = std::filesystem;

// Transfer stacks for stages that never use one, whose library reads every URL as it is parsed,
// or none.
constexpr download::TransferStack kNoTransfer{
    .readsURLAsParsed = [](const platform::URL&) { return true; }};
constexpr download::TransferStack kReadsURLsOtherwise{
    .readsURLAsParsed = [](const platform::URL&) { return false; }};

using testing::FixtureBundle;
using testing::validManifest;

// The stages of a run, as the fakes below record them.
enum class Stage { reuse, running, transfer, download, verify, install, open };

// The names must hold no colon: stagesCalled() takes what stands before the first one as the
// stage.
const char* nameOf(Stage stage) {
  switch (stage) {
    case Stage::reuse:
      return "reuse";
    case Stage::running:
      return "running";
    case Stage::transfer:
      return "transfer";
    case Stage::download:
      return "download";
    case Stage::verify:
      return "verify";
    case Stage::install:
      return "install";
    case Stage::open:
      return "open";
  }
  return "?";
}

std::string message(BootstrapFailure failure) {
  return errorDescription(failure);
}

// make_exception_ptr keeps the static type of its argument, so pass the concrete error; through a
// base type the rest would be cut off.
template <class Error>
std::exception_ptr errorOf(Error error) {
  return std::make_exception_ptr(error);
}

std::exception_ptr failure(BootstrapFailure kind) {
  return errorOf(std::system_error(make_error_code(kind)));
}

// A model whose every stage is a fake: each records that it ran, and throws, cancels the run or
// answers as the case sets it up. The main queue is drained by the test thread.
struct FakeRun {
  FakeRun() {
    fs::create_directories(temporary);
    auto host = platform::HostEnvironment::system();
    host.homeDirectory = [home = home] { return home; };
    host.temporaryDirectory = [temporary = temporary] { return temporary; };
    host.systemVersion = [this] { return readVersion ? readVersion() : version; };
    BootstrapModel::Dependencies dependencies{
        .queue = queue,
        .bundle = bundle.bundle(),
        .host = std::move(host),
        .transfer = [this] { return transfer(); },
        .terminate = [this] { ++terminated; },
        .reusableApp =
            [this](const BootstrapManifest&, const platform::HostEnvironment&, std::stop_token) {
              act(Stage::reuse);
              return reusable;
            },
        .download = [this](BootstrapModel& m, BootstrapManifest,
                           const download::TransferStack&) { return download(m); },
        .verify = [this](const fs::path& file, const BootstrapManifest&,
                         const platform::HostEnvironment&, const download::TransferStack&,
                         std::stop_token) { act(Stage::verify, file.string()); },
        .install =
            [this](const fs::path& file, const BootstrapManifest&, const fs::path& applications,
                   const platform::HostEnvironment&,
                   const std::function<std::vector<platform::RunningApplication>(std::string_view)>&
                       runningApplications,
                   std::stop_token) {
              act(Stage::install, file.string() + " into " + applications.string());
              installationAsks = runningApplications;
              return installed;
            },
    };
    dependencies.workspace.runningApplications = [this](std::string_view identifier) {
      act(Stage::running, std::string(identifier));
      return running;
    };
    // As the real workspace does: without a new instance, a running copy of the app is only
    // brought forward (and reported); otherwise the app is started.
    dependencies.workspace.openApplication =
        [this](const fs::path& app, const platform::OpenConfiguration& configuration,
               const platform::OpenCompletion& completion) {
          const auto runningCopy = std::find_if(running.begin(), running.end(),
                                                [&](const auto& r) { return r.bundleURL == app; });
          const bool bringsForward =
              !configuration.createsNewApplicationInstance && runningCopy != running.end();
          std::exception_ptr error;
          try {
            act(Stage::open, app.string() + (bringsForward ? " (brought forward)" : " (started)"));
          } catch (...) {
            error = std::current_exception();
          }
          if (error) {
            completion(std::nullopt, error);
          } else if (bringsForward) {
            completion(*runningCopy, nullptr);
          } else {
            completion(platform::RunningApplication{4321, opensAs.value_or(app)}, nullptr);
          }
        };
    model = BootstrapModel::create(std::move(dependencies));
    model->objectWillChange().subscribe([this] { notePhase(); });
  }

  // Starts a run and lets it go to its end.
  void run() {
    model->start();
    // The handle is stored before the queue is drained, since the run takes its first step only
    // then and act() cancels through the handle.
    if (model->operation()) {
      handle = *model->operation();
    }
    // Without a handle, as when the very first start() was refused, there is nothing to wait for.
    ASSERT_TRUE(queue->runUntil([&] { return !handle || handle->isFinished(); }));
    // No announcement follows the last store, so the final phase is read here.
    notePhase();
  }

  // What the run did, as "stage" or "stage: detail", in order.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return calls_;
  }
  std::vector<std::string> stagesCalled() {
    std::vector<std::string> names;
    for (const auto& call : calls()) {
      // "verify: /x/Varnello Basic.pkg" gives "verify"; without a colon find() returns npos and
      // substr() yields the whole text.
      names.push_back(call.substr(0, call.find(':')));
    }
    return names;
  }

  // Called by every fake stage, on whatever thread the stage runs on.
  void act(Stage stage, const std::string& detail = "") {
    {
      std::lock_guard lock(mutex);
      calls_.push_back(detail.empty() ? nameOf(stage) : nameOf(stage) + std::string(": ") + detail);
    }
    // Cancelling does not end the stage: unless a failure is set for it too, act() returns as
    // usual and the run has to notice by itself.
    if (cancelAt == stage) {
      handle->cancel();
    }
    // An entry stays after it is thrown, so a second run fails at the same stage unless the test
    // clears it.
    if (const auto found = failures.find(stage); found != failures.end()) {
      std::rethrow_exception(found->second);
    }
  }

  // The fake stages use nothing of the stack.
  platform::Task<const download::TransferStack*> transfer() {
    act(Stage::transfer);
    if (cancelAt == Stage::transfer) {
      // As the installer's loader ends a wait that is cancelled.
      throw platform::CancellationError();
    }
    co_return stack;
  }

  platform::Task<fs::path> download(BootstrapModel& m) {
    // Folder, package and count are all in place before act(), so a failed or cancelled download
    // leaves something behind that the model has to clean up. The model learns of the folder
    // through setStagingDirectory(). The count, 7, is the length of the text written.
    fs::create_directory(staging);
    m.setStagingDirectory(staging);
    testing::writeFile(package, "package");
    m.setReceived(7);
    act(Stage::download);
    if (cancelAt == Stage::download) {
      // As the real download does once it notices the cancellation.
      throw platform::CancellationError();
    }
    co_return package;
  }

  void notePhase() {
    // On an announcement the model still holds the phase it is about to leave, so going from ready
    // to checking adds ready, and checking follows at a later call. Other stores announce as well;
    // dropping repeats keeps those out of the list.
    if (phases.empty() || !(phases.back() == model->phase())) {
      phases.push_back(model->phase());
    }
  }

  testing::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path temporary = dir / "tmp";
  const fs::path staging = temporary / "varnello-installer-1";
  const fs::path package = staging / "Varnello Basic.pkg";
  FixtureBundle bundle{validManifest()};
  std::shared_ptr<platform::ManualQueue> queue = std::make_shared<platform::ManualQueue>();

  // How the fakes answer.
  platform::SystemVersion version{14, 0, 0};
  std::function<platform::SystemVersion()> readVersion;  // when set, answers instead of `version`
  std::optional<fs::path> reusable;
  std::vector<platform::RunningApplication> running;
  fs::path installed = home / "Applications" / "Varnello.app";
  std::optional<fs::path> opensAs;
  std::map<Stage, std::exception_ptr> failures;
  std::optional<Stage> cancelAt;
  const download::TransferStack* stack = &kNoTransfer;
  // The query for running copies that the installation was given.
  std::function<std::vector<platform::RunningApplication>(std::string_view)> installationAsks;

  std::shared_ptr<BootstrapModel> model;
  std::optional<platform::TaskHandle> handle;
  int terminated = 0;
  std::vector<InstallerPhase> phases;  // every phase the model went through, in order

 private:
  std::mutex mutex;
  std::vector<std::string> calls_;  // guarded by mutex
};

const auto ready = InstallerPhase::ready();
const auto checking = InstallerPhase::checking();
const auto downloading = InstallerPhase::downloading();
const auto verifying = InstallerPhase::verifying();
const auto installing = InstallerPhase::installing();

InstallerPhase failed(BootstrapFailure kind) {
  return InstallerPhase::failed(message(kind));
}

TEST(InstallationRun, AFreshInstallationGivesEveryStageWhatItNeedsAndEndsTheInstaller) {
  FakeRun run;
  run.run();
  const auto applications = run.home / "Applications";
  // Shows the hand-over between stages: the path that download returns goes to verify and install,
  // and the path that install returns goes to open.
  EXPECT_EQ(run.calls(), (std::vector<std::string>{
                             "reuse",
                             "running: " + std::string(build::kTargetBundleIdentifier),
                             "transfer",
                             "download",
                             "verify: " + run.package.string(),
                             "install: " + run.package.string() + " into " + applications.string(),
                             "open: " + run.installed.string() + " (started)",
                         }));
  EXPECT_EQ(run.terminated, 1);
  EXPECT_EQ(run.model->received(), 7);
}

TEST(InstallationRun, TheInstallationAsksTheRunsWorkspaceForRunningCopiesAgain) {
  FakeRun run;
  run.run();
  ASSERT_TRUE(run.installationAsks);
  run.running = {{99, "/elsewhere/Varnello.app"}};
  const auto answer = run.installationAsks(build::kTargetBundleIdentifier);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].processIdentifier, 99);
  EXPECT_EQ(run.calls().back(), "running: " + std::string(build::kTargetBundleIdentifier));
}

// Each case: how the fakes answer, then what the run did and left behind.
struct RunCase {
  const char* name;
  std::function<void(FakeRun&)> arrange;
  std::vector<std::string> stages;
  std::vector<InstallerPhase> phases;
  bool terminates = false;
  // Whether the staging folder and the verified package are still there afterwards.
  bool keepsStaging = false;
  // What the case shows beyond the stages and phases, if anything.
  std::function<void(FakeRun&)> more = {};
};

// Runs the case on a fresh model and checks what it did and left behind; `more` looks further.
void runCase(const RunCase& c, const std::function<void(FakeRun&)>& more = {}) {
  SCOPED_TRACE(c.name);
  FakeRun run;
  c.arrange(run);
  run.run();
  EXPECT_EQ(run.stagesCalled(), c.stages);
  EXPECT_EQ(run.phases, c.phases);
  // Exactly once, not at least once: a second request to end the installer fails the case too.
  EXPECT_EQ(run.terminated, c.terminates ? 1 : 0);
  // Disk and model must agree: the folder, the model's note of it and the verified package are
  // kept together or gone together.
  EXPECT_EQ(fs::exists(run.staging), c.keepsStaging);
  EXPECT_EQ(run.model->stagingDirectory().has_value(), c.keepsStaging);
  EXPECT_EQ(run.model->verifiedPackage(),
            c.keepsStaging ? std::optional<fs::path>(run.package) : std::nullopt);
  if (c.more) {
    c.more(run);
  }
  if (more) {
    more(run);
  }
}

TEST(InstallationRun, EachPathThroughTheRunMovesThroughItsPhasesAndLeavesItsFilesAsItShould) {
  const std::vector<std::string> allStages{"reuse",  "running", "transfer", "download",
                                           "verify", "install", "open"};
  const std::vector<std::string> untilInstall{"reuse",    "running", "transfer",
                                              "download", "verify",  "install"};
  const RunCase cases[] = {
      {"fresh installation",
       [](FakeRun&) {},
       allStages,
       {ready, checking, downloading, verifying, installing},
       true},
      {"reuse of an installed copy",
       [](FakeRun& r) { r.reusable = r.home / "Applications" / "Varnello.app"; },
       {"reuse", "open"},
       {ready, checking},
       true},
      {"reuse of a copy that runs, which is only brought forward",
       [](FakeRun& r) {
         r.reusable = r.home / "Applications" / "Varnello.app";
         r.running = {{99, *r.reusable}};
       },
       {"reuse", "open"},
       {ready, checking},
       true,
       false,
       [](FakeRun& r) {
         // The running check would have refused it; no second instance is started either.
         EXPECT_EQ(r.calls().back(), "open: " + r.reusable->string() + " (brought forward)");
       }},
      {"target app running",
       [](FakeRun& r) {
         r.running = {{99, "/elsewhere/Varnello.app"}};
       },
       {"reuse", "running"},
       {ready, checking, failed(BootstrapFailure::appRunning)}},
      {"the reuse lookup throws after all",
       [](FakeRun& r) { r.failures[Stage::reuse] = errorOf(std::runtime_error("odd")); },
       {"reuse"},
       {ready, checking, failed(BootstrapFailure::installation)}},
      {"opening a reused copy fails",
       [](FakeRun& r) {
         r.reusable = r.home / "Applications" / "Varnello.app";
         r.failures[Stage::open] = errorOf(std::system_error(platform::posixError(ENOEXEC)));
       },
       {"reuse", "open"},
       {ready, checking, failed(BootstrapFailure::launch)}},
      {"a reused copy answered by another copy",
       [](FakeRun& r) {
         r.reusable = r.home / "Applications" / "Varnello.app";
         r.opensAs = "/elsewhere/Varnello.app";
       },
       {"reuse", "open"},
       {ready, checking, failed(BootstrapFailure::appRunning)}},
      {"the transfer library cannot be had",
       [](FakeRun& r) { r.failures[Stage::transfer] = failure(BootstrapFailure::configuration); },
       {"reuse", "running", "transfer"},
       {ready, checking, failed(BootstrapFailure::configuration)}},
      {"a payload URL that the transfer library reads otherwise",
       [](FakeRun& r) { r.stack = &kReadsURLsOtherwise; },
       {"reuse", "running", "transfer"},
       {ready, checking, failed(BootstrapFailure::configuration)},
       false,
       false,
       [](FakeRun& r) {
         // Refused as a manifest that does not load is: there is nothing to retry.
         EXPECT_FALSE(r.model->manifest());
         r.model->start();
         EXPECT_EQ(r.model->phase(), failed(BootstrapFailure::configuration));
         EXPECT_TRUE(r.model->operation()->isFinished());
       }},
      {"download fails",
       [](FakeRun& r) { r.failures[Stage::download] = failure(BootstrapFailure::download); },
       {"reuse", "running", "transfer", "download"},
       {ready, checking, downloading, failed(BootstrapFailure::download)}},
      // The run's cancelled state decides, not the error's type.
      {"a cancellation error arrives while the run is not cancelled",
       [](FakeRun& r) { r.failures[Stage::verify] = errorOf(platform::CancellationError()); },
       {"reuse", "running", "transfer", "download", "verify"},
       {ready, checking, downloading, verifying, failed(BootstrapFailure::installation)}},
      {"a download that says it was cancelled while the run is not",
       [](FakeRun& r) { r.failures[Stage::download] = failure(BootstrapFailure::cancelled); },
       {"reuse", "running", "transfer", "download"},
       {ready, checking, downloading, failed(BootstrapFailure::cancelled)}},
      {"disk full while downloading",
       [](FakeRun& r) {
         r.failures[Stage::download] = errorOf(std::system_error(platform::posixError(ENOSPC)));
       },
       {"reuse", "running", "transfer", "download"},
       {ready, checking, downloading, failed(BootstrapFailure::insufficientSpace)}},
      {"checksum mismatch",
       [](FakeRun& r) { r.failures[Stage::verify] = failure(BootstrapFailure::checksum); },
       {"reuse", "running", "transfer", "download", "verify"},
       {ready, checking, downloading, verifying, failed(BootstrapFailure::checksum)}},
      {"installation fails",
       [](FakeRun& r) { r.failures[Stage::install] = failure(BootstrapFailure::installation); },
       untilInstall,
       {ready, checking, downloading, verifying, installing,
        failed(BootstrapFailure::installation)},
       false,
       true},
      {"an error nobody recognises while installing",
       [](FakeRun& r) { r.failures[Stage::install] = errorOf(std::logic_error("?")); },
       untilInstall,
       {ready, checking, downloading, verifying, installing,
        failed(BootstrapFailure::installation)},
       false,
       true},
      {"a foreign item in the app's place",
       [](FakeRun& r) { r.failures[Stage::install] = failure(BootstrapFailure::appConflict); },
       untilInstall,
       {ready, checking, downloading, verifying, installing, failed(BootstrapFailure::appConflict)},
       false,
       true},
      {"the installed app cannot be opened",
       [](FakeRun& r) {
         r.failures[Stage::open] = errorOf(std::system_error(platform::posixError(ENOENT)));
       },
       allStages,
       {ready, checking, downloading, verifying, installing, failed(BootstrapFailure::launch)},
       false,
       true},
      {"another copy answers for the installed app",
       [](FakeRun& r) { r.opensAs = "/elsewhere/Varnello.app"; },
       allStages,
       {ready, checking, downloading, verifying, installing, failed(BootstrapFailure::appRunning)},
       false,
       true},
  };
  for (const auto& c : cases) {
    runCase(c);
  }
}

TEST(InstallationRun, ACancelledRunStopsAtItsNextCancellationPointKeepsItsPhaseAndShowsNothing) {
  // None of these ends in a failed phase. A stage that is cancelled but returns normally lets the
  // run go on to its next cancellation point: cancelled in the reuse lookup, it still asks for
  // running apps and stops before the transfer stack. Cancelled before the installing phase, the
  // run removes its staging folder; cancelled in that phase, it keeps it.
  const RunCase cases[] = {
      {"during the reuse lookup",
       [](FakeRun& r) { r.cancelAt = Stage::reuse; },
       {"reuse", "running"},
       {ready, checking}},
      {"during the running-app check",
       [](FakeRun& r) { r.cancelAt = Stage::running; },
       {"reuse", "running"},
       {ready, checking}},
      {"while the transfer library loads",
       [](FakeRun& r) { r.cancelAt = Stage::transfer; },
       {"reuse", "running", "transfer"},
       {ready, checking}},
      {"during the download",
       [](FakeRun& r) { r.cancelAt = Stage::download; },
       {"reuse", "running", "transfer", "download"},
       {ready, checking, downloading}},
      {"during the verification",
       [](FakeRun& r) { r.cancelAt = Stage::verify; },
       {"reuse", "running", "transfer", "download", "verify"},
       {ready, checking, downloading, verifying}},
      // The run's cancelled state decides, not the error's type.
      {"during a verification that then fails for its own reason",
       [](FakeRun& r) {
         // act() cancels first and throws afterwards, so the checksum error reaches a run that is
         // already cancelled and is not shown.
         r.cancelAt = Stage::verify;
         r.failures[Stage::verify] = failure(BootstrapFailure::checksum);
       },
       {"reuse", "running", "transfer", "download", "verify"},
       {ready, checking, downloading, verifying}},
      {"during an installation that then fails for its own reason",
       [](FakeRun& r) {
         r.cancelAt = Stage::install;
         r.failures[Stage::install] = errorOf(std::system_error(platform::posixError(EACCES)));
       },
       {"reuse", "running", "transfer", "download", "verify", "install"},
       {ready, checking, downloading, verifying, installing},
       false,
       true},
      // The installation runs to its end; the hand-off then refuses to open anything.
      {"during the installation",
       [](FakeRun& r) { r.cancelAt = Stage::install; },
       {"reuse", "running", "transfer", "download", "verify", "install"},
       {ready, checking, downloading, verifying, installing},
       false,
       true},
      {"during the hand-off of a reused copy, which is then not noticed any more",
       [](FakeRun& r) {
         // The cancellation is not looked at after the open has succeeded, so the run finishes
         // like any other success and still ends the installer.
         r.reusable = r.home / "Applications" / "Varnello.app";
         r.cancelAt = Stage::open;
       },
       {"reuse", "open"},
       {ready, checking},
       true},
  };
  for (const auto& c : cases) {
    runCase(c, [](FakeRun& run) {
      EXPECT_TRUE(run.handle->isCancelled());
      // A cancelled run stays busy, so nothing starts again.
      const auto before = *run.model->operation();
      run.model->start();
      EXPECT_EQ(*run.model->operation(), before);
    });
  }
}

TEST(InstallationRun, RetryAfterAFailedInstallationInstallsTheKeptPackageWithoutDownloading) {
  FakeRun run;
  // Failing in the install stage is what leaves a verified package for the second run.
  run.failures[Stage::install] = failure(BootstrapFailure::installation);
  run.run();
  ASSERT_EQ(run.model->phase(), failed(BootstrapFailure::installation));
  ASSERT_EQ(run.model->verifiedPackage(), run.package);

  // The failure has to go, or the retry would stop at the same stage. With `phases` emptied, the
  // new list begins with the failed phase, the one still in force at the first announcement.
  run.failures.clear();
  run.phases.clear();
  // The record grows over both runs; the first made six calls, so the comparison starts at index
  // 6.
  const auto before = run.calls().size();
  run.run();
  const auto calls = run.stagesCalled();
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
      (std::vector<std::string>{"reuse", "running", "transfer", "verify", "install", "open"}));
  EXPECT_EQ(run.phases, (std::vector<InstallerPhase>{failed(BootstrapFailure::installation),
                                                     checking, verifying, installing}));
  EXPECT_EQ(run.model->received(), 0);
  EXPECT_EQ(run.terminated, 1);
  EXPECT_FALSE(fs::exists(run.staging));
}

TEST(InstallationRun, AFailedVerificationOfTheKeptPackageDiscardsItForAFreshDownload) {
  FakeRun run;
  run.failures[Stage::install] = failure(BootstrapFailure::installation);
  run.run();
  // Replaces the whole map, so the install failure is gone and the second run fails earlier, at
  // verifying the kept package.
  run.failures = {{Stage::verify, failure(BootstrapFailure::checksum)}};
  run.run();
  EXPECT_EQ(run.model->phase(), failed(BootstrapFailure::checksum));
  EXPECT_FALSE(run.model->verifiedPackage());
  EXPECT_FALSE(fs::exists(run.staging));
}

TEST(InstallationRun, StartRefusesWhileARunIsBusy) {
  FakeRun run;
  // Started without draining the queue: the run exists but takes no step, so it does not overwrite
  // the phases set by hand below.
  run.model->start();
  const auto first = *run.model->operation();
  // Serves as a mark: start() resets the count when it begins a run, so a 5 that stays shows that
  // it refused.
  run.model->setReceived(5);
  for (const auto& busy : {checking, downloading, verifying, installing}) {
    run.model->setPhase(busy);
    run.model->start();
    EXPECT_EQ(*run.model->operation(), first);
    EXPECT_EQ(run.model->phase(), busy);
    EXPECT_EQ(run.model->received(), 5);
  }
}

TEST(InstallationRun, StartFromTheFailedPhaseResetsTheCountAndBeginsANewRunAtOnce) {
  FakeRun run;
  run.failures[Stage::download] = failure(BootstrapFailure::download);
  run.run();
  ASSERT_EQ(run.model->received(), 7);
  const auto first = *run.model->operation();
  // What is checked next holds before the queue is drained: start() itself resets the count, sets
  // the phase and makes the new operation.
  run.model->start();
  EXPECT_EQ(run.model->received(), 0);
  EXPECT_EQ(run.model->phase(), checking);
  EXPECT_FALSE(*run.model->operation() == first);
  // Lets the new run finish, since its callbacks point into `run`, which is destroyed at the end
  // of the test.
  run.queue->runUntil([&] { return run.model->operation()->isFinished(); });
}

TEST(InstallationRun, OnlyTheMajorSystemVersionDecidesAndAnOldSystemStartsNoRun) {
  // 13.99.99 shows that the numbers after the major one cannot lift an old system over the limit;
  // 14.0.0 is the lowest accepted here.
  const std::pair<platform::SystemVersion, bool> cases[] = {
      {{13, 7, 0}, false}, {{13, 99, 99}, false}, {{14, 0, 0}, true}, {{15, 1, 0}, true}};
  for (const auto& [version, supported] : cases) {
    SCOPED_TRACE(version.major * 100 + version.minor);
    FakeRun run;
    run.version = version;
    run.model->setReceived(3);
    run.model->start();
    if (supported) {
      EXPECT_EQ(run.model->phase(), checking);
      EXPECT_TRUE(run.model->operation());
      run.queue->runUntil([&] { return run.model->operation()->isFinished(); });
    } else {
      EXPECT_EQ(run.model->phase(), failed(BootstrapFailure::unsupportedSystem));
      EXPECT_FALSE(run.model->operation());
      EXPECT_EQ(run.model->received(), 3);
      run.queue->drain();
      EXPECT_TRUE(run.calls().empty());
    }
  }
}

TEST(InstallationRun, ASystemVersionThatCannotBeReadCountsAsSupportedAndStartDoesNotThrow) {
  // `readVersion` answers in place of the fixed version. Both cases have to pass through the same
  // phases as a fresh installation and end the installer once.
  const std::pair<const char*, std::function<platform::SystemVersion()>> cases[] = {
      {"the dependency throws",
       []() -> platform::SystemVersion { throw std::system_error(platform::posixError(EIO)); }},
      {"the real version, with a home lookup that finds no entry",
       [] {
         return platform::systemVersionForHome(
             [] { return platform::accountHomeDirectory(0x7ffffff0); });
       }},
  };
  for (const auto& [name, readVersion] : cases) {
    SCOPED_TRACE(name);
    FakeRun run;
    run.readVersion = readVersion;
    EXPECT_NO_THROW(run.run());
    EXPECT_EQ(run.phases,
              (std::vector<InstallerPhase>{ready, checking, downloading, verifying, installing}));
    EXPECT_EQ(run.terminated, 1);
  }
}

TEST(InstallationRun, WithoutAManifestStartDoesNothing) {
  FixtureBundle empty(FixtureBundle::Raw{});
  auto queue = std::make_shared<platform::ManualQueue>();
  // Only the queue and the bundle are given: without a manifest, start() has to return before it
  // needs any other dependency.
  const auto model = BootstrapModel::create({.queue = queue, .bundle = empty.bundle()});
  const auto phase = model->phase();
  model->start();
  EXPECT_EQ(model->phase(), phase);
  EXPECT_FALSE(model->operation());
  EXPECT_EQ(queue->drain(), 0u);
}

TEST(InstallationRun, AModelReleasedBeforeTheRunsFirstStepEndsTheRunUntouched) {
  FakeRun run;
  run.model->start();
  // The handle is copied out first, because the model that hands it out is released on the next
  // line. Until its first step the run must not keep the model alive, or the stages would be
  // called after all.
  const auto handle = *run.model->operation();
  run.model.reset();
  ASSERT_TRUE(run.queue->runUntil([&] { return handle.isFinished(); }));
  EXPECT_TRUE(run.calls().empty());
  EXPECT_EQ(run.terminated, 0);
}

TEST(InstallationRun, CleanStagingRemovesTheFolderAndForgetsItAndTheVerifiedPackage) {
  FakeRun run;
  // Brings about a run that ends with the folder and the package still there, which cleanStaging()
  // then has to remove.
  run.failures[Stage::install] = failure(BootstrapFailure::installation);
  run.run();
  ASSERT_TRUE(fs::exists(run.package));
  run.model->cleanStaging();
  EXPECT_FALSE(fs::exists(run.staging));
  EXPECT_FALSE(run.model->stagingDirectory());
  EXPECT_FALSE(run.model->verifiedPackage());
  // Nothing left to remove, or a folder that is gone already, is no problem either.
  run.model->setStagingDirectory(run.dir / "never made");
  // The first call meets a path that does not exist and has to forget it without an error; the
  // second finds no path set at all.
  run.model->cleanStaging();
  run.model->cleanStaging();
  EXPECT_FALSE(run.model->stagingDirectory());
}

}  // namespace
}  // namespace varnello
