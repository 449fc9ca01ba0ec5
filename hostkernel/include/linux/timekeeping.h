#ifndef _HK_LINUX_TIMEKEEPING_H
#define _HK_LINUX_TIMEKEEPING_H
#include <linux/ktime.h>
#endif
