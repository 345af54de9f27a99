/*
 * Pins down how a failure is numbered, worded and recognised: the first test walks a table of the
 * kinds, and the rest hand classify an exception and a fallback and compare the kind it returns.
 * The helpers error and over build a single system_error or nest one over another, so that a table
 * row can spell out a whole chain. A chain that loops back to itself and one of about a thousand
 * links have tests of their own.
 */
#include "manifest/bootstrap_failure.h"

#include <gtest/gtest.h>

#include "platform/error_domains.h"
#include "platform/file_errors.h"

namespace varnello {
namespace {

using platform::CocoaError;
using platform::URLError;

// The rows stand in the order of the enumerators' values, because the loop compares each kind with
// a running number, from 0 for configuration to 11 for launch. Moving a kind means moving its row
// too.
TEST(BootstrapFailure, EachKindHasItsSentence) {
  const std::pair<BootstrapFailure, const char*> cases[] = {
      {BootstrapFailure::configuration,
       "This installer is not configured correctly. Download a new copy."},
      {BootstrapFailure::unsupportedSystem,
       "Varnello Basic requires Apple silicon and macOS 14 or later."},
      {BootstrapFailure::download,
       "Could not download the installer. Check your connection and try again."},
      {BootstrapFailure::size, "Installer verification failed. Try again."},
      {BootstrapFailure::checksum, "Installer verification failed. Try again."},
      {BootstrapFailure::signature, "Installer verification failed. Try again."},
      {BootstrapFailure::cancelled, "Download cancelled."},
      {BootstrapFailure::insufficientSpace,
       "Your Mac is out of space. Free up disk space, then click Retry."},
      {BootstrapFailure::installation, "Varnello Basic could not be installed. Try again."},
      {BootstrapFailure::appConflict,
       "Another item occupies Varnello.app in your Applications folder."},
      {BootstrapFailure::appRunning,
       "Quit Varnello Basic, then click Retry to install the new version."},
      {BootstrapFailure::launch, "Varnello Basic could not open. Click Retry to try again."},
  };
  int ordinal = 0;
  for (const auto& [failure, message] : cases) {
    EXPECT_EQ(static_cast<int>(failure), ordinal++);
    EXPECT_EQ(errorDescription(failure), message);
    const std::error_code code = failure;
    EXPECT_EQ(code.message(), message);
  }
}

std::exception_ptr error(std::error_code code) {
  return std::make_exception_ptr(std::system_error(code));
}

// `outer` with `inner` nested underneath it.
std::exception_ptr over(std::error_code outer, const std::exception_ptr& inner) {
  // throw_with_nested captures whatever exception is being handled, so `inner` has to be rethrown
  // and caught first. It must not be null, since rethrow_exception requires an exception.
  try {
    std::rethrow_exception(inner);
  } catch (...) {
    try {
      std::throw_with_nested(std::system_error(outer));
    } catch (...) {
      return std::current_exception();
    }
  }
}

TEST(Classify, FindsTheKindOrTheFallback) {
  const auto posix = [](int e) { return platform::posixError(e); };
  const auto cocoa = [](int c) { return std::error_code(c, platform::cocoaDomain()); };
  struct Case {
    const char* name;
    std::exception_ptr error;
    BootstrapFailure fallback;
    BootstrapFailure expected;
  };
  // Where a kind should be found, the fallback is a different one, so the result cannot come from
  // the fallback by chance. A number counts only together with its domain: 640 means lack of space
  // in the file-manager domain but not in the POSIX one, and 28 the reverse. In the row two levels
  // down neither unknown nor 512 decides, so the search goes on to checksum.
  const Case cases[] = {
      {"a kind passes unchanged", error(BootstrapFailure::signature), BootstrapFailure::download,
       BootstrapFailure::signature},
      {"640 in the file-manager domain", error(CocoaError::fileWriteOutOfSpace),
       BootstrapFailure::launch, BootstrapFailure::insufficientSpace},
      {"28 in the file-manager domain", error(cocoa(28)), BootstrapFailure::download,
       BootstrapFailure::download},
      {"28 in the POSIX domain", error(posix(ENOSPC)), BootstrapFailure::download,
       BootstrapFailure::insufficientSpace},
      {"ENOSPC of the standard library", error(std::make_error_code(std::errc::no_space_on_device)),
       BootstrapFailure::download, BootstrapFailure::insufficientSpace},
      {"a full quota in the POSIX domain", error(posix(EDQUOT)), BootstrapFailure::installation,
       BootstrapFailure::insufficientSpace},
      {"640 in the POSIX domain", error(posix(640)), BootstrapFailure::installation,
       BootstrapFailure::installation},
      {"URL error over ENOSPC", over(URLError::cannotWriteToFile, error(posix(ENOSPC))),
       BootstrapFailure::download, BootstrapFailure::insufficientSpace},
      {"a kind two levels down",
       over(URLError::unknown, over(cocoa(512), error(BootstrapFailure::checksum))),
       BootstrapFailure::download, BootstrapFailure::checksum},
      {"the outer error is decided first", over(cocoa(640), error(BootstrapFailure::size)),
       BootstrapFailure::download, BootstrapFailure::insufficientSpace},
      {"URL-loading errors are not mapped", error(URLError::timedOut), BootstrapFailure::download,
       BootstrapFailure::download},
      {"a cancelled transfer takes the fallback", error(URLError::cancelled),
       BootstrapFailure::cancelled, BootstrapFailure::cancelled},
      {"not a system error", std::make_exception_ptr(std::runtime_error("x")),
       BootstrapFailure::installation, BootstrapFailure::installation},
      {"not even an exception class", std::make_exception_ptr(42), BootstrapFailure::launch,
       BootstrapFailure::launch},
      {"no error at all", nullptr, BootstrapFailure::installation, BootstrapFailure::installation},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.error, c.fallback), c.expected) << c.name;
  }
}

TEST(Classify, TheFileLayersOutOfSpaceErrorIsInsufficientSpace) {
  std::exception_ptr thrown;
  try {
    platform::throwFileError(ENOSPC, platform::FileAccess::writing, "/x");
  } catch (...) {
    thrown = std::current_exception();
  }
  // Had throwFileError returned without throwing, `thrown` would still be null and the result
  // would be the fallback, so that case fails here too.
  EXPECT_EQ(classify(thrown, BootstrapFailure::download), BootstrapFailure::insufficientSpace);
}

// An error object whose underlying error is the very same object.
struct SelfNested : std::system_error, std::nested_exception {
  // Thrown outside a handler, the nested_exception base finds no current exception and starts out
  // null; the loop is closed later by assignment.
  SelfNested() : std::system_error(URLError::unknown) {}
};

TEST(Classify, AnErrorThatNamesItselfAsUnderlyingEndsInTheFallback) {
  std::exception_ptr cycle;
  try {
    throw SelfNested();
  } catch (SelfNested& self) {
    // Inside the handler the current exception is `self`: nest it under itself.
    static_cast<std::nested_exception&>(self) = std::nested_exception();
    cycle = std::current_exception();
  }
  EXPECT_EQ(classify(cycle, BootstrapFailure::launch), BootstrapFailure::launch);
  // Break the cycle so the object can be freed.
  try {
    std::rethrow_exception(cycle);
  } catch (SelfNested& self) {
    // A nested_exception made directly in the outer handler would capture `self` again. Inside the
    // handler of the thrown 0 the current exception is that int, so the assignment replaces the
    // object's reference to itself with an exception that holds nothing further.
    try {
      throw 0;
    } catch (...) {
      static_cast<std::nested_exception&>(self) = std::nested_exception();
    }
  }
}

TEST(Classify, ALongChainIsBoundedAndStillFallsBack) {
  auto chain = error(URLError::unknown);
  for (int i = 0; i < 1000; ++i) {
    chain = over(URLError::unknown, chain);
  }
  chain = over(URLError::unknown, chain);
  // The chain holds 1,002 errors: the innermost, 1,000 from the loop and one more on top. All are
  // URLError::unknown, which decides nothing, so the fallback is the result however far the search
  // goes.
  EXPECT_EQ(classify(chain, BootstrapFailure::download), BootstrapFailure::download);
}

}  // namespace
}  // namespace varnello
