/*
 * Scatter-gather tables, kept as plain arrays of entries (no chaining): the
 * entry after sg is sg + 1 up to the table's nents.
 */
#ifndef _HK_LINUX_SCATTERLIST_H
#define _HK_LINUX_SCATTERLIST_H

#include <linux/types.h>

struct scatterlist {
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	dma_addr_t dma_address;
	unsigned int dma_length;
};

struct sg_table {
	struct scatterlist *sgl;
	unsigned int nents;		/* entries mapped for DMA */
	unsigned int orig_nents;	/* entries in the table */
};

#define sg_dma_address(sg) ((sg)->dma_address)
#define sg_dma_len(sg) ((sg)->dma_length)

#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr); __i++, sg++)

#endif
