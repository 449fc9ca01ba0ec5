// The record of the events v4l2_subdev_notify_event was given (which
// delivers them, media/v4l2_event.cpp), kept for hk::notified_events().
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

void hk::note_notified_event(struct v4l2_subdev* sd, const struct v4l2_event* ev) {
  std::lock_guard<std::mutex> g(hk::notified_lock());
  hk::notified().push_back({sd, *ev});
}
