// The root certificates that the package and code-signing utilities trust, compiled into them
// (VARNELLO_TOOL_TRUST_ANCHORS); empty trusts nothing. A utility links exactly one definition:
// the build's (varnello_trust_anchors) or, for the tests' own copies, the tests' roots.
#pragma once

#include <string_view>

namespace varnello::tools {

// PEM text of every trusted root; static storage, any thread.
std::string_view compiledTrustAnchors();

}  // namespace varnello::tools
