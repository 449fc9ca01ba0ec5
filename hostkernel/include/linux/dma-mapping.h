/* DMA addressing limits of a device. */
#ifndef _HK_LINUX_DMA_MAPPING_H
#define _HK_LINUX_DMA_MAPPING_H

#include <linux/types.h>
#include <linux/dma-direction.h>
#include <linux/scatterlist.h>

#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))

#endif
