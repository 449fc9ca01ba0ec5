// Sub-devices of I2C clients, and the control-event subscriptions of
// sub-devices.
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "media.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/i2c.h>
#include <media/v4l2-common.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>
}

namespace {

std::mutex subs_lock;
// (type, id) pairs each file handle subscribed to.
std::map<const struct v4l2_fh*, std::vector<std::pair<u32, u32>>> subscriptions;

const bool reset_registered = [] {
  hk::on_reset([] {
    std::lock_guard<std::mutex> guard(subs_lock);
    subscriptions.clear();
  });
  return true;
}();

}  // namespace

extern "C" {

void v4l2_i2c_subdev_init(struct v4l2_subdev* sd, struct i2c_client* client,
                          const struct v4l2_subdev_ops* ops) {
  v4l2_subdev_init(sd, ops);
  sd->flags |= V4L2_SUBDEV_FL_IS_I2C;
  sd->owner = client->dev.driver ? client->dev.driver->owner : nullptr;
  sd->dev = &client->dev;
  v4l2_set_subdevdata(sd, client);
  i2c_set_clientdata(client, sd);
  std::snprintf(sd->name, sizeof(sd->name), "%s %d-%04x",
                client->dev.driver ? client->dev.driver->name : "i2c",
                client->adapter ? client->adapter->nr : 0, client->addr);
}

int v4l2_event_subscribe(struct v4l2_fh* fh, const struct v4l2_event_subscription* sub,
                         unsigned int, const struct v4l2_subscribed_event_ops*) {
  if (sub->type == V4L2_EVENT_ALL) return -EINVAL;
  std::lock_guard<std::mutex> guard(subs_lock);
  auto& list = subscriptions[fh];
  std::pair<u32, u32> key{sub->type, sub->id};
  for (const auto& s : list)
    if (s == key) return 0;
  list.push_back(key);
  return 0;
}

int v4l2_event_unsubscribe(struct v4l2_fh* fh, const struct v4l2_event_subscription* sub) {
  std::lock_guard<std::mutex> guard(subs_lock);
  auto it = subscriptions.find(fh);
  if (it == subscriptions.end()) return 0;
  auto& list = it->second;
  if (sub->type == V4L2_EVENT_ALL) {
    subscriptions.erase(it);
    return 0;
  }
  std::pair<u32, u32> key{sub->type, sub->id};
  for (auto s = list.begin(); s != list.end(); ++s) {
    if (*s == key) {
      list.erase(s);
      break;
    }
  }
  return 0;
}

int v4l2_event_subdev_unsubscribe(struct v4l2_subdev*, struct v4l2_fh* fh,
                                  struct v4l2_event_subscription* sub) {
  return v4l2_event_unsubscribe(fh, sub);
}

int v4l2_ctrl_subdev_subscribe_event(struct v4l2_subdev* sd, struct v4l2_fh* fh,
                                     struct v4l2_event_subscription* sub) {
  // Control events of the controls the sub-device has.
  if (sub->type != V4L2_EVENT_CTRL) return -EINVAL;
  if (!v4l2_ctrl_find(sd->ctrl_handler, sub->id)) return -EINVAL;
  return v4l2_event_subscribe(fh, sub, 0, nullptr);
}

}  // extern "C"

namespace hk::media {

bool event_subscribed(const struct v4l2_fh* fh, u32 type, u32 id) {
  std::lock_guard<std::mutex> guard(subs_lock);
  auto it = subscriptions.find(fh);
  if (it == subscriptions.end()) return false;
  for (const auto& s : it->second)
    if (s.first == type && s.second == id) return true;
  return false;
}

}  // namespace hk::media
