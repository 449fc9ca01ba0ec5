// The events drivers sent with v4l2_subdev_notify_event, in order
// (recorded, not queued: a stand-in until events are delivered).
#pragma once

#include <vector>

extern "C" {
#include <linux/videodev2.h>
}

struct v4l2_subdev;

namespace hk {

struct NotifiedEvent {
  struct v4l2_subdev* sd;
  struct v4l2_event ev;
};

std::vector<NotifiedEvent> notified_events();

}  // namespace hk
