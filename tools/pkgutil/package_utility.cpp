#include "pkgutil/package_utility.h"

#include <exception>
#include <system_error>

#include "pkgutil/error_text.h"
#include "pkgutil/package_expansion.h"
#include "pkgutil/signature_report.h"

namespace varnello::pkgutil {
namespace {

constexpr std::string_view kProgram = "varnello-pkgutil";

int usage(std::ostream& err) {
  err << "usage: " << kProgram << " --check-signature PKG\n"
      << "       " << kProgram << " --expand-full PKG DIR\n";
  return kExitUsage;
}

}  // namespace

int runPackageUtility(const std::vector<std::string>& arguments,
                      const signing::TrustAnchors& trustAnchors,
                      std::ostream& out,
                      std::ostream& err) {
  try {
    if (arguments.size() == 2 && arguments[0] == "--check-signature") {
      const auto report = checkPackageSignature(arguments[1], trustAnchors);
      out << report.text << std::flush;
      return report.accepted ? kExitSuccess : kExitFailure;
    }
    if (arguments.size() == 3 && arguments[0] == "--expand-full") {
      expandPackage(arguments[1], arguments[2]);
      return kExitSuccess;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    err << kProgram << ": " << arguments[1] << ": " << describeError(error) << "\n";
    return kExitFailure;
  }
  return usage(err);
}

}  // namespace varnello::pkgutil
