/*
 * Importing dma-bufs: look a buffer up by descriptor, attach a device to
 * it and map it for DMA. The exporter is the test's (hk/dmabuf.h), which
 * chooses the mapping's segments and addresses. The 6.2+ _unlocked mapping
 * calls are there when LINUX_VERSION_CODE says so.
 */
#ifndef _HK_LINUX_DMA_BUF_H
#define _HK_LINUX_DMA_BUF_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/version.h>
#include <linux/dma-direction.h>
#include <linux/scatterlist.h>

struct device;
struct dma_buf;
struct dma_buf_attachment;

struct dma_buf_ops {
	int (*attach)(struct dma_buf *dmabuf,
		      struct dma_buf_attachment *attach);
	void (*detach)(struct dma_buf *dmabuf,
		       struct dma_buf_attachment *attach);
	struct sg_table *(*map_dma_buf)(struct dma_buf_attachment *attach,
					enum dma_data_direction dir);
	void (*unmap_dma_buf)(struct dma_buf_attachment *attach,
			      struct sg_table *sgt,
			      enum dma_data_direction dir);
	void (*release)(struct dma_buf *dmabuf);
};

struct dma_buf {
	size_t size;
	const struct dma_buf_ops *ops;
	const char *exp_name;
	void *priv;
	long hk_refs;	/* references: descriptors and importers */
};

struct dma_buf_attachment {
	struct dma_buf *dmabuf;
	struct device *dev;
	void *priv;
};

HK_EXTERN_C_BEGIN
/* -EBADF for no open descriptor, -EINVAL for one that is not a dma-buf. */
struct dma_buf *dma_buf_get(int fd);
void dma_buf_put(struct dma_buf *dmabuf);
/* Fault injection: "alloc" (the attachment record). */
struct dma_buf_attachment *dma_buf_attach(struct dma_buf *dmabuf,
					  struct device *dev);
void dma_buf_detach(struct dma_buf *dmabuf,
		    struct dma_buf_attachment *attach);
struct sg_table *dma_buf_map_attachment(struct dma_buf_attachment *attach,
					enum dma_data_direction dir);
void dma_buf_unmap_attachment(struct dma_buf_attachment *attach,
			      struct sg_table *sgt,
			      enum dma_data_direction dir);
HK_EXTERN_C_END

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
static inline struct sg_table *
dma_buf_map_attachment_unlocked(struct dma_buf_attachment *attach,
				enum dma_data_direction dir)
{
	return dma_buf_map_attachment(attach, dir);
}

static inline void
dma_buf_unmap_attachment_unlocked(struct dma_buf_attachment *attach,
				  struct sg_table *sgt,
				  enum dma_data_direction dir)
{
	dma_buf_unmap_attachment(attach, sgt, dir);
}
#endif

#endif
