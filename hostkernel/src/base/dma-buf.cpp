// dma-buf import: descriptors, references, attachments and mappings.
#include <map>
#include <mutex>

#include "dma-buf.h"
#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/errno.h>
}

namespace hk::dmabuf {

namespace {

// Models the importer's side of dma-bufs: a descriptor leads dma_buf_get to a buffer and a
// reference, and attach, map, unmap and detach then forward to the exporter's operations until
// dma_buf_put. One non-recursive mutex covers the table, the reference counts and the attachment
// count. It stays held while the exporter's callbacks run, so a callback must not call these
// functions again.
struct Descriptor {
  dma_buf* buf;  // null: an ordinary file
};

std::map<int, Descriptor>& fds() {
  static std::map<int, Descriptor> m;
  return m;
}

// Numbers only go up and are not reused, so a removed descriptor gives -EBADF instead of reaching
// a later buffer.
int next_fd = 100;
size_t live_attachments;  // guarded by lock()

struct Registrar {
  Registrar() {
    register_live_counter("dma-buf attachments", [] {
      std::lock_guard lk(lock());
      return live_attachments;
    });
  }
} registrar;

}  // namespace

std::mutex& lock() {
  static std::mutex m;
  return m;
}

int install_fd(dma_buf* buf) {
  int fd = next_fd++;
  fds()[fd] = Descriptor{buf};
  return fd;
}

// Touches the table only: the buffer's reference count is unchanged, just as install_fd takes no
// reference.
void remove_fd(int fd) { fds().erase(fd); }

void drop_ref(dma_buf* buf) {
  // Logged before the decrement, while the buffer is sure to exist; after the last reference,
  // release may have freed it.
  note_dmabuf(buf, "put");
  if (--buf->hk_refs > 0) return;
  if (buf->ops->release) buf->ops->release(buf);
}

}  // namespace hk::dmabuf

extern "C" {

struct dma_buf* dma_buf_get(int fd) {
  std::lock_guard lk(hk::dmabuf::lock());
  auto it = hk::dmabuf::fds().find(fd);
  if (it == hk::dmabuf::fds().end()) return static_cast<dma_buf*>(ERR_PTR(-EBADF));
  dma_buf* buf = it->second.buf;
  if (!buf) return static_cast<dma_buf*>(ERR_PTR(-EINVAL));
  buf->hk_refs++;
  hk::note_dmabuf(buf, "get");
  return buf;
}

void dma_buf_put(struct dma_buf* dmabuf) {
  if (!dmabuf || IS_ERR(dmabuf)) {
    hk::kernel_fault("dma_buf_put of no buffer");
    return;
  }
  std::lock_guard lk(hk::dmabuf::lock());
  hk::dmabuf::drop_ref(dmabuf);
}

struct dma_buf_attachment* dma_buf_attach(struct dma_buf* dmabuf, struct device* dev) {
  // dma-buf.c dma_buf_dynamic_attach(): kzalloc(GFP_KERNEL), then the
  // buffer's lock mutex: it may sleep.
  hk::check_may_sleep("dma_buf_attach");
  if (int err = hk_fault("alloc")) return static_cast<dma_buf_attachment*>(ERR_PTR(err));
  std::lock_guard lk(hk::dmabuf::lock());
  auto* attach = new dma_buf_attachment{dmabuf, dev, nullptr};
  hk::dmabuf::live_attachments++;
  // The exporter may refuse. The attachment and its count are then undone here, and the exporter's
  // detach is not called.
  if (dmabuf->ops->attach) {
    int err = dmabuf->ops->attach(dmabuf, attach);
    if (err) {
      delete attach;
      hk::dmabuf::live_attachments--;
      return static_cast<dma_buf_attachment*>(ERR_PTR(err));
    }
  }
  return attach;
}

void dma_buf_detach(struct dma_buf* dmabuf, struct dma_buf_attachment* attach) {
  std::lock_guard lk(hk::dmabuf::lock());
  // The exporter sees the attachment before it is deleted, so it can still reach what it stored
  // there.
  if (dmabuf->ops->detach) dmabuf->ops->detach(dmabuf, attach);
  delete attach;
  hk::dmabuf::live_attachments--;
}

struct sg_table* dma_buf_map_attachment(struct dma_buf_attachment* attach,
                                        enum dma_data_direction dir) {
  std::lock_guard lk(hk::dmabuf::lock());
  // The exporter's result is passed on as it is, including an error pointer; no mapping is
  // recorded here.
  return attach->dmabuf->ops->map_dma_buf(attach, dir);
}

void dma_buf_unmap_attachment(struct dma_buf_attachment* attach, struct sg_table* sgt,
                              enum dma_data_direction dir) {
  std::lock_guard lk(hk::dmabuf::lock());
  attach->dmabuf->ops->unmap_dma_buf(attach, sgt, dir);
}

}  // extern "C"
