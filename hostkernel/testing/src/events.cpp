// The test's view of a file handle's event subscriptions (hk/events.h).
#include "hk/events.h"

extern "C" {
#include <linux/list.h>
#include <media/v4l2-event.h>
#include <media/v4l2-fh.h>
}

namespace hk {

bool event_subscribed(const struct v4l2_fh* fh, uint32_t type, uint32_t id) {
  for (const list_head* pos = fh->subscribed.next; pos != &fh->subscribed; pos = pos->next) {
    auto* sev = list_entry(pos, struct v4l2_subscribed_event, list);
    if (sev->type == type && sev->id == id) return true;
  }
  return false;
}

}  // namespace hk
