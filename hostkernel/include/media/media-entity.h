/*
 * Media-controller entities, pads and links. The host layer also carries
 * the board kernel's routing extension: the has_route entity operation,
 * telling which pads of one entity are connected inside it.
 */
#ifndef _HK_MEDIA_MEDIA_ENTITY_H
#define _HK_MEDIA_MEDIA_ENTITY_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/fwnode.h>
#include <linux/errno.h>
#include <linux/media.h>

/* Describes a media graph: entities own arrays of pads, and links join a source pad to a sink pad.
   Each of the three starts with a media_gobj that ties it to its media device. Drivers set up the
   pads of an entity before linking them, and supply an operations table that is called through
   media_entity_call(). */
struct media_device;
struct media_entity;
struct media_interface;

enum media_gobj_type {
	MEDIA_GRAPH_ENTITY,
	MEDIA_GRAPH_PAD,
	MEDIA_GRAPH_LINK,
	MEDIA_GRAPH_INTF_DEVNODE,
};

struct media_gobj {
	struct media_device *mdev;
	u32 id;
	struct list_head list;
};

struct media_pipeline {
	int streaming_count;
};

struct media_pad {
	struct media_gobj graph_obj;
	struct media_entity *entity;
	u16 index;
	unsigned long flags;
};

struct media_link {
	struct media_gobj graph_obj;
	/* Node in an entity's links list, separate from graph_obj.list, which belongs to the media
	   device's list. */
	struct list_head list;
	/* The members share one pointer. Pad links use source and sink, interface links use intf and
	   entity. gobj0 can stand for source because graph_obj is the first member of media_pad. */
	union {
		struct media_gobj *gobj0;
		struct media_pad *source;
		struct media_interface *intf;
	};
	union {
		struct media_gobj *gobj1;
		struct media_pad *sink;
		struct media_entity *entity;
	};
	/* A pad link is kept twice, once for each end; this points to the other copy, and is_backlink
	   marks the one held by the sink entity. */
	struct media_link *reverse;
	unsigned long flags;
	bool is_backlink;
};

struct media_entity_operations {
	/* Takes the endpoint and not the entity, so media_entity_call(), which passes the entity
	   first, does not fit it. The same goes for link_validate. */
	int (*get_fwnode_pad)(struct fwnode_endpoint *endpoint);
	int (*link_setup)(struct media_entity *entity,
			  const struct media_pad *local,
			  const struct media_pad *remote, u32 flags);
	int (*link_validate)(struct media_link *link);
	/* Routing extension: are pad0 and pad1 connected inside the entity? */
	bool (*has_route)(struct media_entity *entity, unsigned int pad0,
			  unsigned int pad1);
};

enum media_entity_type {
	MEDIA_ENTITY_TYPE_BASE,
	MEDIA_ENTITY_TYPE_VIDEO_DEVICE,
	MEDIA_ENTITY_TYPE_V4L2_SUBDEV,
};

struct media_entity {
	struct media_gobj graph_obj;
	const char *name;
	enum media_entity_type obj_type;
	u32 function;
	unsigned long flags;
	u16 num_pads;
	u16 num_links;
	u16 num_backlinks;
	int internal_idx;
	struct media_pad *pads;
	struct list_head links;
	const struct media_entity_operations *ops;
	int stream_count;
	int use_count;
	struct media_pipeline *pipe;
};

HK_EXTERN_C_BEGIN
int media_entity_pads_init(struct media_entity *entity, u16 num_pads,
			   struct media_pad *pads);
int media_create_pad_link(struct media_entity *source, u16 source_pad,
			  struct media_entity *sink, u16 sink_pad, u32 flags);
void media_entity_remove_links(struct media_entity *entity);
struct media_pad *media_entity_remote_pad(const struct media_pad *pad);
bool media_entity_has_route(struct media_entity *entity, unsigned int pad0,
			    unsigned int pad1);
/* As in the kernel, the forms with leading underscores expect the caller to hold the device's
   graph_mutex, while the plain forms take it themselves. */
int __media_entity_setup_link(struct media_link *link, u32 flags);
int media_entity_setup_link(struct media_link *link, u32 flags);
__must_check int __media_pipeline_start(struct media_entity *entity,
					struct media_pipeline *pipe);
__must_check int media_pipeline_start(struct media_entity *entity,
				      struct media_pipeline *pipe);
void __media_pipeline_stop(struct media_entity *entity);
void media_pipeline_stop(struct media_entity *entity);
HK_EXTERN_C_END

static inline void media_entity_cleanup(struct media_entity *entity)
{
	(void)entity;
}

static inline bool is_media_entity_v4l2_subdev(struct media_entity *entity)
{
	/* A null entity is accepted and gives false. */
	return entity && entity->obj_type == MEDIA_ENTITY_TYPE_V4L2_SUBDEV;
}

/* A missing table and a missing operation both give -ENOIOCTLCMD, but a null entity is not caught.
   The entity expression is evaluated up to four times, so it must have no side effects. */
#define media_entity_call(entity, operation, args...) \
	(((entity)->ops && (entity)->ops->operation) ? \
	 (entity)->ops->operation((entity), ##args) : -ENOIOCTLCMD)

#endif
