/*
 * Copies the notified events under their lock, so tests get a snapshot to inspect.
 */
#include "hk/notify_event.h"

#include "media/hk_notify_event.h"

namespace hk {

std::vector<NotifiedEvent> notified_events() {
  std::lock_guard<std::mutex> g(notified_lock());
  std::vector<NotifiedEvent> out;
  for (const auto& r : notified()) out.push_back({r.sd, r.ev});
  return out;
}

}  // namespace hk
