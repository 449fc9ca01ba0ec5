/*
 * V4L2 sub-devices: operation tables, pad configurations (the try formats
 * of one open file handle), v4l2_subdev_call with the 5.10 argument checks,
 * link validation, and the board kernel's routing extension.
 */
#ifndef _HK_MEDIA_V4L2_SUBDEV_H
#define _HK_MEDIA_V4L2_SUBDEV_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/v4l2-subdev.h>
#include <linux/v4l2-mediabus.h>
#include <linux/videodev2.h>
#include <media/media-entity.h>
#include <media/v4l2-device.h>
#include <media/v4l2-fh.h>

/*
 * The routing extension is part of this kernel: sub-device drivers may
 * wire in the routing operations (kbuild defines the same symbol when the
 * kernel it builds against has them). A host build that stands for a
 * kernel without the extension (the Debian 5.10 headers) defines
 * HK_NO_SUBDEV_ROUTING: the symbol stays undefined and drivers build as
 * they do there; the operation members stay (one layout for the layer),
 * unset by such a driver.
 */
#if !defined(MORLEK_SUBDEV_ROUTING) && !defined(HK_NO_SUBDEV_ROUTING)
#define MORLEK_SUBDEV_ROUTING 1
#endif

/* Defines the sub-device and the tables through which other code drives it. A driver fills a
   v4l2_subdev_ops with pointers to per-category tables and attaches it with v4l2_subdev_init();
   callers then use v4l2_subdev_call(), which checks the sub-device, looks up the driver's
   operation and prefers a wrapper of the same name if there is one. Try formats and rectangles
   live apart from the device, in one pad configuration array per open handle. The embedded
   media_entity links the sub-device into the media graph, and container_of leads back from it. */
struct v4l2_ctrl_handler;
struct v4l2_event_subscription;
struct v4l2_async_subdev;
struct v4l2_async_notifier;
struct v4l2_subdev_platform_data;
struct v4l2_dbg_register;
struct v4l2_dbg_chip_info;
struct tuner_setup;
struct v4l2_mbus_frame_desc;
struct v4l2_mbus_config;
struct v4l2_subdev_fh;
struct module;

#define V4L2_SUBDEV_NAME_SIZE 32

/* One route of the routing extension: a sink pad feeding a source. */
struct v4l2_subdev_route {
	/* Both values are pad numbers of the same sub-device, unlike a media_link, which joins pads of
	   different entities as a rule. */
	u32 sink;
	u32 source;
};

/* The routes of a sub-device: a count and an array of that many. */
struct v4l2_subdev_routing {
	u32 num_routes;
	/* Copying this struct copies the pointer only, so both copies then share one array. */
	struct v4l2_subdev_route *routes;
};

/* Try state of a single pad. It is used as an array indexed by pad number, so a configuration for
   a sub-device with 3 pads has 3 of these, at indexes 0 to 2. */
struct v4l2_subdev_pad_config {
	struct v4l2_mbus_framefmt try_fmt;
	struct v4l2_rect try_crop;
	struct v4l2_rect try_compose;
};

struct v4l2_subdev_core_ops {
	int (*log_status)(struct v4l2_subdev *sd);
	int (*init)(struct v4l2_subdev *sd, u32 val);
	int (*load_fw)(struct v4l2_subdev *sd);
	int (*reset)(struct v4l2_subdev *sd, u32 val);
	int (*s_gpio)(struct v4l2_subdev *sd, u32 val);
	/* Returns long, but v4l2_subdev_call() keeps the result in an int, so values passed back that
	   way must fit one. */
	long (*command)(struct v4l2_subdev *sd, unsigned int cmd, void *arg);
	long (*ioctl)(struct v4l2_subdev *sd, unsigned int cmd, void *arg);
	int (*g_register)(struct v4l2_subdev *sd, struct v4l2_dbg_register *reg);
	int (*s_register)(struct v4l2_subdev *sd,
			  const struct v4l2_dbg_register *reg);
	int (*s_power)(struct v4l2_subdev *sd, int on);
	int (*interrupt_service_routine)(struct v4l2_subdev *sd, u32 status,
					 bool *handled);
	int (*subscribe_event)(struct v4l2_subdev *sd, struct v4l2_fh *fh,
			       struct v4l2_event_subscription *sub);
	int (*unsubscribe_event)(struct v4l2_subdev *sd, struct v4l2_fh *fh,
				 struct v4l2_event_subscription *sub);
};

struct v4l2_subdev_video_ops {
	int (*s_routing)(struct v4l2_subdev *sd, u32 input, u32 output, u32 config);
	int (*s_crystal_freq)(struct v4l2_subdev *sd, u32 freq, u32 flags);
	int (*g_std)(struct v4l2_subdev *sd, v4l2_std_id *norm);
	int (*s_std)(struct v4l2_subdev *sd, v4l2_std_id norm);
	int (*s_std_output)(struct v4l2_subdev *sd, v4l2_std_id std);
	int (*g_std_output)(struct v4l2_subdev *sd, v4l2_std_id *std);
	int (*querystd)(struct v4l2_subdev *sd, v4l2_std_id *std);
	int (*g_tvnorms)(struct v4l2_subdev *sd, v4l2_std_id *std);
	int (*g_tvnorms_output)(struct v4l2_subdev *sd, v4l2_std_id *std);
	int (*g_input_status)(struct v4l2_subdev *sd, u32 *status);
	/* A nonzero enable starts streaming and 0 stops it. */
	int (*s_stream)(struct v4l2_subdev *sd, int enable);
	int (*g_pixelaspect)(struct v4l2_subdev *sd, struct v4l2_fract *aspect);
	int (*g_frame_interval)(struct v4l2_subdev *sd,
				struct v4l2_subdev_frame_interval *interval);
	int (*s_frame_interval)(struct v4l2_subdev *sd,
				struct v4l2_subdev_frame_interval *interval);
	int (*s_dv_timings)(struct v4l2_subdev *sd, struct v4l2_dv_timings *timings);
	int (*g_dv_timings)(struct v4l2_subdev *sd, struct v4l2_dv_timings *timings);
	int (*query_dv_timings)(struct v4l2_subdev *sd,
				struct v4l2_dv_timings *timings);
	/* The size is passed by pointer, so the sub-device can hand back a different length from the
	   one offered. */
	int (*s_rx_buffer)(struct v4l2_subdev *sd, void *buf, unsigned int *size);
};

/* Where an operation takes cfg, it is the caller's try state, wanted when the request's which
   field asks for the try format. Requests for the active format concern the device's own state and
   may come with a null cfg, so a driver should look at which before it touches cfg. */
struct v4l2_subdev_pad_ops {
	int (*init_cfg)(struct v4l2_subdev *sd, struct v4l2_subdev_pad_config *cfg);
	int (*enum_mbus_code)(struct v4l2_subdev *sd,
			      struct v4l2_subdev_pad_config *cfg,
			      struct v4l2_subdev_mbus_code_enum *code);
	int (*enum_frame_size)(struct v4l2_subdev *sd,
			       struct v4l2_subdev_pad_config *cfg,
			       struct v4l2_subdev_frame_size_enum *fse);
	int (*enum_frame_interval)(struct v4l2_subdev *sd,
				   struct v4l2_subdev_pad_config *cfg,
				   struct v4l2_subdev_frame_interval_enum *fie);
	int (*get_fmt)(struct v4l2_subdev *sd, struct v4l2_subdev_pad_config *cfg,
		       struct v4l2_subdev_format *format);
	int (*set_fmt)(struct v4l2_subdev *sd, struct v4l2_subdev_pad_config *cfg,
		       struct v4l2_subdev_format *format);
	int (*get_selection)(struct v4l2_subdev *sd,
			     struct v4l2_subdev_pad_config *cfg,
			     struct v4l2_subdev_selection *sel);
	int (*set_selection)(struct v4l2_subdev *sd,
			     struct v4l2_subdev_pad_config *cfg,
			     struct v4l2_subdev_selection *sel);
	int (*get_edid)(struct v4l2_subdev *sd, struct v4l2_edid *edid);
	int (*set_edid)(struct v4l2_subdev *sd, struct v4l2_edid *edid);
	int (*dv_timings_cap)(struct v4l2_subdev *sd, struct v4l2_dv_timings_cap *cap);
	int (*enum_dv_timings)(struct v4l2_subdev *sd,
			       struct v4l2_enum_dv_timings *timings);
	/* Has the same signature as v4l2_subdev_link_validate_default(), so a driver can put that
	   function here directly or call it from its own check and then add further tests. */
	int (*link_validate)(struct v4l2_subdev *sd, struct media_link *link,
			     struct v4l2_subdev_format *source_fmt,
			     struct v4l2_subdev_format *sink_fmt);
	int (*get_frame_desc)(struct v4l2_subdev *sd, unsigned int pad,
			      struct v4l2_mbus_frame_desc *fd);
	int (*set_frame_desc)(struct v4l2_subdev *sd, unsigned int pad,
			      struct v4l2_mbus_frame_desc *fd);
	int (*get_mbus_config)(struct v4l2_subdev *sd, unsigned int pad,
			       struct v4l2_mbus_config *config);
	int (*set_mbus_config)(struct v4l2_subdev *sd, unsigned int pad,
			       struct v4l2_mbus_config *config);
	/* Routing extension. */
	int (*get_routing)(struct v4l2_subdev *sd,
			   struct v4l2_subdev_routing *route);
	int (*set_routing)(struct v4l2_subdev *sd,
			   struct v4l2_subdev_routing *route);
};

struct v4l2_subdev_sensor_ops {
	int (*g_skip_top_lines)(struct v4l2_subdev *sd, u32 *lines);
	int (*g_skip_frames)(struct v4l2_subdev *sd, u32 *frames);
};

/* A driver may leave a category null: v4l2_subdev_call() tests the category pointer before the
   operation and answers -ENOIOCTLCMD if either is missing. */
struct v4l2_subdev_ops {
	const struct v4l2_subdev_core_ops *core;
	/* An opaque pointer, as are audio, vbi and ir. v4l2_subdev_call() cannot be used on these
	   categories, because it has to name a member of the table's type. */
	const void *tuner;
	const void *audio;
	const struct v4l2_subdev_video_ops *video;
	const void *vbi;
	const void *ir;
	const struct v4l2_subdev_sensor_ops *sensor;
	const struct v4l2_subdev_pad_ops *pad;
};

/* Hooks kept apart from v4l2_subdev_ops. v4l2_subdev_call() looks only in sd->ops, so it does not
   reach them. */
struct v4l2_subdev_internal_ops {
	int (*registered)(struct v4l2_subdev *sd);
	void (*unregistered)(struct v4l2_subdev *sd);
	/* Gets the handle being opened, whose pad member gives access to the try state, so a driver
	   can set its initial try formats here. */
	int (*open)(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh);
	int (*close)(struct v4l2_subdev *sd, struct v4l2_subdev_fh *fh);
	void (*release)(struct v4l2_subdev *sd);
};

/* Separate bits for v4l2_subdev.flags, to be combined with OR. A driver should add to the field
   and not assign it, or it drops bits set earlier, such as the one marking an I2C sub-device. */
#define V4L2_SUBDEV_FL_IS_I2C (1U << 0)
#define V4L2_SUBDEV_FL_IS_SPI (1U << 1)
#define V4L2_SUBDEV_FL_HAS_DEVNODE (1U << 2)
#define V4L2_SUBDEV_FL_HAS_EVENTS (1U << 3)

struct v4l2_subdev {
	/* Embedded by value, so the entity lives exactly as long as the sub-device, and
	   media_entity_to_v4l2_subdev() can convert a pointer to it. */
	struct media_entity entity;
	struct list_head list;
	struct module *owner;
	bool owner_v4l2_dev;
	u32 flags;
	/* The notify macro v4l2_subdev_notify() does nothing while this is null, so a notification
	   sent before the sub-device belongs to a V4L2 device is dropped silently. */
	struct v4l2_device *v4l2_dev;
	/* v4l2_subdev_call() tests the sub-device pointer but not this one, so a table must be
	   attached before the first call. A table with no categories set is enough. */
	const struct v4l2_subdev_ops *ops;
	const struct v4l2_subdev_internal_ops *internal_ops;
	struct v4l2_ctrl_handler *ctrl_handler;
	char name[V4L2_SUBDEV_NAME_SIZE];
	u32 grp_id;
	/* Private pointer of the sub-device's driver. After v4l2_i2c_subdev_init() it holds the I2C
	   client, so storing something else here makes later lookups of the client fail. */
	void *dev_priv;
	/* Private pointer for the bridge or host driver that uses the sub-device, kept separate so
	   that the two drivers do not overwrite each other's data. */
	void *host_priv;
	struct video_device *devnode;
	struct device *dev;
	struct fwnode_handle *fwnode;
	struct list_head async_list;
	struct v4l2_async_subdev *asd;
	struct v4l2_async_notifier *notifier;
	struct v4l2_async_notifier *subdev_notifier;
	struct v4l2_subdev_platform_data *pdata;
};

/* An open handle on a sub-device node. Event code sees only the embedded vfh, and
   to_v4l2_subdev_fh() recovers this struct and with it the try state. */
struct v4l2_subdev_fh {
	struct v4l2_fh vfh;
	struct module *owner;
	/* First element of an array with one entry per pad. */
	struct v4l2_subdev_pad_config *pad;
};

/* Plain pointer arithmetic with no check of the kind of entity. Where a graph may hold other
   entities, test with is_media_entity_v4l2_subdev() first. */
#define media_entity_to_v4l2_subdev(ent) \
	container_of(ent, struct v4l2_subdev, entity)
#define to_v4l2_subdev_fh(fh) container_of(fh, struct v4l2_subdev_fh, vfh)

struct v4l2_event;
HK_EXTERN_C_BEGIN
/*
 * 5.10's v4l2-subdev.c v4l2_subdev_notify_event(): the event goes to every
 * subscribed handle of the sub-device's node, then to the V4L2 device's
 * notify hook (V4L2_DEVICE_NOTIFY_EVENT).
 */
void v4l2_subdev_notify_event(struct v4l2_subdev *sd,
			      const struct v4l2_event *ev);
HK_EXTERN_C_END

static inline void v4l2_set_subdevdata(struct v4l2_subdev *sd, void *p)
{
	sd->dev_priv = p;
}

static inline void *v4l2_get_subdevdata(const struct v4l2_subdev *sd)
{
	return sd->dev_priv;
}

static inline void v4l2_set_subdev_hostdata(struct v4l2_subdev *sd, void *p)
{
	sd->host_priv = p;
}

static inline void *v4l2_get_subdev_hostdata(const struct v4l2_subdev *sd)
{
	return sd->host_priv;
}

/* The wrapper table below is consulted by v4l2_subdev_call() only after the driver is known to
   have the operation. A wrapper then runs in place of the driver's function with the same
   arguments, so it has to forward the call itself. */
HK_EXTERN_C_BEGIN
extern const struct v4l2_subdev_ops v4l2_subdev_call_wrappers;

void v4l2_subdev_init(struct v4l2_subdev *sd, const struct v4l2_subdev_ops *ops);
int v4l2_subdev_link_validate_default(struct v4l2_subdev *sd,
				      struct media_link *link,
				      struct v4l2_subdev_format *source_fmt,
				      struct v4l2_subdev_format *sink_fmt);
int v4l2_subdev_link_validate(struct media_link *link);
/* The array is sized by the entity's pads, so set up the pads first. Release it with
   v4l2_subdev_free_pad_config(). */
struct v4l2_subdev_pad_config *v4l2_subdev_alloc_pad_config(struct v4l2_subdev *sd);
void v4l2_subdev_free_pad_config(struct v4l2_subdev_pad_config *cfg);
void hk_subdev_bad_pad(const struct v4l2_subdev *sd, unsigned int pad);
HK_EXTERN_C_END

static inline struct v4l2_mbus_framefmt *
v4l2_subdev_get_try_format(struct v4l2_subdev *sd,
			   struct v4l2_subdev_pad_config *cfg,
			   unsigned int pad)
{
	/* Valid pads run from 0 to num_pads - 1. With 2 pads, a request for pad 2 is reported and then
	   answered with &cfg[0].try_fmt, so the caller still gets a usable pointer, though to another
	   pad's format. cfg itself is not tested and must not be null. */
	if (pad >= sd->entity.num_pads) {
		hk_subdev_bad_pad(sd, pad);
		pad = 0;
	}
	return &cfg[pad].try_fmt;
}

static inline struct v4l2_rect *
v4l2_subdev_get_try_crop(struct v4l2_subdev *sd,
			 struct v4l2_subdev_pad_config *cfg,
			 unsigned int pad)
{
	if (pad >= sd->entity.num_pads) {
		hk_subdev_bad_pad(sd, pad);
		pad = 0;
	}
	/* Points into cfg, so a write through it changes the stored try crop at once, and the pointer
	   must not outlive the array. */
	return &cfg[pad].try_crop;
}

static inline struct v4l2_rect *
v4l2_subdev_get_try_compose(struct v4l2_subdev *sd,
			    struct v4l2_subdev_pad_config *cfg,
			    unsigned int pad)
{
	/* The check comes before the indexing, so a pad number beyond the last entry is not used as an
	   index; such a caller shares pad 0's rectangle. */
	if (pad >= sd->entity.num_pads) {
		hk_subdev_bad_pad(sd, pad);
		pad = 0;
	}
	return &cfg[pad].try_compose;
}

/*
 * Calls an operation of a sub-device: -ENODEV without one, -ENOIOCTLCMD
 * when the operation is missing. Pad operations first go through the
 * kernel's argument checks (which, pad number, pad configuration).
 */
#define v4l2_subdev_call(sd, o, f, args...) \
	({ \
		struct v4l2_subdev *__sd = (sd); \
		int __result; \
		if (!__sd) \
			__result = -ENODEV; \
		else if (!(__sd->ops->o && __sd->ops->o->f)) \
			__result = -ENOIOCTLCMD; \
		else if (v4l2_subdev_call_wrappers.o && \
			 v4l2_subdev_call_wrappers.o->f) \
			__result = v4l2_subdev_call_wrappers.o->f(__sd, ##args); \
		else \
			__result = __sd->ops->o->f(__sd, ##args); \
		__result; \
	})

/* Looks at the driver's table only and expects sd and sd->ops to be set, unlike
   v4l2_subdev_call(), which accepts a null sub-device. A true result means the operation exists,
   not that a call will succeed, since a wrapper may still refuse the arguments. */
#define v4l2_subdev_has_op(sd, o, f) \
	((sd)->ops->o && (sd)->ops->o->f)

#endif
