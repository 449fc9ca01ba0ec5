/* The media device: the graph of entities and its mutex. */
#ifndef _HK_MEDIA_MEDIA_DEVICE_H
#define _HK_MEDIA_MEDIA_DEVICE_H

#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <media/media-entity.h>

/* Declares the media device, which gathers the entities, pads and links of one graph on three
   lists and holds the mutex for that graph. It is initialised first, then registered. */
struct device;
struct module;

struct media_device {
	struct device *dev;
	char model[32];
	char driver_name[32];
	char serial[40];
	char bus_info[32];
	u32 hw_revision;
	u64 topology_version;
	u32 id;
	struct list_head entities;
	struct list_head pads;
	struct list_head links;
	struct mutex graph_mutex;
	bool registered;
};

HK_EXTERN_C_BEGIN
void media_device_init(struct media_device *mdev);
void media_device_cleanup(struct media_device *mdev);
/* Reached through media_device_register(), a macro so that THIS_MODULE expands in the calling
   module. */
int __must_check __media_device_register(struct media_device *mdev,
					 struct module *owner);
void media_device_unregister(struct media_device *mdev);
int __must_check media_device_register_entity(struct media_device *mdev,
					      struct media_entity *entity);
/* Needs no device argument, since an entity carries its device in graph_obj.mdev. */
void media_device_unregister_entity(struct media_entity *entity);
HK_EXTERN_C_END

#define media_device_register(mdev) __media_device_register(mdev, THIS_MODULE)

#endif
