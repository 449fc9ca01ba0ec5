/*
 * The firmware loader (5.10's drivers/base/firmware_loader/main.c): files
 * are looked up by name in what the test provides (hk::provide_firmware);
 * no user-space fallback.
 */
#ifndef _HK_LINUX_FIRMWARE_H
#define _HK_LINUX_FIRMWARE_H

#include <linux/compiler.h>
#include <linux/types.h>

struct device;

struct firmware {
	size_t size;
	const u8 *data;
	void *priv;
};

HK_EXTERN_C_BEGIN
int request_firmware(const struct firmware **fw, const char *name,
		     struct device *device);
int firmware_request_nowarn(const struct firmware **fw, const char *name,
			    struct device *device);
int request_firmware_direct(const struct firmware **fw, const char *name,
			    struct device *device);
void release_firmware(const struct firmware *fw);
HK_EXTERN_C_END

#endif
