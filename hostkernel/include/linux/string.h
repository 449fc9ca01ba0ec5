/* Kernel string helpers on top of the C library's (the uapi header of this
 * name only includes <string.h>). */
#ifndef _HK_LINUX_STRING_H
#define _HK_LINUX_STRING_H

#include_next <linux/string.h>
#include <string.h>
#include <strings.h>
#include <linux/compiler.h>
#include <linux/types.h>

HK_EXTERN_C_BEGIN
ssize_t strscpy(char *dest, const char *src, size_t count);
#ifndef __cplusplus
size_t strlcpy(char *dest, const char *src, size_t size);
#endif
char *kstrdup(const char *s, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
int match_string(const char *const *array, size_t n, const char *string);
bool sysfs_streq(const char *s1, const char *s2);
HK_EXTERN_C_END

static inline const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');

	return tail ? tail + 1 : path;
}

#endif
