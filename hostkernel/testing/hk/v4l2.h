// V4L2 sub-devices and the media graph from a test: file handles, the
// asynchronous registrations, and a stand-in for the platform's pipeline
// driver that binds sub-devices into a media device.
#pragma once

#include <memory>
#include <vector>

extern "C" {
#include <media/media-device.h>
#include <media/v4l2-device.h>
#include <media/v4l2-subdev.h>
}

namespace hk {

// An open sub-device node: its pad configuration is allocated (and
// initialised through init_cfg), a V4L2 file handle joins the node and the
// driver's internal open runs; the destructor runs close and drops the
// handle's subscriptions and events. Opening a sub-device without
// V4L2_SUBDEV_FL_HAS_DEVNODE fails with -ENODEV, as there is no node.
// Events: subscribe/unsubscribe as VIDIOC_(UN)SUBSCRIBE_EVENT (the
// driver's core operations), dqevent as VIDIOC_DQEVENT (-ENOENT when
// none waits and nonblocking; blocking sleeps until one comes), both
// -ENOTTY without V4L2_SUBDEV_FL_HAS_EVENTS.
class SubdevFh {
 public:
  explicit SubdevFh(v4l2_subdev* sd);
  ~SubdevFh();
  SubdevFh(const SubdevFh&) = delete;
  SubdevFh& operator=(const SubdevFh&) = delete;
  int status() const { return status_; }  // the open's result
  v4l2_subdev_fh* fh() { return &fh_; }
  v4l2_subdev_pad_config* cfg() { return fh_.pad; }
  v4l2_mbus_framefmt& try_fmt(unsigned pad) { return fh_.pad[pad].try_fmt; }
  int subscribe(u32 type, u32 id = 0, u32 flags = 0);
  int unsubscribe(u32 type, u32 id = 0);
  int dqevent(v4l2_event* ev, bool nonblocking = true);
  int pending();  // events waiting (v4l2_event_pending)

 private:
  v4l2_subdev* sd_;
  v4l2_subdev_fh fh_{};
  int status_;
};

// Sub-devices offered for asynchronous binding, in registration order.
std::vector<v4l2_subdev*> async_subdevs();
// The sub-device a device offered, or nullptr.
v4l2_subdev* async_subdev(const device* dev);

// The platform's pipeline driver, for tests: a media device and a V4L2
// device that sub-devices bind to (as the async notifier would bind them).
// Unbinds everything on destruction.
class Media {
 public:
  Media();
  ~Media();
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;
  // v4l2_device_register_subdev; the sub-device joins the media graph.
  int bind(v4l2_subdev* sd);
  // Binds every offered sub-device not yet bound.
  int bind_all();
  media_link* link(v4l2_subdev* source, unsigned source_pad, v4l2_subdev* sink,
                   unsigned sink_pad, u32 flags = MEDIA_LNK_FL_ENABLED);
  media_device* mdev() { return &mdev_; }
  v4l2_device* v4l2_dev() { return &v4l2_dev_; }

 private:
  media_device mdev_{};
  v4l2_device v4l2_dev_{};
};

// Pad operations through v4l2_subdev_call, for brevity in tests.
int get_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* out,
            SubdevFh* fh = nullptr);
int set_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* inout,
            SubdevFh* fh = nullptr);

}  // namespace hk
