// Installer bundles for model tests: a folder laid out like the installer's own bundle, with the
// manifest (and prefix) the case needs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "control/bootstrap_model.h"
#include "support/files.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"

namespace varnello::testing {

inline nlohmann::json validManifest() {
  return validManifestJSON();
}

class FixtureBundle {
 public:
  // A bundle carrying `manifest` as Payload.json.
  explicit FixtureBundle(const nlohmann::json& manifest) : FixtureBundle(Raw{manifest.dump()}) {}

  // A bundle carrying `payload` as Payload.json, or no manifest at all.
  struct Raw {
    std::optional<std::string> payload;
  };
  explicit FixtureBundle(const Raw& raw) {
    std::filesystem::create_directories(resources());
    if (raw.payload) {
      writeFile(resources() / "Payload.json", *raw.payload);
    }
  }

  std::filesystem::path root() const { return dir_ / "Install Varnello Basic.app"; }
  std::filesystem::path resources() const { return root() / "Contents/Resources"; }
  platform::Bundle bundle() const { return platform::Bundle(root()); }

 private:
  TempDir dir_;
};

inline std::shared_ptr<BootstrapModel> makeModel(const FixtureBundle& fixture,
                                                 std::shared_ptr<platform::MainQueue> queue) {
  return BootstrapModel::create({.queue = std::move(queue), .bundle = fixture.bundle()});
}

}  // namespace varnello::testing
