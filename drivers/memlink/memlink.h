/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * /dev/memlink: turns a dma-buf file descriptor into the 32-bit bus address
 * of the buffer. The descriptor is the ioctl argument itself; the address is
 * the ioctl's non-negative return value, to be read as an unsigned 32-bit
 * number. The mapping stays until the /dev/memlink file is closed.
 */
#ifndef MEMLINK_H
#define MEMLINK_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define MLK_IOCTL_ATTACH	_IOW('D', 0, __u32)	/* 0x40044400 */

#endif /* MEMLINK_H */
