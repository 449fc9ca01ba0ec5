// memlink in the host layer: imports of test dma-bufs whose mapping the
// test chooses, the returned address, every failure undone, imports held
// until the file is closed and released newest first.
#include <fcntl.h>
#include <hk/chardev.h>
#include <hk/dmabuf.h>
#include <hk/hk.h>
#include <hk/task.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/mutex.h>
#include <linux/printk.h>

#include "memlink.h"
}

#include "chardevtest/chardev_test.h"

namespace {

using Log = std::vector<std::string>;

// Loads the module for every test through SetUp and empties the shared dma-buf log, so a test's
// log holds only its own buffer operations.
class MemlinkTest : public hk::KernelTest {
 protected:
  hk::Watchdog watchdog{60};
  void SetUp() override {
    hk::KernelTest::SetUp();
    ASSERT_EQ(hk::load_module("memlink"), 0) << hk::log().dump();
    hk::clear_dmabuf_log();
  }
  void TearDown() override {
    hk::clear_dmabuf_log();
    hk::KernelTest::TearDown();
  }

  static hk::File open_memlink() {
    hk::File f = hk::open_node("memlink", O_RDWR);
    EXPECT_EQ(f.error(), 0);
    return f;
  }
  // The result is the address or a negative errno in one long. With a 64-bit long, 0xFFFFFFFF is a
  // positive address and cannot be mistaken for -1.
  static long attach(hk::File& f, int fd) {
    return f.ioctl(MLK_IOCTL_ATTACH, static_cast<unsigned long>(fd));
  }
  static constexpr hk::DmaSegment page(dma_addr_t addr) { return {addr, 4096}; }
};

TEST_F(MemlinkTest, StartCreatesTheNodeAndStopRemovesEverything) {
  // Made up of the write direction (0x40000000), size 4 (0x00040000), type 'D' (0x4400) and number
  // 0. User programs depend on this value.
  EXPECT_EQ(MLK_IOCTL_ATTACH, 0x40044400u);
  auto node = hk::node("memlink");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->class_name, "memlink");
  EXPECT_FALSE(node->has_parent);
  EXPECT_EQ(node->drvdata, nullptr);
  auto regions = hk::chrdev_regions();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].name, "memlink");
  EXPECT_EQ(regions[0].count, 1u);
  EXPECT_EQ(hk::module_info("memlink", "import_ns"), std::vector<std::string>{"DMA_BUF"});
  EXPECT_EQ(hk::module_info("memlink", "license"), std::vector<std::string>{"GPL"});

  ASSERT_EQ(hk::unload_module("memlink"), 0);
  EXPECT_TRUE(hk::nodes().empty());
  EXPECT_TRUE(hk::chrdev_regions().empty());
  EXPECT_TRUE(hk::cdevs().empty());
  EXPECT_TRUE(hk::classes().empty());
}

TEST_F(MemlinkTest, TheDeviceIsLimitedToThirtyTwoBits) {
  hk::TestDmaBuf buf("a", {page(0x1000)});
  hk::File f = open_memlink();
  ASSERT_EQ(attach(f, buf.fd()), 0x1000);
  ASSERT_EQ(buf.attached().size(), 1u);
  // The exporter sees the device that the module attaches with, which is how the test reaches the
  // masks set at module start.
  const device* dev = buf.attached()[0];
  EXPECT_STREQ(dev_name(dev), "memlink");
  ASSERT_NE(dev->dma_mask, nullptr);
  EXPECT_EQ(*dev->dma_mask, 0xFFFFFFFFull);
  // The module sets the streaming mask only; the coherent one keeps its initial 0.
  EXPECT_EQ(dev->coherent_dma_mask, 0u);
  ASSERT_NE(dev->dma_parms, nullptr);
  EXPECT_EQ(dev->dma_parms->max_segment_size, 0xFFFFFFFFu);
  EXPECT_EQ(dev->dma_parms->min_align_mask, 0u);
  EXPECT_EQ(dev->dma_parms->segment_boundary_mask, 0xFFFFFFFFul);
}

TEST_F(MemlinkTest, StartFailuresAreLoggedAndUndone) {
  cdtest::ExpectStartFailuresLoggedAndUndone("memlink", "memlink");
}

// The address of the first segment comes back; a mapping that cannot be
// described by one 32-bit address is refused and undone.
TEST_F(MemlinkTest, ReturnsTheFirstSegmentsAddressWithinThirtyTwoBits) {
  // The range is checked before the number of segments, so \"above, then below\" gives -ERANGE
  // although it also has two segments. Address 0 is a valid result, not a failure.
  struct Case {
    const char* name;
    std::vector<hk::DmaSegment> segments;
    long result;
  } cases[] = {
      {"zero", {page(0)}, 0},
      {"low", {page(0x12345000)}, 0x12345000},
      {"last page", {page(0xFFFFF000)}, 0xFFFFF000},
      {"top byte", {{0xFFFFFFFF, 1}}, 0xFFFFFFFF},
      {"just above", {page(0x100000000)}, -ERANGE},
      {"far above", {page(0x7F00000000)}, -ERANGE},
      {"two segments", {page(0x1000), page(0x3000)}, -EINVAL},
      {"above, then below", {page(0x100000000), page(0x1000)}, -ERANGE},
  };
  hk::File f = open_memlink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hk::clear_dmabuf_log();
    hk::TestDmaBuf buf(c.name, c.segments);
    EXPECT_EQ(attach(f, buf.fd()), c.result);
    if (c.result >= 0) {
      // One reference belongs to the test's descriptor and one to the import.
      EXPECT_EQ(buf.refs(), 2);
      EXPECT_EQ(buf.mappings(), 1);
      EXPECT_EQ(buf.attachments(), 1);
    } else {
      EXPECT_EQ(buf.refs(), 1);
      EXPECT_EQ(buf.mappings(), 0);
      EXPECT_EQ(buf.attachments(), 0);
      std::string n = c.name;
      // The undo runs in reverse order of the setup, and the reference is put last because
      // detaching still needs the buffer.
      EXPECT_EQ(hk::dmabuf_log(),
                (Log{n + " get", n + " attach memlink", n + " map memlink bidirectional",
                     n + " unmap memlink bidirectional", n + " detach memlink", n + " put"}));
    }
    if (c.result >= 0) {
      // Only closing the file ends an import; reopen for the
      // next case.
      f.close();
      EXPECT_EQ(buf.refs(), 1);
      f = open_memlink();
    }
  }
}

TEST_F(MemlinkTest, OtherCommandsAndOtherDescriptorsAreRefused) {
  hk::TestDmaBuf buf("a", {page(0x1000)});
  hk::File f = open_memlink();
  // The first four differ from the real command in one part each: number, direction, size and
  // type. The command is checked before the descriptor is looked up, so the log stays empty.
  for (unsigned int cmd : {0x40044401u, 0x80044400u, 0x40084400u, 0x40044500u, 0u})
    EXPECT_EQ(f.ioctl(cmd, static_cast<unsigned long>(buf.fd())), -ENOTTY) << std::hex << cmd;
  EXPECT_TRUE(hk::dmabuf_log().empty());

  // An open descriptor that is not a dma-buf gives -EINVAL; once closed, the same number gives
  // -EBADF.
  int plain = hk::open_plain_fd();
  EXPECT_EQ(attach(f, plain), -EINVAL);
  hk::close_plain_fd(plain);
  EXPECT_EQ(attach(f, plain), -EBADF);
  EXPECT_EQ(attach(f, -1), -EBADF);
  EXPECT_TRUE(hk::dmabuf_log().empty());
  EXPECT_EQ(buf.refs(), 1);
}

TEST_F(MemlinkTest, TheDescriptorIsTakenAsThirtyTwoBits) {
  hk::TestDmaBuf buf("a", {page(0x2000)});
  hk::File f = open_memlink();
  // Bit 32 is set above a valid descriptor. The module casts the argument to 32 bits, so the
  // import must succeed as if the bit were absent.
  unsigned long arg = (1ul << 32) | static_cast<unsigned int>(buf.fd());
  EXPECT_EQ(f.ioctl(MLK_IOCTL_ATTACH, arg), 0x2000);
  EXPECT_EQ(buf.refs(), 2);
}

TEST_F(MemlinkTest, ExporterFailuresAreReturnedAndUndone) {
  hk::File f = open_memlink();
  {
    hk::TestDmaBuf buf("a", {page(0x1000)});
    buf.fail_attach(-ENODEV);
    EXPECT_EQ(attach(f, buf.fd()), -ENODEV);
    // A failed attach leaves nothing to detach, so just the reference is put back. When mapping
    // fails, further down, the attachment is undone as well, but there is no unmap.
    EXPECT_EQ(hk::dmabuf_log(), (Log{"a get", "a put"}));
    EXPECT_EQ(buf.refs(), 1);
  }
  hk::clear_dmabuf_log();
  {
    hk::TestDmaBuf buf("b", {page(0x1000)});
    buf.fail_map(-ENOMEM);
    EXPECT_EQ(attach(f, buf.fd()), -ENOMEM);
    EXPECT_EQ(hk::dmabuf_log(), (Log{"b get", "b attach memlink", "b detach memlink", "b put"}));
    EXPECT_EQ(buf.refs(), 1);
    EXPECT_EQ(buf.attachments(), 0);
  }
}

TEST_F(MemlinkTest, EveryAllocationFailureIsUndone) {
  hk::TestDmaBuf buf("a", {page(0x1000)});
  auto faults = hk::for_each_fault(
      [&] {
        hk::File f = hk::open_node("memlink", O_RDWR);
        // This is the run in which the file state could not be allocated: the open itself fails,
        // and there is no file to attach through.
        if (f.error()) return;
        long r = attach(f, buf.fd());
        // A run without an injected fault has to succeed. Its import goes when f is closed at the
        // end of the lambda, which is why the count is back at 1 after the loop.
        if (hk::faults().injected().empty()) {
          EXPECT_EQ(r, 0x1000);
        } else {
          EXPECT_EQ(r, -ENOMEM);
          EXPECT_EQ(buf.refs(), 1);
          EXPECT_EQ(buf.attachments(), 0);
        }
      },
      {"alloc"});
  // The file state, the import record and the attachment.
  EXPECT_EQ(faults.size(), 3u);
  EXPECT_EQ(buf.refs(), 1);
}

TEST_F(MemlinkTest, ImportsLastUntilTheFileIsClosedAndGoNewestFirst) {
  hk::TestDmaBuf a("a", {page(0x1000)}), b("b", {page(0x2000)}), c("c", {page(0x3000)});
  hk::File f = open_memlink();
  EXPECT_EQ(attach(f, a.fd()), 0x1000);
  EXPECT_EQ(attach(f, b.fd()), 0x2000);
  EXPECT_EQ(attach(f, c.fd()), 0x3000);
  // The same buffer again: a second record and attachment.
  EXPECT_EQ(attach(f, a.fd()), 0x1000);
  EXPECT_EQ(a.attachments(), 2);
  // The descriptor's reference plus one for each of the two imports.
  EXPECT_EQ(a.refs(), 3);

  // The program's descriptors go; the imports keep the buffers.
  a.close_fd();
  b.close_fd();
  c.close_fd();
  EXPECT_FALSE(a.released());
  EXPECT_FALSE(b.released());
  EXPECT_FALSE(c.released());
  EXPECT_EQ(a.mappings(), 2);

  hk::clear_dmabuf_log();
  EXPECT_EQ(f.close(), 0);
  Log expected;
  // The reverse of the attach order a, b, c, a, because new imports go to the head of the list.
  for (std::string n : {"a", "c", "b", "a"}) {
    expected.push_back(n + " unmap memlink bidirectional");
    expected.push_back(n + " detach memlink");
    expected.push_back(n + " put");
    // The first of a's two imports to go leaves the other's reference.
    if (expected.size() > 3) expected.push_back(n + " release");
  }
  EXPECT_EQ(hk::dmabuf_log(), expected);
  EXPECT_TRUE(a.released());
  EXPECT_TRUE(b.released());
  EXPECT_TRUE(c.released());
}

TEST_F(MemlinkTest, FilesKeepTheirOwnImports) {
  hk::TestDmaBuf buf("a", {page(0x1000)});
  hk::File f1 = open_memlink(), f2 = open_memlink();
  EXPECT_EQ(attach(f1, buf.fd()), 0x1000);
  EXPECT_EQ(attach(f2, buf.fd()), 0x1000);
  // The descriptor and one import per file; closing f1 must leave the import of f2 attached.
  EXPECT_EQ(buf.refs(), 3);
  f1.close();
  EXPECT_EQ(buf.refs(), 2);
  EXPECT_EQ(buf.attachments(), 1);
  f2.close();
  EXPECT_EQ(buf.refs(), 1);
}

TEST_F(MemlinkTest, ParallelRequestsOnOneFileAllLand) {
  constexpr int kThreads = 6, kEach = 20;
  std::vector<std::unique_ptr<hk::TestDmaBuf>> bufs;
  // Each buffer has its own address, from 0x10000000 to 0x10077000 for the 120 of them, so a
  // result that belongs to another request is noticed.
  for (int i = 0; i < kThreads * kEach; i++)
    bufs.push_back(std::make_unique<hk::TestDmaBuf>(
        "b" + std::to_string(i), std::vector<hk::DmaSegment>{page(0x10000000u + i * 0x1000u)}));
  hk::File f = open_memlink();
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are compared after the joins.
  std::vector<int> wrong(kThreads);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; i++)
        if (attach(f, bufs[i]->fd()) != static_cast<long>(0x10000000u + i * 0x1000u)) wrong[t]++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  for (auto& b : bufs) EXPECT_EQ(b->refs(), 2);
  f.close();
  // An import lost from the list by a racing insertion would not be released here, and its buffer
  // would stay at 2.
  for (auto& b : bufs) EXPECT_EQ(b->refs(), 1);
}

// The file's mutex comes first in its state; holding it makes a request
// wait at the list insertion, where a signal ends it.
TEST_F(MemlinkTest, AnInterruptedRequestIsUndone) {
  hk::TestDmaBuf buf("a", {page(0x1000)});
  hk::File f = open_memlink();
  auto* lock = static_cast<struct mutex*>(f.private_data());
  ASSERT_NE(lock, nullptr);
  EXPECT_STREQ(lock->name, "&data->lock");
  mutex_lock(lock);
  long result = 0;
  // Hands the requester's task to the main thread, which needs it to send the signal.
  std::promise<hk::Task> task;
  std::thread requester([&] {
    task.set_value(hk::this_task());
    result = attach(f, buf.fd());
  });
  hk::Task t = task.get_future().get();
  // Waits until the request sleeps on the mutex. By then the buffer is mapped, so the signal tests
  // the undo of a complete mapping.
  ASSERT_TRUE(hk::wait_for_sleepers(1));
  EXPECT_EQ(buf.mappings(), 1);
  t.interrupt();
  // The join comes before the unlock: releasing the mutex first could let the request take it and
  // succeed. It also makes result safe to read.
  requester.join();
  mutex_unlock(lock);
  EXPECT_EQ(result, -EINTR);
  EXPECT_EQ(buf.refs(), 1);
  EXPECT_EQ(buf.attachments(), 0);
  EXPECT_EQ(buf.mappings(), 0);
  // The file still works.
  EXPECT_EQ(attach(f, buf.fd()), 0x1000);
}

}  // namespace
