// Sub-devices of I2C clients, and the control-event subscriptions of
// sub-devices (the events themselves: media/v4l2_event.cpp).
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/i2c.h>
#include <media/v4l2-common.h>
#include <media/v4l2-ctrls.h>
#include <media/v4l2-event.h>
#include <media/v4l2-subdev.h>
}


extern "C" {

// Ties an I2C client and its V4L2 sub-device together, and admits subscriptions to control events.
// After the init call each object leads to the other through its driver data, so callbacks given
// either one can reach both.
void v4l2_i2c_subdev_init(struct v4l2_subdev* sd, struct i2c_client* client,
                          const struct v4l2_subdev_ops* ops) {
  v4l2_subdev_init(sd, ops);
  sd->flags |= V4L2_SUBDEV_FL_IS_I2C;
  sd->owner = client->dev.driver ? client->dev.driver->owner : nullptr;
  sd->dev = &client->dev;
  v4l2_set_subdevdata(sd, client);
  i2c_set_clientdata(client, sd);
  // Bus number and four-digit hex address: driver "cam" at 0x3c on adapter 1 gives "cam 1-003c".
  // Without an adapter the bus number is 0.
  std::snprintf(sd->name, sizeof(sd->name), "%s %d-%04x",
                client->dev.driver ? client->dev.driver->name : "i2c",
                client->adapter ? client->adapter->nr : 0, client->addr);
}

int v4l2_ctrl_subdev_subscribe_event(struct v4l2_subdev* sd, struct v4l2_fh* fh,
                                     struct v4l2_event_subscription* sub) {
  // Control events of the controls the sub-device has.
  if (sub->type != V4L2_EVENT_CTRL) return -EINVAL;
  // An id the handler does not know is refused here, before anything is queued on fh.
  if (!v4l2_ctrl_find(sd->ctrl_handler, sub->id)) return -EINVAL;
  return v4l2_event_subscribe(fh, sub, 0, nullptr);
}

}  // extern "C"

