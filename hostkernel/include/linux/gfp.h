/*
 * Allocation flags, combined by OR. Of the GFP_ sets only GFP_KERNEL contains the direct-reclaim
 * bit (0x400).
 */
#ifndef _HK_LINUX_GFP_H
#define _HK_LINUX_GFP_H

#include <linux/types.h>

#define ___GFP_ZERO 0x100u
#define ___GFP_DIRECT_RECLAIM 0x400u
#define GFP_KERNEL 0xcc0u
#define GFP_ATOMIC 0xa20u
#define GFP_NOWAIT 0x800u
#define GFP_DMA 0x01u
#define GFP_DMA32 0x04u
#define __GFP_ZERO ___GFP_ZERO
#define __GFP_DIRECT_RECLAIM ___GFP_DIRECT_RECLAIM
#define __GFP_NOWARN 0x2000u

#endif
