#include "control/bootstrap_model.h"

namespace varnello {

// The installation run arrives with the launch hand-off; until then nothing starts.
void BootstrapModel::start() {}

void BootstrapModel::cleanStaging() {}

platform::Task<void> BootstrapModel::openApp(std::filesystem::path) {
  co_return;
}

}  // namespace varnello
