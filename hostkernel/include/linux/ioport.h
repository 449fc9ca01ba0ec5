/* Bus resources of a device: register windows and interrupt lines. */
#ifndef _HK_LINUX_IOPORT_H
#define _HK_LINUX_IOPORT_H

#include <linux/compiler.h>
#include <linux/types.h>

struct resource {
	resource_size_t start;
	/* The last address inside the range, not the one after it: 0x100 bytes at 0x1000 end at
	   0x10ff. */
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

#define IORESOURCE_BITS 0x000000ff
#define IORESOURCE_TYPE_BITS 0x00001f00
#define IORESOURCE_IO 0x00000100
#define IORESOURCE_MEM 0x00000200
/* Types are values of a field and not single bits: this one equals IORESOURCE_IO | IORESOURCE_MEM.
   Compare resource_type() with ==, since testing the MEM bit would match this type too. */
#define IORESOURCE_REG 0x00000300
#define IORESOURCE_IRQ 0x00000400
#define IORESOURCE_DMA 0x00000800
#define IORESOURCE_BUS 0x00001000
#define IORESOURCE_BUSY 0x80000000

#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008

HK_EXTERN_C_BEGIN
extern struct resource iomem_resource;
/* Claims a range of the bus; NULL when any part is claimed already. */
struct resource *__request_region(struct resource *parent,
				  resource_size_t start, resource_size_t n,
				  const char *name, int flags);
/* Takes the same start and length as the claim it undoes. */
void __release_region(struct resource *parent, resource_size_t start,
		      resource_size_t n);
HK_EXTERN_C_END

#define request_mem_region(start, n, name) \
	__request_region(&iomem_resource, (start), (n), (name), 0)
#define release_mem_region(start, n) \
	__release_region(&iomem_resource, (start), (n))

static inline resource_size_t resource_size(const struct resource *res)
{
	/* The + 1 is there because end is inclusive: 0x10ff - 0x1000 + 1 = 0x100. A single interrupt
	   line has start equal to end and gives 1, as does a zeroed resource. */
	return res->end - res->start + 1;
}

static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}

#endif
