// A URL in the generic syntax of URIs (RFC 3986), read by uriparser and not by the transfer
// library, which is not loaded before the installer's first frame: the download, and the tools
// when they decode a manifest, check that the library reads the text the same way. A string that
// uriparser refuses is not a URL (a character that a URL cannot hold unencoded, a second '@' in
// the authority, a second '#'), and neither is one whose host is neither a name of letters,
// digits and "-._~" nor an IPv6 address in brackets (no zone, no IPvFuture), or whose port is a
// number above 65535. Components are not decoded. The scheme and the host are kept exactly as
// written, so callers can compare them exactly; the port is its number in decimal ("0443" is
// "443"), and an empty port after ':' is no port; with an authority, the path has its dot
// segments removed as a request for the text names it ("%2E" and "%2F" are no dot and no slash),
// and an empty path is "/". User and password are split at the first ':' of the userinfo. A text
// without an authority, or with an empty one, has no host and its path as written. An empty query
// or fragment after '?' or '#' is "".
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
