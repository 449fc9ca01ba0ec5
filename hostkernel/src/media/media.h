// The V4L2 and media core's records that the test side's sub-device
// handles and pipeline stand-in (hk::SubdevFh, hk::Media) work with.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
#include <media/media-entity.h>
}

struct v4l2_subdev;
struct v4l2_fh;

namespace hk::media {

// Sub-devices registered for asynchronous binding, in registration order.
std::vector<v4l2_subdev*>& async_list();
// Every link made, oldest first (the graph's links point into these).
std::vector<std::unique_ptr<media_link>>& link_store();
// Sub-device file handles open right now.
extern size_t open_handles;

// The file handle subscribed to events of this type and id.
bool event_subscribed(const struct v4l2_fh* fh, u32 type, u32 id);

}  // namespace hk::media
