// The device tree: blobs unflattened with libfdt, the of_* API, graph
// endpoints, and platform devices made from nodes.
#include <libfdt.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "of.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_device.h>
#include <linux/of_graph.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
}

// Turns a flattened device tree blob into linked device_node and property structures and answers
// the of_* calls from them. unflatten() checks the header, has build() create the nodes and enters
// the tree in trees(), the list that global lookups search. populate() then makes platform devices
// from the nodes, and depopulate() unregisters them in reverse order. Property values stay
// big-endian bytes and are decoded at each read. The hk_refs count of a node frees nothing: it
// starts at 0 and balances gets against puts, so node_refs() and held_refs() can tell what is
// still held.
struct fwnode_operations {
  const char* kind;
};

// build() stores this address in the fwnode of each node, the mark by which the kernel's
// is_of_node() knows a device-tree node.
extern "C" const struct fwnode_operations of_fwnode_ops = {"of"};

namespace hk {

namespace {

// Registered trees, oldest first. The pointers do not own: forget() has to take a tree off the
// list before the tree is destroyed.
std::vector<of::Tree*>& trees() {
  static std::vector<of::Tree*> t;
  return t;
}

// Appends the node at offset, then its properties, then each subtree by recursion, so t.nodes ends
// up in depth-first order with the root in front. Node and property addresses are stored as links
// while more are appended, so these containers must not move their elements. False means libfdt
// could not read a property.
bool build(of::Tree& t, int offset, device_node* parent) {
  const void* fdt = t.blob.data();
  device_node& n = t.nodes.emplace_back();
  memset(&n, 0, sizeof(n));
  int len = 0;
  const char* name = fdt_get_name(fdt, offset, &len);
  std::string full = parent ? std::string(name ? name : "", len) : "/";
  n.full_name = t.keep(full);
  // The name without its unit address: "i2c@1000" gives "i2c", and a name without '@' is kept
  // whole. The root has an empty name and "/" as its full name.
  std::string base = parent ? full.substr(0, full.find('@')) : "";
  n.name = t.keep(base);
  n.fwnode.ops = &of_fwnode_ops;
  n.parent = parent;
  // tail points at the link to fill next, which keeps the properties in blob order without a
  // special case for the first one.
  property** tail = &n.properties;
  int poff;
  fdt_for_each_property_offset(poff, fdt, offset) {
    const char* pname;
    int plen;
    const void* val = fdt_getprop_by_offset(fdt, poff, &pname, &plen);
    if (!val)
      return false;
    property& p = t.props.emplace_back();
    memset(&p, 0, sizeof(p));
    p.name = const_cast<char*>(t.keep(pname));
    p.length = plen;
    auto& v = t.values.emplace_back(static_cast<const char*>(val),
                                    static_cast<const char*>(val) + plen);
    v.push_back('\0');  // never read past length, but a valid pointer for empty values
    p.value = v.data();
    *tail = &p;
    tail = &p.next;
    // Both spellings of the property set the node's handle. The value must be exactly one cell;
    // otherwise phandle stays 0, which find_phandle() treats as none.
    if ((!strcmp(pname, "phandle") || !strcmp(pname, "linux,phandle")) && plen == 4)
      n.phandle = fdt32_to_cpu(*static_cast<const fdt32_t*>(val));
  }
  device_node** ctail = &n.child;
  int child;
  fdt_for_each_subnode(child, fdt, offset) {
    // The recursive call appends the child before the child's own descendants, so the child sits
    // at the index that was the size beforehand.
    size_t before = t.nodes.size();
    if (!build(t, child, &n))
      return false;
    device_node* c = &t.nodes[before];
    *ctail = c;
    ctail = &c->sibling;
  }
  return true;
}

// Finds the owner by comparing addresses with the nodes of the registered trees, so a node of a
// forgotten tree gives null.
of::Tree* tree_of(const device_node* np) {
  for (auto* t : trees())
    for (auto& n : t->nodes)
      if (&n == np)
        return t;
  return nullptr;
}

device_node* find_phandle(const of::Tree* t, phandle ph) {
  // Nodes without a phandle hold 0, so looking for 0 would hit one of them; it is refused instead.
  if (!t || !ph)
    return nullptr;
  for (auto& n : const_cast<of::Tree*>(t)->nodes)
    if (n.phandle == ph)
      return &n;
  return nullptr;
}

// Looks up a property and checks its length in bytes; a max of 0 sets no upper limit. On failure
// the result is null and err tells why: -EINVAL for no property, -ENODATA for no value, -EOVERFLOW
// for a length outside the range, too short included.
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

// Decodes big-endian elements of BYTES bytes each and returns how many were stored, or a negative
// error with out untouched.
template <class T, int BYTES>
int read_array(const device_node* np, const char* name, T* out, size_t sz_min, size_t sz_max) {
  size_t sz;
  int err;
  auto* v = static_cast<const unsigned char*>(
      value_of_size(np, name, sz_min * BYTES, sz_max * BYTES, &sz, &err));
  if (!v)
    return err;
  // With a maximum, all elements present are read; without one, exactly sz_min are, however long
  // the property is. For u32, 12 bytes with limits 1 and 4 give 3 elements, and with limits 1 and
  // 0 they give 1.
  sz = sz_max ? sz / BYTES : sz_min;
  for (size_t i = 0; i < sz; i++) {
    uint64_t x = 0;
    for (int b = 0; b < BYTES; b++)
      x = (x << 8) | v[i * BYTES + b];
    out[i] = static_cast<T>(x);
  }
  return (int)sz;
}

// Rates how well a node fits the criteria; null or empty ones are skipped, and one that fails
// makes the whole score 0.
int score(const device_node* np, const char* compat, const char* type, const char* name) {
  int s = 0;
  if (compat && compat[0]) {
    property* p = of_find_property(np, "compatible", nullptr);
    if (!p)
      return 0;
    const char* c = static_cast<const char*>(p->value);
    const char* end = c + p->length;
    int index = 0;
    bool found = false;
    for (; c < end; c += strlen(c) + 1, index++) {
      if (!strcasecmp(c, compat)) {
        // Earlier, more specific strings score higher: index 0 gives 1073741823 and index 1 gives
        // 1073741819. The step of 4 exceeds the 3 points that type and name can add together, so
        // these cannot outweigh an earlier compatible string.
        s = INT_MAX / 2 - (index << 2);
        found = true;
        break;
      }
    }
    if (!found)
      return 0;
  }
  if (type && type[0]) {
    const char* t = nullptr;
    if (of_property_read_string(np, "device_type", &t) || strcasecmp(type, t))
      return 0;
    s += 2;
  }
  if (name && name[0]) {
    if (!of_node_name_eq(np, name))
      return 0;
    s++;
  }
  return s;
}

std::string make_bus_id(device_node* np) {
  // As the kernel names devices made from the tree: the unit address and
  // node name when the node has a register range, else node names up to
  // the first ancestor that has one.
  std::string name;
  // For "led" without reg below "i2c@1000" with reg 0x1000 and one address cell, the first round
  // sets name to "led" and the second returns "1000.i2c:led". The root is not visited, so a path
  // without any reg gives just the joined names.
  for (device_node* n = np; n->parent; n = n->parent) {
    int na = of_n_addr_cells(n);
    const property* reg = of_find_property(n, "reg", nullptr);
    if (reg && reg->length >= na * 4) {
      uint64_t addr = 0;
      auto* v = static_cast<const unsigned char*>(reg->value);
      for (int i = 0; i < na * 4; i++)
        addr = (addr << 8) | v[i];
      char buf[32];
      snprintf(buf, sizeof(buf), "%llx.", (unsigned long long)addr);
      return buf + std::string(n->name) + (name.empty() ? "" : ":" + name);
    }
    name = name.empty() ? std::string(n->full_name) : std::string(n->full_name) + ":" + name;
  }
  return name;
}

// pdev has to stay the first member: of_device_release() casts its address back to OfDevice. res
// is the storage behind pdev.resource and lives as long as the device.
struct OfDevice {
  struct platform_device pdev;
  std::vector<struct resource> res;
};

// Runs when the last device reference goes, and gives back the node reference that make_device()
// took.
void of_device_release(struct device* dev) {
  auto* od = reinterpret_cast<OfDevice*>(to_platform_device(dev));
  of_node_put(dev->of_node);
  delete od;
}

platform_device* make_device(of::Tree& t, device_node* np) {
  auto* od = new OfDevice{};
  struct platform_device* pdev = &od->pdev;
  pdev->name = "";
  pdev->id = -1;
  // The device must be initialized before its other fields are filled in, as device_initialize()
  // sets up the reference count and the lists that later calls use.
  device_initialize(&pdev->dev);
  pdev->dev.release = of_device_release;
  pdev->dev.of_node = of_node_get(np);
  pdev->dev.fwnode = &np->fwnode;
  pdev->platform_dma_mask = 0xffffffffull;
  pdev->dev.dma_mask = &pdev->platform_dma_mask;
  pdev->dev.coherent_dma_mask = 0xffffffffull;
  pdev->dev.dma_parms = &pdev->dma_parms;
  struct resource r;
  // Entries of "reg" are taken in order until the first index that has none.
  for (int i = 0; of_address_to_resource(np, i, &r) == 0; i++)
    od->res.push_back(r);
  pdev->num_resources = od->res.size();
  // Taken after the loop, because push_back() may move the array while it grows.
  pdev->resource = od->res.data();
  dev_set_name(&pdev->dev, "%s", make_bus_id(np).c_str());
  pdev->dev.bus = &platform_bus_type;
  // Entered in the list before device_add(), so that of_find_device_by_node() can already find the
  // device while it is being added.
  t.devices.push_back({np, pdev});
  device_add(&pdev->dev);
  return pdev;
}

bool is_bus(const device_node* np) {
  return of_device_is_compatible(np, "simple-bus") || of_device_is_compatible(np, "simple-mfd");
}

// Makes devices parent first. A child without "compatible" or with a disabling status is skipped
// together with everything below it, and only the children of a bus node become devices
// themselves; those of an I2C controller, for instance, do not.
void populate_children(of::Tree& t, device_node* parent, std::vector<platform_device*>& out) {
  for (device_node* c = parent->child; c; c = c->sibling) {
    if (!of_find_property(c, "compatible", nullptr) || !of_device_is_available(c))
      continue;
    out.push_back(make_device(t, c));
    if (is_bus(c))
      populate_children(t, c, out);
  }
}

}  // namespace

// Joins the full names from below the root down to np, such as "/soc/i2c@1000". The lookups by
// path compare with this text, so unit addresses must be given.
std::string node_path(const struct device_node* np) {
  if (!np)
    return "(null)";
  if (!np->parent)
    return "/";
  std::string p;
  for (const device_node* n = np; n->parent; n = n->parent)
    p = "/" + std::string(n->full_name) + p;
  return p;
}

namespace of {

std::unique_ptr<Tree> unflatten(std::vector<char> blob, std::string* error) {
  // The size test comes first so that fdt_check_header() has a whole header to read.
  if (blob.size() < sizeof(fdt_header) || fdt_check_header(blob.data()) != 0) {
    *error = "not a device tree blob";
    return nullptr;
  }
  auto t = std::make_unique<Tree>();
  // The blob moves into the tree before build(), which reads it from there.
  t->blob = std::move(blob);
  if (!build(*t, 0, nullptr)) {
    *error = "damaged device tree blob";
    return nullptr;
  }
  t->root = &t->nodes.front();
  // Registered once it is complete, so a failed build leaves no entry behind. The caller owns the
  // tree; as the newest one it is now the tree that of_find_node_by_path() searches.
  trees().push_back(t.get());
  return t;
}

void forget(Tree* t) {
  auto& all = trees();
  all.erase(std::remove(all.begin(), all.end(), t), all.end());
}

device_node* find(Tree* t, const std::string& path) {
  for (auto& n : t->nodes)
    if (node_path(&n) == path)
      return &n;
  return nullptr;
}

std::vector<platform_device*> populate(Tree* t) {
  std::vector<platform_device*> out;
  populate_children(*t, t->root, out);
  return out;
}

void depopulate(Tree* t) {
  // Last made first, as the kernel tears down children before parents.
  while (!t->devices.empty()) {
    auto m = t->devices.back();
    // Taken off the list before unregistering, so a lookup made during the removal no longer finds
    // the device.
    t->devices.pop_back();
    platform_device_unregister(m.pdev);
  }
}

platform_device* device(Tree* t, const std::string& path) {
  for (auto& m : t->devices)
    if (node_path(m.np) == path)
      return m.pdev;
  return nullptr;
}

// Sums the outstanding references of all nodes, including the one each made device holds on its
// node until release.
int node_refs(const Tree* t) {
  int n = 0;
  for (auto& node : t->nodes)
    n += node.hk_refs;
  return n;
}

std::string held_refs(const Tree* t) {
  std::string who;
  for (auto& n : t->nodes)
    if (n.hk_refs)
      who += " " + node_path(&n) + "(" + std::to_string(n.hk_refs) + ")";
  return who;
}

// Credits a probe result to the tree whose root is reached from np. A deferred probe counts as
// neither bound nor failed, and a node outside the registered trees changes nothing.
void note_probe(const device_node* np, int ret) {
  while (np && np->parent)
    np = np->parent;
  for (Tree* t : trees()) {
    if (t->root != np)
      continue;
    if (ret == 0)
      t->probes_bound++;
    else if (ret != -EPROBE_DEFER)
      t->probes_failed++;
    return;
  }
}

}  // namespace of

}  // namespace hk

extern "C" {

struct device_node* of_node_get(struct device_node* node) {
  if (node)
    node->hk_refs++;
  return node;
}

void of_node_put(struct device_node* node) {
  if (!node)
    return;
  // A put without a matching get is reported and the count stays where it is, so it does not go
  // negative and hide a later leak in the sums.
  if (node->hk_refs <= 0) {
    hk::kernel_fault("of_node_put on " + hk::node_path(node) + " without a reference");
    return;
  }
  node->hk_refs--;
}

struct device_node* of_find_node_by_path(const char* path) {
  if (hk::trees().empty())
    return nullptr;
  for (auto& n : hk::trees().back()->nodes)
    if (hk::node_path(&n) == path)
      return of_node_get(&n);
  return nullptr;
}

// Searches the trees oldest first. Handles are unique just within one tree, so with equal numbers
// the oldest tree wins; of_parse_phandle() avoids this by staying in the tree of its node.
struct device_node* of_find_node_by_phandle(phandle handle) {
  for (auto* t : hk::trees()) {
    device_node* n = hk::find_phandle(t, handle);
    if (n)
      return of_node_get(n);
  }
  return nullptr;
}

// Continues behind from in depth-first order, or starts at the root of the newest tree when from
// is null. The reference on from is consumed and the match gets a new one, so the result can be
// passed straight back in.
struct device_node* of_find_compatible_node(struct device_node* from, const char* type,
                                            const char* compat) {
  hk::of::Tree* t = from ? hk::tree_of(from) : (hk::trees().empty() ? nullptr : hk::trees().back());
  struct device_node* found = nullptr;
  if (t) {
    bool after = from == nullptr;
    for (auto& n : t->nodes) {
      // Nodes up to and including from are passed over; the flag turns true at from itself, and
      // matching begins with the next node.
      if (!after) {
        after = &n == from;
        continue;
      }
      if (hk::score(&n, compat, type, nullptr)) {
        found = of_node_get(&n);
        break;
      }
    }
  }
  of_node_put(from);
  return found;
}

struct device_node* of_get_parent(const struct device_node* node) {
  return node ? of_node_get(node->parent) : nullptr;
}

// Like of_get_parent(), but it also gives up the reference on node, which lets a loop climb
// without extra puts.
struct device_node* of_get_next_parent(struct device_node* node) {
  if (!node)
    return nullptr;
  struct device_node* parent = of_node_get(node->parent);
  of_node_put(node);
  return parent;
}

// One step of the child iterators: a null prev starts at the first child. The reference moves from
// prev to the result, and at the end prev is released and null comes back. Code that leaves such a
// loop early owns the current node's reference.
struct device_node* of_get_next_child(const struct device_node* node, struct device_node* prev) {
  if (!node)
    return nullptr;
  struct device_node* next = prev ? prev->sibling : node->child;
  of_node_get(next);
  of_node_put(prev);
  return next;
}

struct device_node* of_get_next_available_child(const struct device_node* node,
                                                struct device_node* prev) {
  if (!node)
    return nullptr;
  struct device_node* next = prev ? prev->sibling : node->child;
  // Disabled siblings are passed without touching their counts.
  while (next && !of_device_is_available(next))
    next = next->sibling;
  of_node_get(next);
  of_node_put(prev);
  return next;
}

struct device_node* of_get_child_by_name(const struct device_node* node, const char* name) {
  struct device_node* child;
  // A break leaves child referenced for the caller; when the loop runs out, child is null.
  for_each_child_of_node(node, child)
    if (of_node_name_eq(child, name))
      break;
  return child;
}

int of_get_child_count(const struct device_node* np) {
  int n = 0;
  for (struct device_node* c = np ? np->child : nullptr; c; c = c->sibling)
    n++;
  return n;
}

int of_get_available_child_count(const struct device_node* np) {
  int n = 0;
  for (struct device_node* c = np ? np->child : nullptr; c; c = c->sibling)
    n += of_device_is_available(c);
  return n;
}

// Compares without the unit address: "port@1" equals "port", while "ports" does not because its
// length is 5 rather than 4.
bool of_node_name_eq(const struct device_node* np, const char* name) {
  if (!np)
    return false;
  const char* node_name = kbasename(np->full_name);
  const char* at = strchr(node_name, '@');
  size_t len = at ? (size_t)(at - node_name) : strlen(node_name);
  return strlen(name) == len && !strncmp(node_name, name, len);
}

bool of_node_name_prefix(const struct device_node* np, const char* prefix) {
  if (!np)
    return false;
  return strncmp(kbasename(np->full_name), prefix, strlen(prefix)) == 0;
}

// lenp is written only when the property is found, and may be null.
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
  // One element with no upper limit: a longer property is accepted and its first 8 bytes are read.
  // The count returned on success is turned into 0.
  int rc = hk::read_array<u64, 8>(np, propname, out_value, 1, 0);
  return rc < 0 ? rc : 0;
}

int of_property_read_u32_index(const struct device_node* np, const char* propname, u32 index,
                               u32* out_value) {
  int err;
  // The property must reach to the end of the wanted cell: index 2 needs at least 12 bytes and
  // reads bytes 8 to 11. A shorter one gives -EOVERFLOW.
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
  // A partial last element makes the whole property invalid; an empty property has 0 elements.
  if (p->length % elem_size != 0) {
    pr_err("size of %s in node %pOF is not a multiple of %d\n", propname, np, elem_size);
    return -EINVAL;
  }
  return p->length / elem_size;
}

int of_property_read_string(const struct device_node* np, const char* propname,
                            const char** out_string) {
  struct property* p = of_find_property(np, propname, nullptr);
  if (!p)
    return -EINVAL;
  if (!p->value)
    return -ENODATA;
  // The terminator must lie within the length; the extra NUL that build() appends lies behind it
  // and does not count. An empty property therefore gives -EILSEQ as well. The string returned
  // points into the tree's storage.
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
    // l includes the terminator, so a last string without one reaches past end and is refused
    // before strcmp() can run over it. In "tx\0rx\0" the search for "rx" moves on by 3 bytes and
    // returns 1.
    size_t l = strnlen(p, end - p) + 1;
    if (p + l > end)
      return -EILSEQ;
    if (!strcmp(string, p))
      return i;
    p += l;
  }
  return -ENODATA;
}

// Stores up to sz strings after the first skip ones and returns how many there were. A null
// out_strs counts all strings after skip and ignores sz.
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
  // For three strings with skip 1 and sz 1, the loop ends with i at 2 and the result is 1. A skip
  // at or beyond the number of strings leaves nothing and gives -ENODATA.
  i -= skip;
  return i <= 0 ? -ENODATA : i;
}

// Returns the score rather than 1: any nonzero value is a match, and a larger one means an earlier
// entry in the node's list.
int of_device_is_compatible(const struct device_node* device, const char* compat) {
  return device ? hk::score(device, compat, nullptr, nullptr) : 0;
}

bool of_device_is_available(const struct device_node* device) {
  if (!device)
    return false;
  const char* status;
  // No "status" at all means available, but one that is present and cannot be read as a string
  // means not available.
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
  // The table ends at an entry whose three strings are all empty, so it must have one.
  for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
    int s = hk::score(node, matches->compatible, matches->type, matches->name);
    // Strictly greater, so among equal scores the first table entry wins.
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
  do {
    // Moves up before reading, because a node's own cell counts describe the "reg" of its
    // children, not its own.
    if (np->parent)
      np = np->parent;
    if (!of_property_read_u32(np, name, &cells))
      return (int)cells;
  } while (np->parent);
  return 1;
}

int of_n_addr_cells(struct device_node* np) { return n_cells(np, "#address-cells"); }

int of_n_size_cells(struct device_node* np) { return n_cells(np, "#size-cells"); }

// Decodes entry index of "reg" as written there, with no translation through the "ranges" of
// parent buses.
int of_address_to_resource(struct device_node* dev, int index, struct resource* r) {
  int na = of_n_addr_cells(dev), ns = of_n_size_cells(dev);
  struct property* reg = of_find_property(dev, "reg", nullptr);
  int entry = (na + ns) * 4;
  // With both cell counts 0 an entry would be empty and fit at every index; refusing it also lets
  // the loop in make_device() end.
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
  // The end is inclusive: start 0x1000 and size 0x100 give 0x10ff.
  r->end = addr + size - 1;
  r->flags = IORESOURCE_MEM;
  const char* name = nullptr;
  // Without a matching "reg-names" string the resource carries the node's full name. Both strings
  // belong to the tree.
  if (of_property_read_string_index(dev, "reg-names", index, &name))
    name = dev->full_name;
  r->name = name;
  return 0;
}

struct device_node* of_parse_phandle(const struct device_node* np, const char* phandle_name,
                                     int index) {
  u32 ph;
  if (index < 0 || of_property_read_u32_index(np, phandle_name, (u32)index, &ph))
    return nullptr;
  // The handle is resolved in the tree of np, and the result is null for an unknown one. The
  // caller has to put the node returned.
  return of_node_get(hk::find_phandle(hk::tree_of(np), ph));
}

// Walks a list of entries, each a phandle followed by as many cells as the target's cells_name
// property says; a null cells_name means none follow.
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
  // For <&a 5 &b 1 2>, where a takes one argument and b two, index 1 is reached with i at 2, and
  // the arguments are cells 3 and 4. Entries before the wanted one must be valid too, since their
  // size is needed to step over them.
  for (int i = 0, cur = 0; i < ncells; cur++) {
    u32 ph = cell(i++);
    u32 count = 0;
    device_node* target = nullptr;
    // A zero phandle is an empty entry of a single cell; asking for it gives -ENOENT.
    if (ph) {
      target = hk::find_phandle(hk::tree_of(np), ph);
      if (!target || (cells_name && of_property_read_u32(target, cells_name, &count)))
        return -EINVAL;
      if (i + (int)count > ncells)
        return -EINVAL;
    }
    if (cur == index) {
      if (!ph)
        return -ENOENT;
      if (out_args) {
        // The caller gets a reference on the target and must drop it; with a null out_args none is
        // taken.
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
  // Checked apart because in the loop -ENOENT marks the end of the list, and a missing property
  // must not look like a count of 0.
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
    // Each successful parse took a reference on its target, which counting does not need.
    of_node_put(a.np);
    n++;
  }
}

struct platform_device* of_find_device_by_node(struct device_node* np) {
  for (auto* t : hk::trees())
    for (auto& m : t->devices)
      if (m.np == np) {
        // The caller owns this device reference and releases it with put_device().
        get_device(&m.pdev->dev);
        return m.pdev;
      }
  return nullptr;
}

/* Graph endpoints. */

struct device_node* of_graph_get_next_endpoint(const struct device_node* parent,
                                               struct device_node* prev) {
  struct device_node *endpoint, *port;
  if (!parent)
    return nullptr;
  if (!prev) {
    struct device_node* node = of_get_child_by_name(parent, "ports");
    if (node)
      parent = node;
    // The ports may sit below "ports" or directly below the device; parent has been moved to
    // whichever holds them.
    port = of_get_child_by_name(parent, "port");
    of_node_put(node);
    if (!port) {
      pr_err("graph: no port node found in %pOF\n", parent);
      return nullptr;
    }
  } else {
    port = of_get_parent(prev);
    if (!port) {
      hk_warn(__FILE__, __LINE__, "endpoint without a parent");
      return nullptr;
    }
  }
  // Any child of a port is an endpoint; ports follow each other under
  // the same parent.
  while (true) {
    // This consumes the reference on prev, so an iteration passes each endpoint back without
    // putting it.
    endpoint = of_get_next_child(port, prev);
    if (endpoint) {
      of_node_put(port);
      return endpoint;
    }
    // The next port has to start from its own first child, not from a sibling of the last
    // endpoint. Its parent is noted before port moves on, and each step releases the port it
    // leaves.
    prev = nullptr;
    const struct device_node* pparent = port->parent;
    do {
      port = of_get_next_child(pparent, port);
      if (!port)
        return nullptr;
    } while (!of_node_name_eq(port, "port"));
  }
}

int of_graph_parse_endpoint(const struct device_node* node, struct of_endpoint* endpoint) {
  struct device_node* port_node = of_get_parent(node);
  // Zeroed so that a missing "reg" reads as port 0 or endpoint 0, since a failed read writes
  // nothing.
  memset(endpoint, 0, sizeof(*endpoint));
  endpoint->local_node = node;
  of_property_read_u32(port_node, "reg", &endpoint->port);
  of_property_read_u32(node, "reg", &endpoint->id);
  of_node_put(port_node);
  return 0;
}

int of_graph_get_endpoint_count(const struct device_node* np) {
  struct device_node* ep;
  int n = 0;
  for_each_endpoint_of_node(np, ep)
    n++;
  return n;
}

struct device_node* of_graph_get_port_by_id(struct device_node* parent, u32 id) {
  struct device_node *node = of_get_child_by_name(parent, "ports"), *port;
  if (node)
    parent = node;
  // A port without "reg" counts as id 0. The break keeps the reference on the match, and a search
  // without one ends with port null.
  for_each_child_of_node(parent, port) {
    u32 port_id = 0;
    if (!of_node_name_eq(port, "port"))
      continue;
    of_property_read_u32(port, "reg", &port_id);
    if (id == port_id)
      break;
  }
  of_node_put(node);
  return port;
}

struct device_node* of_graph_get_endpoint_by_regs(const struct device_node* parent, int port_reg,
                                                  int reg) {
  struct of_endpoint ep;
  struct device_node* node;
  // -1 matches any port or endpoint number, so -1 for both yields the first endpoint. The return
  // passes the iterator's reference to the caller.
  for_each_endpoint_of_node(parent, node) {
    of_graph_parse_endpoint(node, &ep);
    if ((port_reg == -1 || (int)ep.port == port_reg) && (reg == -1 || (int)ep.id == reg))
      return node;
  }
  return nullptr;
}

struct device_node* of_graph_get_remote_endpoint(const struct device_node* node) {
  return of_parse_phandle(node, "remote-endpoint", 0);
}

// As 5.10's of/property.c of_graph_get_port_parent(): the caller keeps its
// reference on `node` (the function takes one of its own for the walk up)
// and gets one on the parent it returns.
struct device_node* of_graph_get_port_parent(struct device_node* node) {
  if (!node)
    return nullptr;
  of_node_get(node);
  // Up past the port, and past "ports" when there is one.
  for (int depth = 3; depth && node; depth--) {
    node = of_get_next_parent(node);
    if (depth == 2 && !of_node_name_eq(node, "ports"))
      break;
  }
  return node;
}

// As 5.10's of_graph_get_remote_port_parent(): the remote endpoint's
// reference is dropped after the walk.
struct device_node* of_graph_get_remote_port_parent(const struct device_node* node) {
  struct device_node* np = of_graph_get_remote_endpoint(node);
  struct device_node* pp = of_graph_get_port_parent(np);
  of_node_put(np);
  return pp;
}

struct device_node* of_graph_get_remote_port(const struct device_node* node) {
  struct device_node* np = of_graph_get_remote_endpoint(node);
  if (!np)
    return nullptr;
  // Trades the endpoint's reference for one on its port, so just the port is left for the caller
  // to put.
  return of_get_next_parent(np);
}

}  // extern "C"
