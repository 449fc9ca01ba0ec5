/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Host kernel layer: the V4L2 control framework.
 *
 * A handler owns its controls; set and setup calls run s_ctrl with the
 * handler lock held, volatile reads run g_volatile_ctrl. Integer values
 * are clamped to the range and rounded to the step, menus are checked
 * against their range and skip mask, read-only controls refuse writes
 * with -EACCES and grabbed controls with -EBUSY.
 */
#ifndef _HK_MEDIA_V4L2_CTRLS_H
#define _HK_MEDIA_V4L2_CTRLS_H

#include <linux/compiler.h>
#include <linux/mutex.h>
#include <linux/types.h>
#include <linux/videodev2.h>

HK_EXTERN_C_BEGIN

struct v4l2_ctrl;
struct v4l2_ctrl_handler;
struct v4l2_subdev;
struct v4l2_fh;
struct v4l2_event_subscription;

struct v4l2_ctrl_ops {
	int (*g_volatile_ctrl)(struct v4l2_ctrl *ctrl);
	int (*try_ctrl)(struct v4l2_ctrl *ctrl);
	int (*s_ctrl)(struct v4l2_ctrl *ctrl);
};

struct v4l2_ctrl {
	struct v4l2_ctrl_handler *handler;
	struct v4l2_ctrl *next;		/* handler's list, creation order */
	struct v4l2_ctrl **cluster;
	struct v4l2_ctrl *cluster_self;	/* cluster of one until clustered */
	unsigned int ncontrols;
	unsigned int done:1;
	unsigned int is_new:1;
	unsigned int has_changed:1;
	unsigned int is_private:1;

	const struct v4l2_ctrl_ops *ops;
	u32 id;
	const char *name;
	enum v4l2_ctrl_type type;
	s64 minimum, maximum, default_value;
	union {
		u64 step;
		u64 menu_skip_mask;
	};
	union {
		const char * const *qmenu;
		const s64 *qmenu_int;
	};
	unsigned long flags;
	void *priv;
	s32 val;
	struct {
		s32 val;
	} cur;
};

struct v4l2_ctrl_handler {
	struct mutex _lock;
	struct mutex *lock;
	struct v4l2_ctrl *first;
	struct v4l2_ctrl *last;
	unsigned int nr_of_controls;
	int error;
};

struct v4l2_ctrl_config {
	const struct v4l2_ctrl_ops *ops;
	u32 id;
	const char *name;
	enum v4l2_ctrl_type type;
	s64 min;
	s64 max;
	u64 step;
	s64 def;
	u32 flags;
	u64 menu_skip_mask;
	const char * const *qmenu;
	const s64 *qmenu_int;
	unsigned int is_private:1;
};

int v4l2_ctrl_handler_init_class(struct v4l2_ctrl_handler *hdl,
				 unsigned int nr_of_controls_hint,
				 void *key, const char *name);
#define v4l2_ctrl_handler_init(hdl, nr_of_controls_hint) \
	v4l2_ctrl_handler_init_class(hdl, nr_of_controls_hint, NULL, NULL)
void v4l2_ctrl_handler_free(struct v4l2_ctrl_handler *hdl);

static inline void v4l2_ctrl_lock(struct v4l2_ctrl *ctrl)
{
	mutex_lock(ctrl->handler->lock);
}

static inline void v4l2_ctrl_unlock(struct v4l2_ctrl *ctrl)
{
	mutex_unlock(ctrl->handler->lock);
}

struct v4l2_ctrl *v4l2_ctrl_new_std(struct v4l2_ctrl_handler *hdl,
				    const struct v4l2_ctrl_ops *ops,
				    u32 id, s64 min, s64 max, u64 step,
				    s64 def);
struct v4l2_ctrl *v4l2_ctrl_new_std_menu(struct v4l2_ctrl_handler *hdl,
					 const struct v4l2_ctrl_ops *ops,
					 u32 id, u8 max, u64 mask, u8 def);
struct v4l2_ctrl *v4l2_ctrl_new_std_menu_items(struct v4l2_ctrl_handler *hdl,
					       const struct v4l2_ctrl_ops *ops,
					       u32 id, u8 max, u64 mask, u8 def,
					       const char * const *qmenu);
struct v4l2_ctrl *v4l2_ctrl_new_int_menu(struct v4l2_ctrl_handler *hdl,
					 const struct v4l2_ctrl_ops *ops,
					 u32 id, u8 max, u8 def,
					 const s64 *qmenu_int);
struct v4l2_ctrl *v4l2_ctrl_new_custom(struct v4l2_ctrl_handler *hdl,
				       const struct v4l2_ctrl_config *cfg,
				       void *priv);
void v4l2_ctrl_cluster(unsigned int ncontrols, struct v4l2_ctrl **controls);

struct v4l2_ctrl *v4l2_ctrl_find(struct v4l2_ctrl_handler *hdl, u32 id);
const char *v4l2_ctrl_get_name(u32 id);

int __v4l2_ctrl_handler_setup(struct v4l2_ctrl_handler *hdl);
int v4l2_ctrl_handler_setup(struct v4l2_ctrl_handler *hdl);

void __v4l2_ctrl_grab(struct v4l2_ctrl *ctrl, bool grabbed);
static inline void v4l2_ctrl_grab(struct v4l2_ctrl *ctrl, bool grabbed)
{
	if (!ctrl)
		return;
	v4l2_ctrl_lock(ctrl);
	__v4l2_ctrl_grab(ctrl, grabbed);
	v4l2_ctrl_unlock(ctrl);
}

/* Driver-side access to a control's value (handler lock held for __). */
int __v4l2_ctrl_s_ctrl(struct v4l2_ctrl *ctrl, s32 val);
int v4l2_ctrl_s_ctrl(struct v4l2_ctrl *ctrl, s32 val);
s32 v4l2_ctrl_g_ctrl(struct v4l2_ctrl *ctrl);

/* The VIDIOC_G_CTRL / VIDIOC_S_CTRL paths of a device node. */
int v4l2_g_ctrl(struct v4l2_ctrl_handler *hdl, struct v4l2_control *ctrl);
int v4l2_s_ctrl(struct v4l2_fh *fh, struct v4l2_ctrl_handler *hdl,
		struct v4l2_control *ctrl);
int v4l2_queryctrl(struct v4l2_ctrl_handler *hdl, struct v4l2_queryctrl *qc);

int v4l2_ctrl_subdev_subscribe_event(struct v4l2_subdev *sd,
				     struct v4l2_fh *fh,
				     struct v4l2_event_subscription *sub);

HK_EXTERN_C_END

#endif /* _HK_MEDIA_V4L2_CTRLS_H */
