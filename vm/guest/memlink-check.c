/*
 * Exercises /dev/memlink in the real kernel with dma-bufs that /dev/udmabuf
 * makes from sealed memfd pages. Runs as root: /proc/self/pagemap shows
 * the pages' frame numbers only to root.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/udmabuf.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "check.h"
#include "memlink.h"

/* Imports dma-bufs through the memlink device and compares the returned address with the page's
   frame number from pagemap. Attachments are counted in the kernel's debug listing, which shows
   whether refused requests leave anything behind and how long imports last. One single-page buffer
   is imported twice and stays attached until the device is closed, so later counts expect 2 rather
   than 0. A four-page buffer over scattered pages then tests the refusal of several segments. */
#define BUFINFO "/sys/kernel/debug/dma_buf/bufinfo"

static long page_size;

/* The ioctl's full return value: the address is not an int. */
static long attach(int mlk, unsigned long cmd, int fd)
{
	/* The C library's ioctl() returns an int, which would cut an address such as 0x140000000 down
	   to 0x40000000. */
	long r = syscall(SYS_ioctl, mlk, cmd, (unsigned long)fd);

	return r < 0 ? -errno : r;
}

struct buf {
	int memfd, dmabuf;
	unsigned char *map;
	size_t size;
};

/* Physical address of a mapped, touched page; 0 when unknown. */
static uint64_t phys_of(const void *addr)
{
	uint64_t entry = 0;
	int fd = open("/proc/self/pagemap", O_RDONLY);
	/* Pagemap has one 8-byte entry per virtual page: with 4096-byte pages, address 0x5000 is page
	   5, at offset 40. */
	off_t off = (off_t)((uintptr_t)addr / page_size) * 8;

	if (fd < 0)
		return 0;
	if (pread(fd, &entry, 8, off) != 8)
		entry = 0;
	close(fd);
	/* Bit 63 says the page is present and the low 55 bits are its frame number. Frame 0x12345 with
	   4096-byte pages gives 0x12345000. */
	if (!(entry >> 63))
		return 0;
	return (entry & ((1ULL << 55) - 1)) * page_size;
}

/* Touch the pages in the order given (page indices). */
static int make_buf(struct buf *b, int pages, const int *order)
{
	struct udmabuf_create create;
	int udev, i;

	b->size = pages * page_size;
	b->memfd = memfd_create("memlink-check", MFD_ALLOW_SEALING);
	if (b->memfd < 0 || ftruncate(b->memfd, b->size))
		return -1;
	b->map = mmap(NULL, b->size, PROT_READ | PROT_WRITE, MAP_SHARED,
		      b->memfd, 0);
	if (b->map == MAP_FAILED)
		return -1;
	/* The first write to a page allocates it, so order decides which index gets its memory first.
	   With { 3, 0, 2, 1 }, page 3 is allocated first and page 1 last. */
	for (i = 0; i < pages; i++)
		b->map[order[i] * page_size] = (unsigned char)(0xA0 + i);
	/* udmabuf accepts only a memfd that is sealed against shrinking. */
	if (fcntl(b->memfd, F_ADD_SEALS, F_SEAL_SHRINK))
		return -1;

	udev = open("/dev/udmabuf", O_RDWR);
	if (udev < 0)
		return -1;
	memset(&create, 0, sizeof(create));
	create.memfd = b->memfd;
	create.flags = UDMABUF_FLAGS_CLOEXEC;
	create.offset = 0;
	create.size = b->size;
	b->dmabuf = ioctl(udev, UDMABUF_CREATE, &create);
	close(udev);
	return b->dmabuf < 0 ? -1 : 0;
}

static void free_buf(struct buf *b)
{
	/* A negative descriptor means the caller has already closed the dma-buf. */
	if (b->dmabuf >= 0)
		close(b->dmabuf);
	munmap(b->map, b->size);
	close(b->memfd);
}

/* Lines of the dma-buf debug listing that name the memlink device. */
static int memlink_attachments(void)
{
	static char text[65536];
	int fd = open(BUFINFO, O_RDONLY), count = 0;
	ssize_t n, total = 0;
	char *line, *save;

	/* The -1 matches no expected count, so an unreadable listing fails the checks instead of
	   passing as zero. */
	if (fd < 0)
		return -1;
	while ((n = read(fd, text + total, sizeof(text) - 1 - total)) > 0)
		total += n;
	close(fd);
	text[total] = '\0';
	for (line = strtok_r(text, "\n", &save); line;
	     line = strtok_r(NULL, "\n", &save)) {
		while (*line == '\t' || *line == ' ')
			line++;
		if (!strcmp(line, "memlink"))
			count++;
	}
	return count;
}

static int contiguous(const struct buf *b, int pages)
{
	int i;

	/* Each page must lie at the first page's address plus its offset: if page 0 is at 0x10000,
	   page 2 must be at 0x12000. */
	for (i = 1; i < pages; i++)
		if (phys_of(b->map + i * page_size) !=
		    phys_of(b->map) + i * page_size)
			return 0;
	return 1;
}

int main(void)
{
	static const int one[] = { 0 };
	static const int scrambled[] = { 3, 0, 2, 1 };
	struct buf b, many;
	uint64_t phys;
	long addr, again;
	int mlk, plain, tries, found = 0;

	setvbuf(stdout, NULL, _IOLBF, 0);
	page_size = sysconf(_SC_PAGESIZE);

	mlk = open("/dev/memlink", O_RDWR);
	CHECK(mlk >= 0, "/dev/memlink opens");
	if (mlk < 0)
		return checks_summary("memlink-check");

	CHECK(attach(mlk, 0x40044401, 0) == -ENOTTY,
	      "another command fails with ENOTTY");

	plain = open("/init", O_RDONLY);
	CHECK(attach(mlk, MLK_IOCTL_ATTACH, plain) == -EINVAL,
	      "an ordinary file is refused with the lookup's EINVAL");
	close(plain);
	CHECK(attach(mlk, MLK_IOCTL_ATTACH, 999) == -EBADF,
	      "a closed descriptor is refused with EBADF");
	CHECK(memlink_attachments() == 0,
	      "the refused requests left no attachment behind");

	if (make_buf(&b, 1, one)) {
		CHECK(0, "a one-page udmabuf from a sealed memfd: %s",
		      strerror(errno));
		return checks_summary("memlink-check");
	}
	phys = phys_of(b.map);
	addr = attach(mlk, MLK_IOCTL_ATTACH, b.dmabuf);
	CHECK(phys != 0 && addr == (long)phys,
	      "the import returns the page's physical address (%#lx, page at %#llx)",
	      addr, (unsigned long long)phys);
	again = attach(mlk, MLK_IOCTL_ATTACH, b.dmabuf);
	CHECK(again == addr, "a second import of the same buffer works (%#lx)",
	      again);
	CHECK(memlink_attachments() == 2, "the buffer has two attachments");

	close(b.dmabuf);
	/* Keeps free_buf() from closing the same descriptor number again. */
	b.dmabuf = -1;
	free_buf(&b);
	CHECK(memlink_attachments() == 2,
	      "closing the dma-buf and the memfd keeps both imports");

	/*
	 * Pages touched out of order rarely sit next to each other; a buffer
	 * over several separate pages maps to several segments.
	 */
	for (tries = 0; tries < 8; tries++) {
		if (make_buf(&many, 4, scrambled)) {
			CHECK(0, "a four-page udmabuf: %s", strerror(errno));
			break;
		}
		/* Adjacent pages could map as a single segment, which would not exercise the refusal, so
		   such a buffer is freed and another is tried. */
		if (!contiguous(&many, 4)) {
			found = 1;
			break;
		}
		free_buf(&many);
	}
	if (found) {
		CHECK(attach(mlk, MLK_IOCTL_ATTACH, many.dmabuf) == -EINVAL,
		      "a buffer in several segments is refused with EINVAL");
		/* The two that remain belong to the first buffer's imports. */
		CHECK(memlink_attachments() == 2,
		      "the refused buffer's mapping was undone");
		free_buf(&many);
	} else if (tries == 8) {
		/* Reaching 8 means every try gave adjacent pages. A failed make_buf() leaves the loop
		   earlier and has already been reported. */
		CHECK(0, "no four-page buffer over separate pages in 8 tries");
	}

	close(mlk);
	CHECK(memlink_attachments() == 0,
	      "closing /dev/memlink releases every import");

	return checks_summary("memlink-check");
}
