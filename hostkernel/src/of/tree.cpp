// The device tree's nodes: blobs unflattened with libfdt, node references,
// and the of_* lookups and walks over nodes.
#include <libfdt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "of.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
}

// Turns a device tree blob into linked device_node and property records and answers lookups over
// them. unflatten() checks the blob, lets build() fill a Tree depth first, then enters it in the
// shared list trees(), where the lookups by path, phandle and compatible find it. That list holds
// raw pointers, so forget() has to take a tree out before it is freed. Lookups and walks hand out
// nodes with hk_refs raised; the count only tracks balance, since reaching zero frees nothing
// here.
struct fwnode_operations {
  const char* kind;
};

// A namespace-scope const would have internal linkage by default; the extern "C" form makes the
// object visible to other units.
extern "C" const struct fwnode_operations of_fwnode_ops = {"of"};

namespace hk {

namespace {

// Adds the node at `offset` and, by recursion, its subtree. Parent, child, sibling and property
// links are raw pointers into t.nodes and t.props, so those containers must not move elements as
// they grow.
bool build(of::Tree& t, int offset, device_node* parent) {
  const void* fdt = t.blob.data();
  device_node& n = t.nodes.emplace_back();
  memset(&n, 0, sizeof(n));
  int len = 0;
  const char* name = fdt_get_name(fdt, offset, &len);
  std::string full = parent ? std::string(name ? name : "", len) : "/";
  n.full_name = t.keep(full);
  // "serial@1000" gives "serial"; without an '@' find() returns npos and the whole name is kept.
  // The root gets an empty name.
  std::string base = parent ? full.substr(0, full.find('@')) : "";
  n.name = t.keep(base);
  n.fwnode.ops = &of_fwnode_ops;
  n.parent = parent;
  // Points at the link to fill next, so properties stay in blob order without a special case for
  // the first.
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
    // Both spellings set the phandle, stored big-endian in the blob. A node with neither keeps the
    // 0 from memset, which find_phandle() refuses to look up.
    if ((!strcmp(pname, "phandle") || !strcmp(pname, "linux,phandle")) && plen == 4)
      n.phandle = fdt32_to_cpu(*static_cast<const fdt32_t*>(val));
  }
  device_node** ctail = &n.child;
  int child;
  fdt_for_each_subnode(child, fdt, offset) {
    // The recursive call appends the child first and its descendants after it: with 3 nodes
    // present, the child is index 3. This also leaves t.nodes in depth-first order, which
    // of_find_compatible_node() searches.
    size_t before = t.nodes.size();
    if (!build(t, child, &n))
      return false;
    device_node* c = &t.nodes[before];
    *ctail = c;
    ctail = &c->sibling;
  }
  return true;
}

}  // namespace

std::string node_path(const struct device_node* np) {
  if (!np)
    return "(null)";
  if (!np->parent)
    return "/";
  std::string p;
  // The root ends the loop without adding its own name, so the result is "/soc/uart@10" and not
  // "//soc/uart@10".
  for (const device_node* n = np; n->parent; n = n->parent)
    p = "/" + std::string(n->full_name) + p;
  return p;
}

namespace of {

std::vector<of::Tree*>& trees() {
  static std::vector<of::Tree*> t;
  return t;
}

of::Tree* tree_of(const device_node* np) {
  for (auto* t : trees())
    for (auto& n : t->nodes)
      if (&n == np)
        return t;
  return nullptr;
}

device_node* find_phandle(const of::Tree* t, phandle ph) {
  if (!t || !ph)
    return nullptr;
  for (auto& n : const_cast<of::Tree*>(t)->nodes)
    if (n.phandle == ph)
      return &n;
  return nullptr;
}

// Rates a node against the criteria given; null or empty ones are skipped. One failed criterion
// makes the result 0, and so does giving none at all.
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
    // Steps through NUL-separated strings. The NUL that build() appends stops strlen() even if the
    // last string lacks its own.
    for (; c < end; c += strlen(c) + 1, index++) {
      if (!strcasecmp(c, compat)) {
        // Index 0 gives 1073741823 and index 1 gives 1073741819. The step of 4 exceeds the 3 that
        // type and name can add, so an earlier compatible string always wins.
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

std::unique_ptr<Tree> unflatten(std::vector<char> blob, std::string* error) {
  // The size test comes first because fdt_check_header() reads the header fields.
  if (blob.size() < sizeof(fdt_header) || fdt_check_header(blob.data()) != 0) {
    *error = "not a device tree blob";
    return nullptr;
  }
  auto t = std::make_unique<Tree>();
  t->blob = std::move(blob);
  if (!build(*t, 0, nullptr)) {
    *error = "damaged device tree blob";
    return nullptr;
  }
  t->root = &t->nodes.front();
  // Registered only once complete, so a failed build is never found. Being last, it becomes the
  // tree that path lookups use.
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

// Climbs to the root to find the tree to charge. A deferred probe counts as neither bound nor
// failed.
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
  // Checked before the decrement, so an unbalanced put is reported and the count never goes
  // negative.
  if (node->hk_refs <= 0) {
    hk::kernel_fault("of_node_put on " + hk::node_path(node) + " without a reference");
    return;
  }
  node->hk_refs--;
}

// Searches the latest tree only, whereas of_find_node_by_phandle() tries all trees in registration
// order.
struct device_node* of_find_node_by_path(const char* path) {
  if (hk::of::trees().empty())
    return nullptr;
  for (auto& n : hk::of::trees().back()->nodes)
    if (hk::node_path(&n) == path)
      return of_node_get(&n);
  return nullptr;
}

struct device_node* of_find_node_by_phandle(phandle handle) {
  for (auto* t : hk::of::trees()) {
    device_node* n = hk::of::find_phandle(t, handle);
    if (n)
      return of_node_get(n);
  }
  return nullptr;
}

// Resumes after `from` in that node's own tree, or starts at the latest tree's root when it is
// null. The reference on `from` is consumed even if nothing matches.
struct device_node* of_find_compatible_node(struct device_node* from, const char* type,
                                            const char* compat) {
  hk::of::Tree* t = from ? hk::of::tree_of(from) : (hk::of::trees().empty() ? nullptr : hk::of::trees().back());
  struct device_node* found = nullptr;
  if (t) {
    bool after = from == nullptr;
    for (auto& n : t->nodes) {
      if (!after) {
        after = &n == from;
        continue;
      }
      if (hk::of::score(&n, compat, type, nullptr)) {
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

struct device_node* of_get_next_parent(struct device_node* node) {
  if (!node)
    return nullptr;
  struct device_node* parent = of_node_get(node->parent);
  of_node_put(node);
  return parent;
}

// Moves the reference from `prev` to the next child. A loop run to its end holds nothing; one left
// early still owes a put for the current child.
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
  // Disabled siblings are passed over without touching their counts.
  while (next && !of_device_is_available(next))
    next = next->sibling;
  of_node_get(next);
  of_node_put(prev);
  return next;
}

struct device_node* of_get_child_by_name(const struct device_node* node, const char* name) {
  struct device_node* child;
  for_each_child_of_node(node, child)
    if (of_node_name_eq(child, name))
      break;
  // Breaking out keeps the loop's reference, which passes to the caller; with no match, child is
  // null here.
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

bool of_node_name_eq(const struct device_node* np, const char* name) {
  if (!np)
    return false;
  const char* node_name = kbasename(np->full_name);
  const char* at = strchr(node_name, '@');
  size_t len = at ? (size_t)(at - node_name) : strlen(node_name);
  // Comparing lengths too makes "uart" match "uart@10" but not "uart2@10".
  return strlen(name) == len && !strncmp(node_name, name, len);
}

// Unlike of_node_name_eq(), the unit address takes part, so "uart@1" is a prefix of "uart@10".
bool of_node_name_prefix(const struct device_node* np, const char* prefix) {
  if (!np)
    return false;
  return strncmp(kbasename(np->full_name), prefix, strlen(prefix)) == 0;
}

}  // extern "C"
