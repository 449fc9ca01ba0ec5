// v4l2_subdev_notify_event, recording only: it keeps each event for the
// tests and queues nothing (replaced by the delivered events of the
// execution model).
#include "hk_notify_event.h"

#include "../internal.h"

extern "C" {
#include <media/v4l2-subdev.h>
}

namespace hk {

std::mutex& notified_lock() {
  static std::mutex m;
  return m;
}

std::vector<NotifiedEventRecord>& notified() {
  static std::vector<NotifiedEventRecord> v;
  return v;
}

namespace {
const bool registered = [] {
  on_reset([] {
    std::lock_guard<std::mutex> g(notified_lock());
    notified().clear();
  });
  return true;
}();
}  // namespace

}  // namespace hk

extern "C" void v4l2_subdev_notify_event(struct v4l2_subdev* sd, const struct v4l2_event* ev) {
  std::lock_guard<std::mutex> g(hk::notified_lock());
  hk::notified().push_back({sd, *ev});
}
