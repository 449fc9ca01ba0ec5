// The events v4l2_subdev_notify_event was given, in order.
#pragma once

#include <mutex>
#include <vector>

extern "C" {
#include <linux/videodev2.h>
}

struct v4l2_subdev;

namespace hk {

struct NotifiedEventRecord {
  struct v4l2_subdev* sd;
  struct v4l2_event ev;
};

std::mutex& notified_lock();
std::vector<NotifiedEventRecord>& notified();
void note_notified_event(struct v4l2_subdev* sd, const struct v4l2_event* ev);

}  // namespace hk
