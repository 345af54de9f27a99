/*
 * Switches one thread's locale for the guard's lifetime, so construct and destroy it on the same
 * thread.
 */
#include "pkgutil/archive_locale.h"

namespace varnello::pkgutil {

ArchiveLocale::ArchiveLocale() noexcept
    : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
  if (utf8_ != nullptr) {
    previous_ = ::uselocale(utf8_);
  }
}

ArchiveLocale::~ArchiveLocale() {
  // Restore before freeing: a locale still in use must not be freed.
  if (utf8_ != nullptr) {
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
}

}  // namespace varnello::pkgutil
