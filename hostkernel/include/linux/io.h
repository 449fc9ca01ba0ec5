/*
 * Register access. A mapping is a window of a register model
 * (hk::RegisterModel): every read and write goes to the window's model and
 * into the ordered access trace (hk::mmio()). Mapping may be made to fail
 * through fault injection ("ioremap").
 */
#ifndef _HK_LINUX_IO_H
#define _HK_LINUX_IO_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/err.h>

struct device;
struct resource;

HK_EXTERN_C_BEGIN
u64 hk_mmio_read(const volatile void __iomem *addr, unsigned int bytes, bool relaxed);
/* The value comes before the address, as in writel(). The accessors below pass widths of 1, 2, 4
   or 8 bytes. */
void hk_mmio_write(u64 value, volatile void __iomem *addr, unsigned int bytes, bool relaxed);

void __iomem *ioremap(phys_addr_t offset, size_t size);
void iounmap(volatile void __iomem *addr);
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset,
			   resource_size_t size);
/* As in the kernel, failure comes back as an ERR_PTR, to be tested with IS_ERR(); ioremap() and
   devm_ioremap() return NULL instead. */
void __iomem *devm_ioremap_resource(struct device *dev,
				    const struct resource *res);
/* For mappings made by the devm_ calls; iounmap() would leave the managed record behind, to be
   released a second time. */
void devm_iounmap(struct device *dev, void __iomem *addr);
HK_EXTERN_C_END

static inline u8 readb(const volatile void __iomem *addr)
{
	/* The model's value travels as a u64 whatever the width; the cast cuts it to the byte that was
	   asked for. */
	return (u8)hk_mmio_read(addr, 1, false);
}

static inline u16 readw(const volatile void __iomem *addr)
{
	return (u16)hk_mmio_read(addr, 2, false);
}

static inline u32 readl(const volatile void __iomem *addr)
{
	return (u32)hk_mmio_read(addr, 4, false);
}

static inline u64 readq(const volatile void __iomem *addr)
{
	return hk_mmio_read(addr, 8, false);
}

static inline void writeb(u8 value, volatile void __iomem *addr)
{
	/* The value is zero-extended to u64, so the width argument alone tells how many bytes are
	   written. */
	hk_mmio_write(value, addr, 1, false);
}

static inline void writew(u16 value, volatile void __iomem *addr)
{
	hk_mmio_write(value, addr, 2, false);
}

static inline void writel(u32 value, volatile void __iomem *addr)
{
	hk_mmio_write(value, addr, 4, false);
}

static inline void writeq(u64 value, volatile void __iomem *addr)
{
	hk_mmio_write(value, addr, 8, false);
}

/* The same four-byte access as readl() but marked relaxed. In the kernel this form gives no
   ordering against normal memory, so it does not suit a register read that must come before
   reading DMA data. */
static inline u32 readl_relaxed(const volatile void __iomem *addr)
{
	return (u32)hk_mmio_read(addr, 4, true);
}

static inline void writel_relaxed(u32 value, volatile void __iomem *addr)
{
	hk_mmio_write(value, addr, 4, true);
}

/* The ioread and iowrite forms go through the plain accessors and therefore count as non-relaxed. */
static inline unsigned int ioread32(const void __iomem *addr)
{
	return readl(addr);
}

static inline void iowrite32(u32 value, void __iomem *addr)
{
	writel(value, addr);
}

static inline unsigned int ioread16(const void __iomem *addr)
{
	return readw(addr);
}

static inline void iowrite16(u16 value, void __iomem *addr)
{
	writew(value, addr);
}

static inline unsigned int ioread8(const void __iomem *addr)
{
	return readb(addr);
}

static inline void iowrite8(u8 value, void __iomem *addr)
{
	writeb(value, addr);
}

#endif
