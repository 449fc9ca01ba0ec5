// Event subscriptions of file handles, as a test sees them.
#pragma once

#include <cstdint>

struct v4l2_fh;

namespace hk {

// The file handle subscribed to events of this type and id.
bool event_subscribed(const struct v4l2_fh* fh, uint32_t type, uint32_t id);

}  // namespace hk
