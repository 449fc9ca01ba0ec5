// The importer's side of dma-bufs (descriptors, references), shared with the
// test exporter (testing/src/dmabuf.cpp).
#pragma once

#include <mutex>
#include <string>

extern "C" {
#include <linux/dma-buf.h>
}

namespace hk::dmabuf {

// Guards the descriptor table and every dma_buf's references.
std::mutex& lock();

// With lock() held: a new descriptor for buf (nullptr: an ordinary file).
int install_fd(dma_buf* buf);
void remove_fd(int fd);
// With lock() held: drops one reference; the last runs the exporter's release.
void drop_ref(dma_buf* buf);

}  // namespace hk::dmabuf

namespace hk {
// With dmabuf::lock() held: an importer's get or put of buf, for the test
// exporter's log (implemented in testing/src).
void note_dmabuf(const dma_buf* buf, const std::string& what);
}  // namespace hk
