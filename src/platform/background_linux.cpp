#include <sys/resource.h>
#include <unistd.h>

#include "platform/background.h"

namespace varnello::platform {

void lowerCurrentThreadPriority() noexcept {
  // On Linux a nice value set through the thread id applies to that thread alone.
  constexpr int kUtilityNice = 10;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice);
}

}  // namespace varnello::platform
