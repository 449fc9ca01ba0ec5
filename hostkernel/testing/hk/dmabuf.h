// dma-bufs from the test's side: a test exporter whose mapping has the
// segments (DMA addresses and lengths) the test chooses, descriptors that
// name it for dma_buf_get, and a log of what importers did with it.
#pragma once

#include <linux/types.h>

#include <memory>
#include <string>
#include <vector>

struct device;

namespace hk {

struct DmaSegment {
  dma_addr_t addr;
  unsigned int len;
};

class TestDmaBuf {
 public:
  // A buffer named `name` (in the log) whose every mapping has these
  // segments. It starts with one descriptor, fd(), holding one reference.
  TestDmaBuf(std::string name, std::vector<DmaSegment> segments);
  ~TestDmaBuf();
  TestDmaBuf(const TestDmaBuf&) = delete;
  TestDmaBuf& operator=(const TestDmaBuf&) = delete;

  int fd() const;
  // Closes the descriptor, dropping its reference (once).
  void close_fd();

  // The exporter's attach or map fails with err (0: succeeds again).
  void fail_attach(int err);
  void fail_map(int err);

  // References held (the descriptor's and importers'), attachments and
  // mappings in place, and whether the exporter's release has run.
  long refs() const;
  int attachments() const;
  int mappings() const;
  bool released() const;
  // Devices attached right now, in attachment order.
  std::vector<const device*> attached() const;

  struct State;

 private:
  State* state_;
};

// What importers did with test buffers, in order: "NAME get", "NAME attach
// DEV", "NAME map DEV DIR" (DIR: bidirectional, to_device, from_device),
// "NAME unmap DEV DIR", "NAME detach DEV", "NAME put", "NAME release".
std::vector<std::string> dmabuf_log();
void clear_dmabuf_log();

// A descriptor of an ordinary file (not a dma-buf), and its close.
int open_plain_fd();
void close_plain_fd(int fd);

}  // namespace hk
