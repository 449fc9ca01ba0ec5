// Device-tree properties: reads of values, strings and arrays, compatible
// matching, addresses and phandle lists.
#include <cstring>

#include "of.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_address.h>
}

namespace hk {

namespace {

// Finds a property and checks its byte length before handing back its raw value; read_array and
// of_property_read_u32_index both go through it. A max of 0 means no upper limit, and len may be
// null. On failure the result is nullptr and *err tells which check failed: -EINVAL for no
// property, -ENODATA for no value, -EOVERFLOW for a length out of range.
const void* value_of_size(const device_node* np, const char* name, size_t min, size_t max,
                          size_t* len, int* err) {
  property* p = of_find_property(np, name, nullptr);
  if (!p) {
    *err = -EINVAL;
    return nullptr;
  }
  if (!p->value) {
    *err = -ENODATA;
    return nullptr;
  }
  if ((size_t)p->length < min || (max && (size_t)p->length > max)) {
    *err = -EOVERFLOW;
    return nullptr;
  }
  if (len)
    *len = p->length;
  *err = 0;
  return p->value;
}

// Reads big-endian elements of BYTES bytes each into out and returns how many were stored, or a
// negative errno. With sz_max 0 it takes exactly sz_min elements and tolerates a longer property;
// otherwise it takes as many as the property holds, between sz_min and sz_max.
template <class T, int BYTES>
int read_array(const device_node* np, const char* name, T* out, size_t sz_min, size_t sz_max) {
  size_t sz;
  int err;
  auto* v = static_cast<const unsigned char*>(
      value_of_size(np, name, sz_min * BYTES, sz_max * BYTES, &sz, &err));
  if (!v)
    return err;
  // With BYTES 4, sz_min 1 and sz_max 4, a 10-byte property gives 10 / 4 = 2 elements; the two odd
  // bytes are ignored.
  sz = sz_max ? sz / BYTES : sz_min;
  for (size_t i = 0; i < sz; i++) {
    uint64_t x = 0;
    // Building the value bytewise makes the result independent of host byte order and alignment:
    // 00 00 01 00 becomes 256.
    for (int b = 0; b < BYTES; b++)
      x = (x << 8) | v[i * BYTES + b];
    out[i] = static_cast<T>(x);
  }
  return (int)sz;
}

}  // namespace

}  // namespace hk

extern "C" {

// The first property with a matching name wins. *lenp is written only on a match, so callers must
// not read it after nullptr.
struct property* of_find_property(const struct device_node* np, const char* name, int* lenp) {
  if (!np)
    return nullptr;
  for (struct property* p = np->properties; p; p = p->next) {
    if (!of_prop_cmp(p->name, name)) {
      if (lenp)
        *lenp = p->length;
      return p;
    }
  }
  return nullptr;
}

// A nullptr result covers both a missing property and one without a value; in the second case
// *lenp has still been set.
const void* of_get_property(const struct device_node* node, const char* name, int* lenp) {
  struct property* p = of_find_property(node, name, lenp);
  return p ? p->value : nullptr;
}

int of_property_read_variable_u8_array(const struct device_node* np, const char* propname,
                                       u8* out_values, size_t sz_min, size_t sz_max) {
  return hk::read_array<u8, 1>(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u16_array(const struct device_node* np, const char* propname,
                                        u16* out_values, size_t sz_min, size_t sz_max) {
  return hk::read_array<u16, 2>(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u32_array(const struct device_node* np, const char* propname,
                                        u32* out_values, size_t sz_min, size_t sz_max) {
  return hk::read_array<u32, 4>(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u64_array(const struct device_node* np, const char* propname,
                                        u64* out_values, size_t sz_min, size_t sz_max) {
  return hk::read_array<u64, 8>(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_u64(const struct device_node* np, const char* propname, u64* out_value) {
  int rc = hk::read_array<u64, 8>(np, propname, out_value, 1, 0);
  // read_array returns 1 on success, while callers here expect 0.
  return rc < 0 ? rc : 0;
}

int of_property_read_u32_index(const struct device_node* np, const char* propname, u32 index,
                               u32* out_value) {
  int err;
  // Index 2 needs at least 12 bytes and reads bytes 8 to 11; a shorter property gives -EOVERFLOW.
  auto* v = static_cast<const unsigned char*>(
      hk::value_of_size(np, propname, (index + 1) * 4, 0, nullptr, &err));
  if (!v)
    return err;
  const unsigned char* c = v + index * 4;
  *out_value = (u32)c[0] << 24 | (u32)c[1] << 16 | (u32)c[2] << 8 | c[3];
  return 0;
}

int of_property_count_elems_of_size(const struct device_node* np, const char* propname,
                                    int elem_size) {
  struct property* p = of_find_property(np, propname, nullptr);
  if (!p)
    return -EINVAL;
  if (!p->value)
    return -ENODATA;
  if (p->length % elem_size != 0) {
    pr_err("size of %s in node %pOF is not a multiple of %d\n", propname, np, elem_size);
    return -EINVAL;
  }
  return p->length / elem_size;
}

// Hands out a pointer into the property's own value, not a copy, so it lasts only as long as that
// value.
int of_property_read_string(const struct device_node* np, const char* propname,
                            const char** out_string) {
  struct property* p = of_find_property(np, propname, nullptr);
  if (!p)
    return -EINVAL;
  if (!p->value)
    return -ENODATA;
  // strnlen returns the full length when it meets no terminator, so an unterminated or zero-length
  // value is rejected here.
  if (strnlen(static_cast<const char*>(p->value), p->length) >= (size_t)p->length)
    return -EILSEQ;
  *out_string = static_cast<const char*>(p->value);
  return 0;
}

int of_property_match_string(const struct device_node* np, const char* propname,
                             const char* string) {
  struct property* prop = of_find_property(np, propname, nullptr);
  if (!prop)
    return -EINVAL;
  if (!prop->value)
    return -ENODATA;
  const char* p = static_cast<const char*>(prop->value);
  const char* end = p + prop->length;
  for (int i = 0; p < end; i++) {
    // Strings lie back to back, and l counts the terminator. In "tx", "rx" (6 bytes) the second
    // starts at offset 3 and matches as index 1.
    size_t l = strnlen(p, end - p) + 1;
    // Without a terminator l is one more than the bytes left. This must come before strcmp, which
    // would otherwise read past the value.
    if (p + l > end)
      return -EILSEQ;
    if (!strcmp(string, p))
      return i;
    p += l;
  }
  return -ENODATA;
}

// Stores up to sz strings after the first skip ones, or just counts when out_strs is null. With
// three strings, skip 1 and sz 1, the loop ends at i = 2, one pointer is stored and 1 is returned.
int of_property_read_string_helper(const struct device_node* np, const char* propname,
                                   const char** out_strs, size_t sz, int skip) {
  struct property* prop = of_find_property(np, propname, nullptr);
  if (!prop)
    return -EINVAL;
  if (!prop->value)
    return -ENODATA;
  const char* p = static_cast<const char*>(prop->value);
  const char* end = p + prop->length;
  int i;
  for (i = 0; p < end && (!out_strs || (size_t)i < skip + sz); i++) {
    size_t l = strnlen(p, end - p) + 1;
    if (p + l > end)
      return -EILSEQ;
    if (out_strs && i >= skip)
      *out_strs++ = p;
    p += l;
  }
  i -= skip;
  // Zero or less means the list had no string beyond the skipped ones.
  return i <= 0 ? -ENODATA : i;
}

int of_device_is_compatible(const struct device_node* device, const char* compat) {
  return device ? hk::of::score(device, compat, nullptr, nullptr) : 0;
}

bool of_device_is_available(const struct device_node* device) {
  if (!device)
    return false;
  const char* status;
  // A node without a status counts as available, but one whose status is present and unreadable
  // does not.
  if (of_property_read_string(device, "status", &status))
    return of_find_property(device, "status", nullptr) == nullptr;
  return !strcmp(status, "okay") || !strcmp(status, "ok");
}

const struct of_device_id* of_match_node(const struct of_device_id* matches,
                                         const struct device_node* node) {
  if (!matches || !node)
    return nullptr;
  const struct of_device_id* best = nullptr;
  int best_score = 0;
  // The table must end with an entry whose name, type and compatible are all empty, as nothing
  // else stops the loop.
  for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
    int s = hk::of::score(node, matches->compatible, matches->type, matches->name);
    // The strict comparison lets the earlier entry win a tie and keeps a score of 0 from ever
    // being chosen.
    if (s > best_score) {
      best = matches;
      best_score = s;
    }
  }
  return best;
}

// The cell count `name` that applies to np: the nearest ancestor's (np's
// own when it is the root), 1 when none says.
static int n_cells(struct device_node* np, const char* name) {
  u32 cells;
  // The step to the parent comes before the read because a node's own cell counts describe its
  // children's reg, not its own.
  do {
    if (np->parent)
      np = np->parent;
    if (!of_property_read_u32(np, name, &cells))
      return (int)cells;
  } while (np->parent);
  return 1;
}

int of_n_addr_cells(struct device_node* np) { return n_cells(np, "#address-cells"); }

int of_n_size_cells(struct device_node* np) { return n_cells(np, "#size-cells"); }

// Each reg entry is na address cells followed by ns size cells. With one of each an entry is 8
// bytes, so index 1 starts at byte 8 and needs a reg of 16. The address is used as written in reg,
// without consulting ranges.
int of_address_to_resource(struct device_node* dev, int index, struct resource* r) {
  int na = of_n_addr_cells(dev), ns = of_n_size_cells(dev);
  struct property* reg = of_find_property(dev, "reg", nullptr);
  int entry = (na + ns) * 4;
  // make_device calls with rising indexes until this fails. An entry size of 0 would fit any index
  // and keep that loop running forever.
  if (!reg || entry == 0 || (index + 1) * entry > reg->length)
    return -EINVAL;
  auto* v = static_cast<const unsigned char*>(reg->value) + index * entry;
  uint64_t addr = 0, size = 0;
  for (int i = 0; i < na * 4; i++)
    addr = (addr << 8) | v[i];
  for (int i = 0; i < ns * 4; i++)
    size = (size << 8) | v[na * 4 + i];
  memset(r, 0, sizeof(*r));
  r->start = addr;
  // The end is inclusive: address 0x1000 with size 0x100 ends at 0x10ff.
  r->end = addr + size - 1;
  r->flags = IORESOURCE_MEM;
  const char* name = nullptr;
  if (of_property_read_string_index(dev, "reg-names", index, &name))
    name = dev->full_name;
  // The name points into the tree's data, so the resource must not be used after the tree is gone.
  r->name = name;
  return 0;
}

// The node comes back with a reference taken, which the caller must drop with of_node_put. Lookup
// stays within the tree that holds np.
struct device_node* of_parse_phandle(const struct device_node* np, const char* phandle_name,
                                     int index) {
  u32 ph;
  if (index < 0 || of_property_read_u32_index(np, phandle_name, (u32)index, &ph))
    return nullptr;
  return of_node_get(hk::of::find_phandle(hk::of::tree_of(np), ph));
}

int of_parse_phandle_with_args(const struct device_node* np, const char* list_name,
                               const char* cells_name, int index,
                               struct of_phandle_args* out_args) {
  int len;
  const unsigned char* v = static_cast<const unsigned char*>(of_get_property(np, list_name, &len));
  if (!v)
    return -ENOENT;
  auto cell = [&](int i) {
    return (u32)v[i * 4] << 24 | (u32)v[i * 4 + 1] << 16 | (u32)v[i * 4 + 2] << 8 | v[i * 4 + 3];
  };
  int ncells = len / 4;
  // Entries vary in length, so reaching one means resolving all before it. If a takes 1 argument
  // and b takes 2, the list a 5 b 1 2 has entry 0 in cells 0 to 1 and entry 1 in cells 2 to 4. A
  // bad earlier entry therefore fails the call too.
  for (int i = 0, cur = 0; i < ncells; cur++) {
    u32 ph = cell(i++);
    u32 count = 0;
    device_node* target = nullptr;
    // A zero phandle is an empty entry: it takes one cell and uses up an index, but has no
    // arguments.
    if (ph) {
      target = hk::of::find_phandle(hk::of::tree_of(np), ph);
      // With a null cells_name count stays 0, so the list is read as plain phandles.
      if (!target || (cells_name && of_property_read_u32(target, cells_name, &count)))
        return -EINVAL;
      if (i + (int)count > ncells)
        return -EINVAL;
    }
    if (cur == index) {
      if (!ph)
        return -ENOENT;
      if (out_args) {
        // On success the caller owns this reference; with a null out_args none is taken.
        out_args->np = of_node_get(target);
        out_args->args_count = (int)count;
        for (u32 k = 0; k < count && k < MAX_PHANDLE_ARGS; k++)
          out_args->args[k] = cell(i + (int)k);
      }
      return 0;
    }
    i += (int)count;
  }
  return -ENOENT;
}

int of_count_phandle_with_args(const struct device_node* np, const char* list_name,
                               const char* cells_name) {
  // Tested first because the loop below turns -ENOENT into a count, which would make a missing
  // list look like an empty one.
  if (!of_find_property(np, list_name, nullptr))
    return -ENOENT;
  int n = 0;
  struct of_phandle_args a;
  while (true) {
    int rc = of_parse_phandle_with_args(np, list_name, cells_name, n, &a);
    if (rc == -ENOENT)
      return n;
    if (rc)
      return rc;
    // Each successful parse took a reference on its target; keeping it would leave the node
    // counted as held.
    of_node_put(a.np);
    n++;
  }
}

}  // extern "C"
