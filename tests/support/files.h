// Small helpers for tests that work with real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnello::testing {

// Writes `contents` to `path`, creating missing parent folders.
void writeFile(const std::filesystem::path& path, std::string_view contents);

// The whole content of the file at `path`.
std::string readFile(const std::filesystem::path& path);

// The whole content of the file at `path`, or the empty text when it cannot be read (yet).
std::string readFileIfPresent(const std::filesystem::path& path);

// Writes an executable shell script at `path` whose body is `body` (after "#!/bin/sh").
void writeScript(const std::filesystem::path& path, std::string_view body);

// Permission bits of the item at `path` (symbolic links not followed).
unsigned permissionsOf(const std::filesystem::path& path);

}  // namespace varnello::testing
