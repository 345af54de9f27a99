// One line of diagnosis for the companion tools: an error's text followed by the texts of the
// errors nested under it, joined by ": ".
#pragma once

#include <exception>
#include <string>

namespace varnello::pkgutil {

std::string describeError(const std::exception& error);

}  // namespace varnello::pkgutil
