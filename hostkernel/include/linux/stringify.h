#ifndef _HK_LINUX_STRINGIFY_H
#define _HK_LINUX_STRINGIFY_H
#include <linux/compiler.h>
#endif
