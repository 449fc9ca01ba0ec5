// The test exporter of dma-bufs: buffers whose mapping has the segments the
// test chose, and a log of what importers did with them.
#include <hk/dmabuf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/dma-buf.h"
#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/err.h>
}

namespace hk {

// Lives on the heap apart from its TestDmaBuf, because importers may hold buf, which is embedded
// here, after the test object has gone. buf.priv points back to this state.
struct TestDmaBuf::State {
  std::string name;
  std::vector<DmaSegment> segments;
  dma_buf buf{};
  int fd = -1;
  int attach_err = 0;
  int map_err = 0;
  std::vector<dma_buf_attachment*> attached;
  int mappings = 0;
  bool released = false;
  // Set by the destructor when references remain; it hands the job of deleting the state to
  // exp_release.
  bool owner_gone = false;
};

namespace {

using dmabuf::lock;

std::vector<std::string>& events() {
  static std::vector<std::string> v;
  return v;
}

// The static object's constructor registers the hook at program start, so every hk::reset() begins
// with an empty log.
struct Registrar {
  Registrar() {
    on_reset([] {
      std::lock_guard lk(lock());
      events().clear();
    });
  }
} registrar;

TestDmaBuf::State* state_of(const dma_buf* buf) {
  return static_cast<TestDmaBuf::State*>(buf->priv);
}

const char* dir_name(enum dma_data_direction dir) {
  switch (dir) {
    case DMA_BIDIRECTIONAL:
      return "bidirectional";
    case DMA_TO_DEVICE:
      return "to_device";
    case DMA_FROM_DEVICE:
      return "from_device";
    default:
      return "none";
  }
}

std::string dev_label(const device* dev) {
  const char* n = dev ? dev_name(dev) : nullptr;
  return n ? n : "(unnamed)";
}

// Takes no lock itself, unlike the public readers of the log such as dmabuf_log.
void note(const TestDmaBuf::State* s, const std::string& what) {
  events().push_back(s->name + " " + what);
}

// An error set by fail_attach is returned before anything is recorded, so a refused attach leaves
// no attachment and no log line.
int exp_attach(dma_buf* buf, dma_buf_attachment* attach) {
  auto* s = state_of(buf);
  if (s->attach_err) return s->attach_err;
  s->attached.push_back(attach);
  note(s, "attach " + dev_label(attach->dev));
  return 0;
}

void exp_detach(dma_buf* buf, dma_buf_attachment* attach) {
  auto* s = state_of(buf);
  std::erase(s->attached, attach);
  note(s, "detach " + dev_label(attach->dev));
}

// Builds one entry per segment, with lengths and DMA addresses but no pages. Segments of 4096 and
// 8192 bytes give nents 2. The error from fail_map travels inside the pointer, so it must be a
// negative errno for IS_ERR to see it.
sg_table* exp_map(dma_buf_attachment* attach, enum dma_data_direction dir) {
  auto* s = state_of(attach->dmabuf);
  if (s->map_err) return static_cast<sg_table*>(ERR_PTR(s->map_err));
  auto* sgt = new sg_table{};
  sgt->sgl = new scatterlist[s->segments.size()]{};
  sgt->nents = sgt->orig_nents = static_cast<unsigned int>(s->segments.size());
  for (size_t i = 0; i < s->segments.size(); i++) {
    sgt->sgl[i].length = s->segments[i].len;
    sgt->sgl[i].dma_address = s->segments[i].addr;
    sgt->sgl[i].dma_length = s->segments[i].len;
  }
  s->mappings++;
  note(s, "map " + dev_label(attach->dev) + " " + dir_name(dir));
  return sgt;
}

// Frees what exp_map allocated, so the importer must hand back that same table with its original
// sgl pointer.
void exp_unmap(dma_buf_attachment* attach, sg_table* sgt, enum dma_data_direction dir) {
  auto* s = state_of(attach->dmabuf);
  delete[] sgt->sgl;
  delete sgt;
  s->mappings--;
  note(s, "unmap " + dev_label(attach->dev) + " " + dir_name(dir));
}

void exp_release(dma_buf* buf) {
  auto* s = state_of(buf);
  s->released = true;
  note(s, "release");
  // The test let go of the buffer before the importer did.
  if (s->owner_gone) delete s;
}

const dma_buf_ops test_ops = {
    .attach = exp_attach,
    .detach = exp_detach,
    .map_dma_buf = exp_map,
    .unmap_dma_buf = exp_unmap,
    .release = exp_release,
};

}  // namespace

// The buffer's size is the sum of its segments: 4096 and 8192 bytes make 12288.
TestDmaBuf::TestDmaBuf(std::string name, std::vector<DmaSegment> segments) : state_(new State) {
  std::lock_guard lk(lock());
  state_->name = std::move(name);
  state_->segments = std::move(segments);
  size_t size = 0;
  for (const auto& seg : state_->segments) size += seg.len;
  state_->buf.size = size;
  state_->buf.ops = &test_ops;
  state_->buf.exp_name = "hk-test";
  state_->buf.priv = state_;
  // This one reference belongs to the descriptor installed below, and close_fd drops it.
  state_->buf.hk_refs = 1;
  state_->fd = dmabuf::install_fd(&state_->buf);
}

TestDmaBuf::~TestDmaBuf() {
  // close_fd takes the lock itself, so it runs before the lock is taken here. It also gives up the
  // descriptor's reference, so what is left in hk_refs belongs to others.
  close_fd();
  std::lock_guard lk(lock());
  if (state_->buf.hk_refs > 0) {
    // Kept alive for the importer that still holds it.
    ADD_FAILURE() << "dma-buf " << state_->name << " still has " << state_->buf.hk_refs
                  << " references at the end of the test";
    state_->owner_gone = true;
    return;
  }
  delete state_;
}

int TestDmaBuf::fd() const {
  return state_->fd;
}

// Setting fd to -1 makes a second call do nothing, so the destructor can follow a test that closed
// the descriptor itself, and the reference is dropped just once.
void TestDmaBuf::close_fd() {
  std::lock_guard lk(lock());
  if (state_->fd < 0) return;
  dmabuf::remove_fd(state_->fd);
  state_->fd = -1;
  dmabuf::drop_ref(&state_->buf);
}

// The error applies to each later attach until it is changed; 0 lets attaches succeed again.
void TestDmaBuf::fail_attach(int err) {
  std::lock_guard lk(lock());
  state_->attach_err = err;
}

void TestDmaBuf::fail_map(int err) {
  std::lock_guard lk(lock());
  state_->map_err = err;
}

long TestDmaBuf::refs() const {
  std::lock_guard lk(lock());
  return state_->buf.hk_refs;
}

int TestDmaBuf::attachments() const {
  std::lock_guard lk(lock());
  return static_cast<int>(state_->attached.size());
}

int TestDmaBuf::mappings() const {
  std::lock_guard lk(lock());
  return state_->mappings;
}

bool TestDmaBuf::released() const {
  std::lock_guard lk(lock());
  return state_->released;
}

std::vector<const device*> TestDmaBuf::attached() const {
  std::lock_guard lk(lock());
  std::vector<const device*> v;
  for (auto* a : state_->attached) v.push_back(a->dev);
  return v;
}

std::vector<std::string> dmabuf_log() {
  std::lock_guard lk(lock());
  return events();
}

void clear_dmabuf_log() {
  std::lock_guard lk(lock());
  events().clear();
}

// Installs a descriptor with no dma-buf behind it, for trying an importer on the wrong kind of
// descriptor.
int open_plain_fd() {
  std::lock_guard lk(lock());
  return dmabuf::install_fd(nullptr);
}

void close_plain_fd(int fd) {
  std::lock_guard lk(lock());
  dmabuf::remove_fd(fd);
}

void note_dmabuf(const dma_buf* buf, const std::string& what) {
  // The ops check guards the cast in state_of: another exporter's priv does not point to a State.
  if (buf->ops == &test_ops) note(state_of(buf), what);
}

}  // namespace hk

