// Event subscriptions of file handles, as a test sees them.
#pragma once

#include <cstdint>

struct v4l2_fh;

namespace hk {

// The file handle subscribed to events of this type and id. Events are
// dequeued as VIDIOC_DQEVENT would, with hk::SubdevFh::dqevent.
bool event_subscribed(const struct v4l2_fh* fh, uint32_t type, uint32_t id);

}  // namespace hk
