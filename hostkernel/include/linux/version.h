/*
 * The kernel version the host layer stands for: 5.10 unless the module is
 * built for another (morlek_host_module KERNEL_VERSION). Replaces the uapi
 * header of the same name, which describes the build machine's headers.
 */
#ifndef _HK_LINUX_VERSION_H
#define _HK_LINUX_VERSION_H

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#ifdef HK_LINUX_VERSION_CODE
#define LINUX_VERSION_CODE (HK_LINUX_VERSION_CODE)
#else
#define LINUX_VERSION_CODE KERNEL_VERSION(5, 10, 0)
#endif

#endif
