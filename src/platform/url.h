// A URL, read by the transfer library's own URL parser, so that what a caller checks here is what
// a transfer of the same text fetches. A string with a character that a URL cannot hold unencoded,
// or that the library refuses, is not a URL. Components are the library's reading of the text,
// not decoded; the scheme is kept exactly as written (the library lower-cases it), so callers can
// compare it exactly. A text without an authority, or with an empty one, has no host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnello::platform {

class URL {
 public:
  // The URL that `text` spells, absolute or relative, or nothing when it is not a URL.
  static std::optional<URL> parse(std::string_view text);

  const std::string& string() const noexcept { return text_; }
  const std::optional<std::string>& scheme() const noexcept { return scheme_; }
  const std::optional<std::string>& user() const noexcept { return user_; }
  const std::optional<std::string>& password() const noexcept { return password_; }
  // Absent when there is no authority or it is empty.
  const std::optional<std::string>& host() const noexcept { return host_; }
  const std::optional<std::string>& port() const noexcept { return port_; }
  const std::string& path() const noexcept { return path_; }
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  friend bool operator==(const URL& a, const URL& b) noexcept { return a.text_ == b.text_; }

 private:
  URL() = default;

  std::string text_;
  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<std::string> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace varnello::platform
