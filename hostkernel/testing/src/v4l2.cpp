// Sub-devices and the media graph from a test: file handles, the
// asynchronous registrations and the pipeline driver's stand-in.
#include <map>
#include <memory>
#include <vector>

#include <hk/events.h>
#include <hk/v4l2.h>

#include "media/media.h"

extern "C" {
#include <linux/errno.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <media/v4l2-dev.h>
#include <media/v4l2-event.h>
#include <media/v4l2-fh.h>
}

namespace hk {

using media::async_list;
using media::link_store;
using media::open_handles;

namespace {

// The sub-device's node while handles are open on it: made by the first
// open, gone with the last close (then events have nowhere to go, as for a
// sub-device without a node).
struct Node {
  // Must stay the first member: close_node() casts the address of vdev back to the Node that holds
  // it.
  video_device vdev;
  v4l2_prio_state prio;
};

// Open handles per node. An entry exists only while its count is above zero.
std::map<video_device*, int>& node_users() {
  static std::map<video_device*, int> m;
  return m;
}

// Returns the node of sd and counts one more handle on it. Each call needs a close_node() to
// balance it.
video_device* open_node(v4l2_subdev* sd) {
  if (!sd->devnode) {
    auto* node = new Node{};
    video_device* vdev = &node->vdev;
    // v4l2_fh_add() registers the handle's priority through vdev->prio, so the state has to exist
    // before the first handle is added.
    v4l2_prio_init(&node->prio);
    vdev->prio = &node->prio;
    strscpy(vdev->name, sd->name, sizeof(vdev->name));
    vdev->v4l2_dev = sd->v4l2_dev;
    // v4l2_fh_init() copies this pointer into the handle, which is how control events find the
    // sub-device's controls.
    vdev->ctrl_handler = sd->ctrl_handler;
    // The node is not registered as a video device here, so the lock and list that v4l2_fh_add()
    // uses are set up by hand.
    spin_lock_init(&vdev->fh_lock);
    INIT_LIST_HEAD(&vdev->fh_list);
    sd->devnode = vdev;
  }
  // A missing entry starts at zero, so the first open makes it 1 and a second handle 2.
  node_users()[sd->devnode]++;
  return sd->devnode;
}

// Gives up one handle's count and frees the node at zero. With two handles open, the first close
// leaves 1 and returns, the second reaches 0 and deletes.
void close_node(v4l2_subdev* sd) {
  auto it = node_users().find(sd->devnode);
  if (it == node_users().end() || --it->second > 0) return;
  node_users().erase(it);
  delete reinterpret_cast<Node*>(sd->devnode);
  // The null pointer makes the next open_node() build a new node.
  sd->devnode = nullptr;
}

}  // namespace

// 5.10's v4l2-subdev.c subdev_open() and subdev_close().
SubdevFh::SubdevFh(v4l2_subdev* sd) : sd_(sd) {
  // Nothing has been set up yet at this return or the next one; the negative status keeps the
  // destructor from undoing anything.
  if (!(sd->flags & V4L2_SUBDEV_FL_HAS_DEVNODE)) {
    status_ = -ENODEV;
    return;
  }
  fh_.pad = v4l2_subdev_alloc_pad_config(sd);
  if (!fh_.pad) {
    status_ = -ENOMEM;
    return;
  }
  // Counted before the driver's open runs; the failure path below and the destructor each take it
  // back.
  open_handles++;
  v4l2_fh_init(&fh_.vfh, open_node(sd));
  v4l2_fh_add(&fh_.vfh);
  status_ = 0;
  // The open operation is optional; without it the status stays 0.
  if (sd->internal_ops && sd->internal_ops->open)
    status_ = sd->internal_ops->open(sd, &fh_);
  // Undoes the steps above in reverse. The handle must leave the node's list before close_node(),
  // which may free the node with that list.
  if (status_ < 0) {
    v4l2_fh_del(&fh_.vfh);
    v4l2_fh_exit(&fh_.vfh);
    close_node(sd);
    v4l2_subdev_free_pad_config(fh_.pad);
    fh_.pad = nullptr;
    open_handles--;
  }
}

SubdevFh::~SubdevFh() {
  // A failed open has already cleaned up after itself in the constructor.
  if (status_ < 0 || !fh_.pad)
    return;
  // The driver's close runs first, while the handle, its subscriptions and its pad configuration
  // are all still in place.
  if (sd_->internal_ops && sd_->internal_ops->close)
    sd_->internal_ops->close(sd_, &fh_);
  v4l2_fh_del(&fh_.vfh);
  // Needs the node's lock through the handle, so it comes before v4l2_fh_exit() drops the handle's
  // node pointer and close_node() may free the node.
  v4l2_event_unsubscribe_all(&fh_.vfh);
  v4l2_fh_exit(&fh_.vfh);
  close_node(sd_);
  v4l2_subdev_free_pad_config(fh_.pad);
  open_handles--;
}

// subdev_do_ioctl(): the event ioctls need V4L2_SUBDEV_FL_HAS_EVENTS; an
// operation the driver lacks is -ENOIOCTLCMD, which the node turns into
// -ENOTTY.
int SubdevFh::subscribe(u32 type, u32 id, u32 flags) {
  if (!(sd_->flags & V4L2_SUBDEV_FL_HAS_EVENTS)) return -ENOTTY;
  // The braces zero the fields not set below, the reserved ones included.
  v4l2_event_subscription sub{};
  sub.type = type;
  sub.id = id;
  sub.flags = flags;
  int ret = v4l2_subdev_call(sd_, core, subscribe_event, &fh_.vfh, &sub);
  return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
}

int SubdevFh::unsubscribe(u32 type, u32 id) {
  if (!(sd_->flags & V4L2_SUBDEV_FL_HAS_EVENTS)) return -ENOTTY;
  v4l2_event_subscription sub{};
  sub.type = type;
  sub.id = id;
  int ret = v4l2_subdev_call(sd_, core, unsubscribe_event, &fh_.vfh, &sub);
  return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
}

int SubdevFh::dqevent(v4l2_event* ev, bool nonblocking) {
  if (!(sd_->flags & V4L2_SUBDEV_FL_HAS_EVENTS)) return -ENOTTY;
  // Goes straight to the handle's queue, with no driver operation involved. With nonblocking set,
  // an empty queue gives an error instead of a wait.
  return v4l2_event_dequeue(&fh_.vfh, ev, nonblocking);
}

int SubdevFh::pending() { return v4l2_event_pending(&fh_.vfh); }

std::vector<v4l2_subdev*> async_subdevs() { return async_list(); }

// Looks up by the owning device; the first match wins, and nullptr means none is registered for
// dev.
v4l2_subdev* async_subdev(const device* dev) {
  for (v4l2_subdev* sd : async_list())
    if (sd->dev == dev)
      return sd;
  return nullptr;
}

// Fills in the v4l2_device by hand. With mdev set, sub-devices registered on it have their
// entities registered with the media device too.
Media::Media() {
  media_device_init(&mdev_);
  strscpy(mdev_.model, "hk-pipeline", sizeof(mdev_.model));
  v4l2_dev_.mdev = &mdev_;
  INIT_LIST_HEAD(&v4l2_dev_.subdevs);
  strscpy(v4l2_dev_.name, "hk-pipeline", sizeof(v4l2_dev_.name));
}

Media::~Media() {
  // Unregistering takes the sub-device off this list, so reading the first entry again each time
  // ends the loop. It has to finish before the media device is cleaned up.
  while (!list_empty(&v4l2_dev_.subdevs)) {
    v4l2_subdev* sd = list_first_entry(&v4l2_dev_.subdevs, v4l2_subdev, list);
    v4l2_device_unregister_subdev(sd);
  }
  media_device_cleanup(&mdev_);
}

int Media::bind(v4l2_subdev* sd) { return v4l2_device_register_subdev(&v4l2_dev_, sd); }

// Can be called again after more sub-devices have registered, as those that already have a
// v4l2_dev are skipped. It stops at the first error and leaves the earlier ones bound.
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
  // A nonzero result is an error, reported to the caller as nullptr. On success the new link is
  // taken from the end of link_store(), so it must be read before another link is made.
  if (media_create_pad_link(&source->entity, source_pad, &sink->entity, sink_pad, flags))
    return nullptr;
  return link_store().back().get();
}

int get_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* out, SubdevFh* fh) {
  v4l2_subdev_format f{};
  f.which = which;
  f.pad = pad;
  // The second argument names the operation group, not the pad parameter. Without a handle the
  // driver gets a null pad configuration.
  int r = v4l2_subdev_call(sd, pad, get_fmt, fh ? fh->cfg() : nullptr, &f);
  // Copied on failure too: out then holds whatever the driver left in the zeroed structure.
  if (out)
    *out = f.format;
  return r;
}

int set_fmt(v4l2_subdev* sd, unsigned pad, u32 which, v4l2_mbus_framefmt* inout, SubdevFh* fh) {
  v4l2_subdev_format f{};
  f.which = which;
  f.pad = pad;
  f.format = *inout;
  // The driver may adjust the requested format in f. The caller's copy is overwritten with the
  // result even when the call fails.
  int r = v4l2_subdev_call(sd, pad, set_fmt, fh ? fh->cfg() : nullptr, &f);
  *inout = f.format;
  return r;
}

bool event_subscribed(const struct v4l2_fh* fh, uint32_t type, uint32_t id) {
  return media::event_subscribed(fh, type, id);
}

}  // namespace hk
