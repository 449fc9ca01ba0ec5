// Sub-devices and the media graph from a test: file handles, the
// asynchronous registrations and the pipeline driver's stand-in.
#include <memory>
#include <vector>

#include <hk/events.h>
#include <hk/v4l2.h>

#include "media/media.h"

extern "C" {
#include <linux/errno.h>
#include <linux/string.h>
}

namespace hk {

using media::async_list;
using media::link_store;
using media::open_handles;

SubdevFh::SubdevFh(v4l2_subdev* sd) : sd_(sd) {
  if (!(sd->flags & V4L2_SUBDEV_FL_HAS_DEVNODE)) {
    status_ = -ENODEV;
    return;
  }
  fh_.pad = v4l2_subdev_alloc_pad_config(sd);
  if (!fh_.pad) {
    status_ = -ENOMEM;
    return;
  }
  open_handles++;
  status_ = 0;
  if (sd->internal_ops && sd->internal_ops->open)
    status_ = sd->internal_ops->open(sd, &fh_);
  if (status_ < 0) {
    v4l2_subdev_free_pad_config(fh_.pad);
    fh_.pad = nullptr;
    open_handles--;
  }
}

SubdevFh::~SubdevFh() {
  if (status_ < 0 || !fh_.pad)
    return;
  if (sd_->internal_ops && sd_->internal_ops->close)
    sd_->internal_ops->close(sd_, &fh_);
  v4l2_subdev_free_pad_config(fh_.pad);
  open_handles--;
}

std::vector<v4l2_subdev*> async_subdevs() { return async_list(); }

v4l2_subdev* async_subdev(const device* dev) {
  for (v4l2_subdev* sd : async_list())
    if (sd->dev == dev)
      return sd;
  return nullptr;
}

Media::Media() {
  media_device_init(&mdev_);
  strscpy(mdev_.model, "hk-pipeline", sizeof(mdev_.model));
  v4l2_dev_.mdev = &mdev_;
  INIT_LIST_HEAD(&v4l2_dev_.subdevs);
  strscpy(v4l2_dev_.name, "hk-pipeline", sizeof(v4l2_dev_.name));
}

Media::~Media() {
  while (!list_empty(&v4l2_dev_.subdevs)) {
    v4l2_subdev* sd = list_first_entry(&v4l2_dev_.subdevs, v4l2_subdev, list);
    v4l2_device_unregister_subdev(sd);
  }
  media_device_cleanup(&mdev_);
}

int Media::bind(v4l2_subdev* sd) { return v4l2_device_register_subdev(&v4l2_dev_, sd); }

int Media::bind_all() {
  for (v4l2_subdev* sd : async_list()) {
    if (sd->v4l2_dev)
      continue;
    int r = bind(sd);
    if (r)
      return r;
  }
  return 0;
}

media_link* Media::link(v4l2_subdev* source, unsigned source_pad, v4l2_subdev* sink,
                        unsigned sink_pad, u32 flags) {
  if (media_create_pad_link(&source->entity, source_pad, &sink->entity, sink_pad, flags))
    return nullptr;
  return link_store().back().get();
}

int get_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* out, SubdevFh* fh) {
  v4l2_subdev_format f{};
  f.which = which;
  f.pad = pad;
  int r = v4l2_subdev_call(sd, pad, get_fmt, fh ? fh->cfg() : nullptr, &f);
  if (out)
    *out = f.format;
  return r;
}

int set_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* inout, SubdevFh* fh) {
  v4l2_subdev_format f{};
  f.which = which;
  f.pad = pad;
  f.format = *inout;
  int r = v4l2_subdev_call(sd, pad, set_fmt, fh ? fh->cfg() : nullptr, &f);
  *inout = f.format;
  return r;
}

bool event_subscribed(const struct v4l2_fh* fh, uint32_t type, uint32_t id) {
  return media::event_subscribed(fh, type, id);
}

}  // namespace hk
