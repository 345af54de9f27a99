// The tools' one-line diagnosis (cli/diagnosis.h), under the names the package utility uses.
#pragma once

#include "cli/diagnosis.h"

namespace varnello::pkgutil {

using cli::describeError;
using cli::ToolError;

}  // namespace varnello::pkgutil
