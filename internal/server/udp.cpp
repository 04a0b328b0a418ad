// Placeholder until the command receiver lands.
#include "internal/server/udp.h"

#include <unistd.h>

namespace server {
base::Error ListenUDP(uint16_t) {
  for (;;) ::pause();
}
}  // namespace server
