/*
 * Flattens a chain of nested exceptions into one string, outermost message first.
 */
#include "pkgutil/error_text.h"

namespace varnello::pkgutil {

std::string describeError(const std::exception& error) {
  std::string text = error.what();
  try {
    // Returns normally when nothing is nested, which ends the recursion.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    text += ": " + describeError(inner);
  } catch (...) {
  }
  return text;
}

}  // namespace varnello::pkgutil
