/*
 * Video device nodes, as far as file handles and events need them: the
 * handles open on the node and the lock that guards their event lists.
 * The layer makes a node for a sub-device while a test has it open
 * (hk::SubdevFh).
 */
#ifndef _HK_MEDIA_V4L2_DEV_H
#define _HK_MEDIA_V4L2_DEV_H

#include <linux/atomic.h>
#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/videodev2.h>

struct v4l2_device;
struct v4l2_ctrl_handler;

#define V4L2_FL_REGISTERED	(0)
#define V4L2_FL_USES_V4L2_FH	(1)

/* Handles open at each priority (5.10's v4l2-dev.c v4l2_prio_*()). */
struct v4l2_prio_state {
	atomic_t prios[4];
};

HK_EXTERN_C_BEGIN
void v4l2_prio_init(struct v4l2_prio_state *global);
int v4l2_prio_change(struct v4l2_prio_state *global, enum v4l2_priority *local,
		     enum v4l2_priority new_prio);
void v4l2_prio_open(struct v4l2_prio_state *global, enum v4l2_priority *local);
void v4l2_prio_close(struct v4l2_prio_state *global, enum v4l2_priority local);
HK_EXTERN_C_END

struct video_device {
	char name[32];
	struct v4l2_device *v4l2_dev;
	struct v4l2_ctrl_handler *ctrl_handler;
	struct v4l2_prio_state *prio;
	spinlock_t fh_lock;
	struct list_head fh_list;
	unsigned long flags;
};

#endif
