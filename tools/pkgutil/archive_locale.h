// libarchive converts names between UTF-8 and the current locale's character set, and in a locale
// without UTF-8 ("C", as the installer runs its tools) it cannot convert names beyond ASCII at
// all. Packages always record names as UTF-8; this guard makes the calling thread's character
// set UTF-8 while an archive is written or read, whatever the process's locale.
#pragma once

#include <locale.h>

namespace varnello::pkgutil {

class ArchiveLocale {
 public:
  // Switches the calling thread to a UTF-8 character set, when the system has one.
  ArchiveLocale() noexcept;
  // Restores the thread's previous locale.
  ~ArchiveLocale();
  ArchiveLocale(const ArchiveLocale&) = delete;
  ArchiveLocale& operator=(const ArchiveLocale&) = delete;

 private:
  locale_t utf8_ = nullptr;
  locale_t previous_ = nullptr;
};

}  // namespace varnello::pkgutil
