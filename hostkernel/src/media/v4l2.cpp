// V4L2 sub-devices, asynchronous registration, the V4L2 and media devices,
// entities, links and pipelines.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "media.h"
#include "internal.h"

extern "C" {
#include <linux/bug.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/property.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/media-device.h>
#include <media/media-entity.h>
#include <media/v4l2-async.h>
#include <media/v4l2-device.h>
#include <media/v4l2-subdev.h>
}

namespace hk::media {

std::vector<v4l2_subdev*>& async_list() {
  static std::vector<v4l2_subdev*> l;
  return l;
}

std::vector<std::unique_ptr<media_link>>& link_store() {
  static std::vector<std::unique_ptr<media_link>> s;
  return s;
}

size_t open_handles = 0;

}  // namespace hk::media

namespace hk {
namespace {

using media::async_list;
using media::link_store;
using media::open_handles;

// Links by entity (both ends list the link).
std::map<media_entity*, std::vector<media_link*>>& links() {
  static std::map<media_entity*, std::vector<media_link*>> l;
  return l;
}

int check_which(u32 which) {
  return which != V4L2_SUBDEV_FORMAT_TRY && which != V4L2_SUBDEV_FORMAT_ACTIVE ? -EINVAL : 0;
}

int check_pad(v4l2_subdev* sd, u32 pad) {
  if (sd->entity.num_pads)
    return pad >= sd->entity.num_pads ? -EINVAL : 0;
  return pad > 0 ? -EINVAL : 0;
}

int check_cfg(u32 which, v4l2_subdev_pad_config* cfg) {
  return which == V4L2_SUBDEV_FORMAT_TRY && !cfg ? -EINVAL : 0;
}

// What the core checks before a pad operation reaches the driver. An
// argument with which and pad: which is TRY or ACTIVE, the pad exists, and
// TRY comes with a pad configuration.
template <typename Arg>
int check_arg(v4l2_subdev* sd, v4l2_subdev_pad_config* cfg, Arg* arg) {
  if (!arg)
    return -EINVAL;
  int r = check_which(arg->which);
  if (!r)
    r = check_pad(sd, arg->pad);
  if (!r)
    r = check_cfg(arg->which, cfg);
  return r;
}

// An argument with a pad only: the pad exists.
template <typename Arg>
int check_arg(v4l2_subdev* sd, Arg* arg) {
  if (!arg)
    return -EINVAL;
  return check_pad(sd, arg->pad);
}

// An EDID: blocks come with a buffer, and the pad exists.
int check_arg(v4l2_subdev* sd, v4l2_edid* edid) {
  if (!edid)
    return -EINVAL;
  if (edid->blocks && !edid->edid)
    return -EINVAL;
  return check_pad(sd, edid->pad);
}

// The wrappers around the driver's pad operation `Op`: the checks, then the
// driver.
template <auto Op, typename Arg>
int wrap(v4l2_subdev* sd, v4l2_subdev_pad_config* cfg, Arg* arg) {
  int r = check_arg(sd, cfg, arg);
  return r ? r : (sd->ops->pad->*Op)(sd, cfg, arg);
}

template <auto Op, typename Arg>
int wrap(v4l2_subdev* sd, Arg* arg) {
  int r = check_arg(sd, arg);
  return r ? r : (sd->ops->pad->*Op)(sd, arg);
}

// As 5.10's v4l2-subdev.c call_get_mbus_config(): the pad exists.
int wrap_get_mbus_config(v4l2_subdev* sd, unsigned int pad, v4l2_mbus_config* config) {
  int r = check_pad(sd, pad);
  return r ? r : sd->ops->pad->get_mbus_config(sd, pad, config);
}

// As 5.10's v4l2-subdev.c call_set_mbus_config(), which checks the pad and
// then calls the driver's get_mbus_config (sic: 5.10 calls the getter).
int wrap_set_mbus_config(v4l2_subdev* sd, unsigned int pad, v4l2_mbus_config* config) {
  int r = check_pad(sd, pad);
  if (r)
    return r;
  if (!sd->ops->pad->get_mbus_config) {
    kernel_fault(std::string("set_mbus_config of ") + sd->name +
                 ": 5.10's wrapper calls get_mbus_config, which it lacks (an oops)");
    return -ENOIOCTLCMD;
  }
  return sd->ops->pad->get_mbus_config(sd, pad, config);
}

// As 5.10's v4l2-subdev.c check_frame_interval(): an argument, and its pad
// exists.
template <auto Op>
int wrap_frame_interval(v4l2_subdev* sd, v4l2_subdev_frame_interval* fi) {
  int r = check_arg(sd, fi);
  return r ? r : (sd->ops->video->*Op)(sd, fi);
}

const v4l2_subdev_video_ops wrapper_video_ops = [] {
  using ops = v4l2_subdev_video_ops;
  v4l2_subdev_video_ops o{};
  o.g_frame_interval = wrap_frame_interval<&ops::g_frame_interval>;
  o.s_frame_interval = wrap_frame_interval<&ops::s_frame_interval>;
  return o;
}();

const v4l2_subdev_pad_ops wrapper_pad_ops = [] {
  using ops = v4l2_subdev_pad_ops;
  v4l2_subdev_pad_ops o{};
  o.enum_mbus_code = wrap<&ops::enum_mbus_code>;
  o.enum_frame_size = wrap<&ops::enum_frame_size>;
  o.enum_frame_interval = wrap<&ops::enum_frame_interval>;
  o.get_fmt = wrap<&ops::get_fmt>;
  o.set_fmt = wrap<&ops::set_fmt>;
  o.get_selection = wrap<&ops::get_selection>;
  o.set_selection = wrap<&ops::set_selection>;
  o.get_edid = wrap<&ops::get_edid>;
  o.set_edid = wrap<&ops::set_edid>;
  o.dv_timings_cap = wrap<&ops::dv_timings_cap>;
  o.enum_dv_timings = wrap<&ops::enum_dv_timings>;
  o.get_mbus_config = wrap_get_mbus_config;
  o.set_mbus_config = wrap_set_mbus_config;
  return o;
}();

int link_get_format(media_pad* pad, v4l2_subdev_format* fmt) {
  if (is_media_entity_v4l2_subdev(pad->entity)) {
    v4l2_subdev* sd = media_entity_to_v4l2_subdev(pad->entity);
    fmt->which = V4L2_SUBDEV_FORMAT_ACTIVE;
    fmt->pad = pad->index;
    return v4l2_subdev_call(sd, pad, get_fmt, nullptr, fmt);
  }
  return -EINVAL;
}

bool inside(media_entity* e, unsigned a, unsigned b) {
  if (a == b)
    return true;
  if (e->ops && e->ops->has_route)
    return e->ops->has_route(e, a, b);
  return true;
}

// Entities reachable from `start` through enabled links, following routes
// inside entities that tell theirs.
std::vector<media_entity*> walk(media_entity* start) {
  std::vector<media_entity*> order;
  std::set<media_pad*> seen;
  std::deque<media_pad*> todo;
  for (u16 i = 0; i < start->num_pads; i++)
    todo.push_back(&start->pads[i]);
  if (!start->num_pads)
    order.push_back(start);
  while (!todo.empty()) {
    media_pad* p = todo.front();
    todo.pop_front();
    if (!seen.insert(p).second)
      continue;
    if (std::find(order.begin(), order.end(), p->entity) == order.end())
      order.push_back(p->entity);
    media_entity* e = p->entity;
    for (u16 i = 0; i < e->num_pads; i++)
      if (inside(e, p->index, i))
        todo.push_back(&e->pads[i]);
    for (media_link* l : links()[e]) {
      if (!(l->flags & MEDIA_LNK_FL_ENABLED))
        continue;
      if (l->source == p)
        todo.push_back(l->sink);
      else if (l->sink == p)
        todo.push_back(l->source);
    }
  }
  return order;
}

struct Registrar {
  Registrar() {
    register_live_counter("async sub-devices", [] { return async_list().size(); });
    register_live_counter("open sub-device handles", [] { return open_handles; });
    on_reset([] {
      links().clear();
      link_store().clear();
    });
  }
} registrar;

}  // namespace

}  // namespace hk

extern "C" {

// As 5.10's v4l2_subdev_call_wrappers: pad operations and the video
// operations on frame intervals.
const struct v4l2_subdev_ops v4l2_subdev_call_wrappers = {
    nullptr, nullptr, nullptr, &hk::wrapper_video_ops, nullptr, nullptr, nullptr,
    &hk::wrapper_pad_ops,
};

void hk_subdev_bad_pad(const struct v4l2_subdev* sd, unsigned int pad) {
  hk::kernel_fault(hk::format("pad %u of sub-device %s, which has %u pads", pad, sd->name,
                              sd->entity.num_pads));
}

void v4l2_subdev_init(struct v4l2_subdev* sd, const struct v4l2_subdev_ops* ops) {
  INIT_LIST_HEAD(&sd->list);
  INIT_LIST_HEAD(&sd->async_list);
  sd->ops = ops;
  sd->v4l2_dev = nullptr;
  sd->flags = 0;
  sd->name[0] = '\0';
  sd->grp_id = 0;
  sd->dev_priv = nullptr;
  sd->host_priv = nullptr;
  sd->entity.name = sd->name;
  sd->entity.obj_type = MEDIA_ENTITY_TYPE_V4L2_SUBDEV;
  sd->entity.function = MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN;
}

struct v4l2_subdev_pad_config* v4l2_subdev_alloc_pad_config(struct v4l2_subdev* sd) {
  unsigned n = sd->entity.num_pads ? sd->entity.num_pads : 1;
  auto* cfg = static_cast<v4l2_subdev_pad_config*>(
      kvmalloc(n * sizeof(v4l2_subdev_pad_config), GFP_KERNEL | __GFP_ZERO));
  if (!cfg)
    return nullptr;
  if (sd->ops->pad && sd->ops->pad->init_cfg) {
    int r = sd->ops->pad->init_cfg(sd, cfg);
    if (r < 0 && r != -ENOIOCTLCMD) {
      kvfree(cfg);
      return nullptr;
    }
  }
  return cfg;
}

void v4l2_subdev_free_pad_config(struct v4l2_subdev_pad_config* cfg) { kvfree(cfg); }

int v4l2_subdev_link_validate_default(struct v4l2_subdev* sd, struct media_link* link,
                                      struct v4l2_subdev_format* source_fmt,
                                      struct v4l2_subdev_format* sink_fmt) {
  (void)sd;
  (void)link;
  bool pass = true;
  if (source_fmt->format.width != sink_fmt->format.width)
    pass = false;
  if (source_fmt->format.height != sink_fmt->format.height)
    pass = false;
  if (source_fmt->format.code != sink_fmt->format.code)
    pass = false;
  // A sink without field order takes an interlaced source.
  if (source_fmt->format.field != sink_fmt->format.field &&
      sink_fmt->format.field != V4L2_FIELD_NONE)
    pass = false;
  return pass ? 0 : -EPIPE;
}

int v4l2_subdev_link_validate(struct media_link* link) {
  struct v4l2_subdev_format sink_fmt {}, source_fmt{};
  if (hk::link_get_format(link->source, &source_fmt) < 0)
    return 0;
  if (hk::link_get_format(link->sink, &sink_fmt) < 0)
    return 0;
  struct v4l2_subdev* sink = media_entity_to_v4l2_subdev(link->sink->entity);
  int rval = v4l2_subdev_call(sink, pad, link_validate, link, &source_fmt, &sink_fmt);
  if (rval != -ENOIOCTLCMD)
    return rval;
  return v4l2_subdev_link_validate_default(sink, link, &source_fmt, &sink_fmt);
}

int v4l2_async_register_subdev(struct v4l2_subdev* sd) {
  // As 5.10's v4l2-async.c v4l2_async_register_subdev(): a sub-device
  // without a fwnode gets its device's (no reference taken), first thing.
  if (!sd->fwnode && sd->dev)
    sd->fwnode = dev_fwnode(sd->dev);
  // Then the list mutex: it may sleep.
  hk::check_may_sleep("v4l2_async_register_subdev");
  int err = hk_fault("async_register");
  if (err)
    return err;
  auto& l = hk::media::async_list();
  if (std::find(l.begin(), l.end(), sd) != l.end()) {
    hk::kernel_fault(std::string("sub-device ") + sd->name + " registered twice");
    return -EBUSY;
  }
  l.push_back(sd);
  return 0;
}

int v4l2_async_register_subdev_sensor_common(struct v4l2_subdev* sd) {
  return v4l2_async_register_subdev(sd);
}

void v4l2_async_unregister_subdev(struct v4l2_subdev* sd) {
  auto& l = hk::media::async_list();
  auto it = std::find(l.begin(), l.end(), sd);
  if (it == l.end())
    return;  // as the kernel: nothing to do for a sub-device never offered
  if (sd->v4l2_dev)
    v4l2_device_unregister_subdev(sd);
  l.erase(it);
}

int v4l2_device_register(struct device* dev, struct v4l2_device* v4l2_dev) {
  v4l2_dev->dev = dev;
  INIT_LIST_HEAD(&v4l2_dev->subdevs);
  if (!v4l2_dev->name[0] && dev)
    snprintf(v4l2_dev->name, sizeof(v4l2_dev->name), "%s %s",
             dev->driver ? dev->driver->name : "", dev_name(dev));
  return 0;
}

void v4l2_device_unregister(struct v4l2_device* v4l2_dev) {
  while (!list_empty(&v4l2_dev->subdevs)) {
    v4l2_subdev* sd = list_first_entry(&v4l2_dev->subdevs, v4l2_subdev, list);
    v4l2_device_unregister_subdev(sd);
  }
}

int v4l2_device_register_subdev(struct v4l2_device* v4l2_dev, struct v4l2_subdev* sd) {
  if (!v4l2_dev || !sd || sd->v4l2_dev || !sd->name[0])
    return -EINVAL;
  sd->v4l2_dev = v4l2_dev;
  int err = 0;
  if (sd->internal_ops && sd->internal_ops->registered)
    err = sd->internal_ops->registered(sd);
  if (err) {
    sd->v4l2_dev = nullptr;
    return err;
  }
  if (v4l2_dev->mdev) {
    err = media_device_register_entity(v4l2_dev->mdev, &sd->entity);
    if (err) {
      if (sd->internal_ops && sd->internal_ops->unregistered)
        sd->internal_ops->unregistered(sd);
      sd->v4l2_dev = nullptr;
      return err;
    }
  }
  list_add_tail(&sd->list, &v4l2_dev->subdevs);
  return 0;
}

void v4l2_device_unregister_subdev(struct v4l2_subdev* sd) {
  if (!sd || !sd->v4l2_dev)
    return;
  list_del_init(&sd->list);
  if (sd->internal_ops && sd->internal_ops->unregistered)
    sd->internal_ops->unregistered(sd);
  if (sd->v4l2_dev->mdev)
    media_device_unregister_entity(&sd->entity);
  sd->v4l2_dev = nullptr;
}

void media_device_init(struct media_device* mdev) {
  INIT_LIST_HEAD(&mdev->entities);
  INIT_LIST_HEAD(&mdev->pads);
  INIT_LIST_HEAD(&mdev->links);
  mutex_init(&mdev->graph_mutex);
}

void media_device_cleanup(struct media_device* mdev) { mutex_destroy(&mdev->graph_mutex); }

int __media_device_register(struct media_device* mdev, struct module* owner) {
  (void)owner;
  mdev->registered = true;
  return 0;
}

void media_device_unregister(struct media_device* mdev) { mdev->registered = false; }

// As 5.10's mc-device.c media_device_register_entity(): an entity whose
// function was never set (MEDIA_ENT_F_UNKNOWN, or the default that
// v4l2_subdev_init() gives) is registered with a warning.
int media_device_register_entity(struct media_device* mdev, struct media_entity* entity) {
  if (entity->function == MEDIA_ENT_F_V4L2_SUBDEV_UNKNOWN ||
      entity->function == MEDIA_ENT_F_UNKNOWN)
    dev_warn(mdev->dev, "Entity type for entity %s was not initialized!\n", entity->name);
  entity->graph_obj.mdev = mdev;
  INIT_LIST_HEAD(&entity->links);
  for (u16 i = 0; i < entity->num_pads; i++)
    entity->pads[i].graph_obj.mdev = mdev;
  return 0;
}

void media_device_unregister_entity(struct media_entity* entity) {
  media_entity_remove_links(entity);
  for (u16 i = 0; i < entity->num_pads; i++)
    entity->pads[i].graph_obj.mdev = nullptr;
  entity->graph_obj.mdev = nullptr;
}

int media_entity_pads_init(struct media_entity* entity, u16 num_pads, struct media_pad* pads) {
  int err = hk_fault("pad_init");
  if (err)
    return err;
  if (num_pads >= 512)
    return -E2BIG;
  entity->num_pads = num_pads;
  entity->pads = pads;
  for (u16 i = 0; i < num_pads; i++) {
    pads[i].entity = entity;
    pads[i].index = i;
  }
  return 0;
}

int media_create_pad_link(struct media_entity* source, u16 source_pad, struct media_entity* sink,
                          u16 sink_pad, u32 flags) {
  if (!source || !sink || source_pad >= source->num_pads || sink_pad >= sink->num_pads)
    return -EINVAL;
  if (!(source->pads[source_pad].flags & MEDIA_PAD_FL_SOURCE) ||
      !(sink->pads[sink_pad].flags & MEDIA_PAD_FL_SINK)) {
    hk::kernel_fault("media_create_pad_link between pads of the wrong direction");
    return -EINVAL;
  }
  auto l = std::make_unique<media_link>();
  l->source = &source->pads[source_pad];
  l->sink = &sink->pads[sink_pad];
  l->flags = flags;
  hk::links()[source].push_back(l.get());
  hk::links()[sink].push_back(l.get());
  source->num_links++;
  sink->num_links++;
  sink->num_backlinks++;
  hk::media::link_store().push_back(std::move(l));
  return 0;
}

void media_entity_remove_links(struct media_entity* entity) {
  auto it = hk::links().find(entity);
  if (it == hk::links().end())
    return;
  for (media_link* l : std::vector<media_link*>(it->second)) {
    media_entity* other = l->source->entity == entity ? l->sink->entity : l->source->entity;
    auto& ol = hk::links()[other];
    ol.erase(std::remove(ol.begin(), ol.end(), l), ol.end());
    other->num_links--;
  }
  entity->num_links = 0;
  entity->num_backlinks = 0;
  hk::links().erase(it);
}

struct media_pad* media_entity_remote_pad(const struct media_pad* pad) {
  for (media_link* l : hk::links()[pad->entity]) {
    if (!(l->flags & MEDIA_LNK_FL_ENABLED))
      continue;
    if (l->source == pad)
      return l->sink;
    if (l->sink == pad)
      return l->source;
  }
  return nullptr;
}

bool media_entity_has_route(struct media_entity* entity, unsigned int pad0, unsigned int pad1) {
  if (pad0 >= entity->num_pads || pad1 >= entity->num_pads)
    return false;
  if (pad0 == pad1)
    return true;
  if (!entity->ops || !entity->ops->has_route)
    return true;
  // Ask with the sink first, as drivers expect.
  if (entity->pads[pad1].flags & MEDIA_PAD_FL_SINK)
    std::swap(pad0, pad1);
  return entity->ops->has_route(entity, pad0, pad1);
}

// As 5.10's mc-entity.c __media_entity_setup_link_notify(): the source's
// link_setup, then the sink's (undoing the source's on a failure); only
// then do the flags change.
static int setup_link_notify(struct media_link* link, u32 flags) {
  media_entity* source = link->source->entity;
  media_entity* sink = link->sink->entity;
  int ret = 0;
  if (source->ops && source->ops->link_setup)
    ret = source->ops->link_setup(source, link->source, link->sink, flags);
  if (ret < 0 && ret != -ENOIOCTLCMD)
    return ret;
  ret = 0;
  if (sink->ops && sink->ops->link_setup)
    ret = sink->ops->link_setup(sink, link->sink, link->source, flags);
  if (ret < 0 && ret != -ENOIOCTLCMD) {
    if (source->ops && source->ops->link_setup)
      source->ops->link_setup(source, link->source, link->sink,
                              static_cast<u32>(link->flags));
    return ret;
  }
  link->flags = flags;
  return 0;
}

// As 5.10's mc-entity.c __media_entity_setup_link(): only ENABLED may
// change; an immutable link keeps its flags; no change is no work; a link
// that is not DYNAMIC does not change while either end streams (-EBUSY);
// both ends' link_setup are told.
int __media_entity_setup_link(struct media_link* link, u32 flags) {
  const u32 mask = MEDIA_LNK_FL_ENABLED;
  if (!link)
    return -EINVAL;
  if ((link->flags & ~mask) != (flags & ~mask))
    return -EINVAL;
  if (link->flags & MEDIA_LNK_FL_IMMUTABLE)
    return link->flags == flags ? 0 : -EINVAL;
  if (link->flags == flags)
    return 0;
  if (!(link->flags & MEDIA_LNK_FL_DYNAMIC) &&
      (link->source->entity->stream_count || link->sink->entity->stream_count))
    return -EBUSY;
  return setup_link_notify(link, flags);
}

int media_entity_setup_link(struct media_link* link, u32 flags) {
  if (!link)
    return -EINVAL;
  struct media_device* mdev = link->source->entity->graph_obj.mdev;
  if (mdev)
    mutex_lock(&mdev->graph_mutex);
  int ret = __media_entity_setup_link(link, flags);
  if (mdev)
    mutex_unlock(&mdev->graph_mutex);
  return ret;
}

// As 5.10's mc-entity.c __media_pipeline_start(): every entity the walk
// reaches counts a stream; one already in another pipeline refuses
// (-EBUSY); only an entity's first start validates its links (with its
// link_validate, for each enabled link that ends at it) and checks that
// every MEDIA_PAD_FL_MUST_CONNECT pad with links has an enabled one
// (-ENOLINK). A failure undoes the counts of the entities reached so far.
// The walk follows enabled links; inside an entity it follows the entity's
// routes where the routing extension's has_route says them, else every pad.
int __media_pipeline_start(struct media_entity* entity, struct media_pipeline* pipe) {
  media_entity* const first = entity;
  std::vector<media_entity*> ents = hk::walk(entity);
  pipe->streaming_count++;
  size_t reached = 0;
  int ret = 0;
  for (; reached < ents.size(); reached++) {
    media_entity* e = ents[reached];
    e->stream_count++;
    if (e->pipe && e->pipe != pipe) {
      pr_err("Pipe active for %s. Can't start for %s\n", e->name, first->name);
      ret = -EBUSY;
      break;
    }
    e->pipe = pipe;
    if (e->stream_count > 1)
      continue;
    if (!e->ops || !e->ops->link_validate)
      continue;
    std::vector<bool> active(e->num_pads, false), has_no_links(e->num_pads, true);
    for (media_link* l : hk::links()[e]) {
      media_pad* pad = l->sink->entity == e ? l->sink : l->source;
      has_no_links[pad->index] = false;
      if (!(pad->flags & MEDIA_PAD_FL_MUST_CONNECT) || (l->flags & MEDIA_LNK_FL_ENABLED))
        active[pad->index] = true;
      if (l->sink != pad || !(l->flags & MEDIA_LNK_FL_ENABLED))
        continue;
      ret = e->ops->link_validate(l);
      if (ret < 0 && ret != -ENOIOCTLCMD)
        break;
      ret = 0;
    }
    if (ret)
      break;
    for (u16 i = 0; i < e->num_pads; i++) {
      if (!active[i] && !has_no_links[i]) {
        ret = -ENOLINK;
        break;
      }
    }
    if (ret)
      break;
  }
  if (!ret)
    return 0;
  for (size_t i = 0; i <= reached && i < ents.size(); i++) {
    media_entity* u = ents[i];
    if (u->stream_count > 0 && --u->stream_count == 0)
      u->pipe = nullptr;
  }
  pipe->streaming_count--;
  return ret;
}

int media_pipeline_start(struct media_entity* entity, struct media_pipeline* pipe) {
  struct media_device* mdev = entity->graph_obj.mdev;
  if (mdev)
    mutex_lock(&mdev->graph_mutex);
  int ret = __media_pipeline_start(entity, pipe);
  if (mdev)
    mutex_unlock(&mdev->graph_mutex);
  return ret;
}

// As 5.10's mc-entity.c __media_pipeline_stop(): a stop without a start is
// a driver bug (WARN_ON); every entity the walk reaches counts one stream
// less and leaves the pipeline at zero.
void __media_pipeline_stop(struct media_entity* entity) {
  struct media_pipeline* pipe = entity->pipe;
  if (WARN_ON(!pipe))
    return;
  for (media_entity* e : hk::walk(entity)) {
    if (!WARN_ON_ONCE(e->stream_count <= 0) && --e->stream_count == 0)
      e->pipe = nullptr;
  }
  pipe->streaming_count--;
}

void media_pipeline_stop(struct media_entity* entity) {
  struct media_device* mdev = entity->graph_obj.mdev;
  if (mdev)
    mutex_lock(&mdev->graph_mutex);
  __media_pipeline_stop(entity);
  if (mdev)
    mutex_unlock(&mdev->graph_mutex);
}

}  // extern "C"
