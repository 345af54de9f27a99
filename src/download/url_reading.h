// Whether the transfer library reads a URL's text as platform::URL does, so that what was checked
// of a URL is what a transfer of its text fetches.
#pragma once

#include "platform/url.h"

namespace varnello::download {

// True when the transfer library, parsing url.string(), reads the same scheme (in any case: the
// library lower-cases it), user, password, host, port, path and query as `url`, and the same
// fragment (the library drops an empty one). False for a text that the library refuses or that
// has no scheme, and where the library rewrites what `url` keeps as written: an IPv4 address in a
// short, octal or hexadecimal form ("127.1"), or an IPv6 address that it can write shorter
// ("[0:0::1]"). Any thread; throws only std::bad_alloc.
bool transferLibraryAgrees(const platform::URL& url);

}  // namespace varnello::download
