// Placeholder until the query server lands.
#include "internal/server/tcp.h"

#include <unistd.h>

namespace server {
base::Error ListenTCP(uint16_t) {
  for (;;) ::pause();
}
}  // namespace server
