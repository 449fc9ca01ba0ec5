// Firmware-node properties and graph, over the device tree.
#include <cstring>

#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_graph.h>
#include <linux/property.h>
}

extern "C" {

// Answers the firmware-node calls by converting each handle to its device_node, calling the
// matching of_* function and converting the result back. Reference rules are therefore those of
// the device tree: a node returned by a parent, child or graph lookup carries a reference that the
// caller drops with fwnode_handle_put(). The device_property_* calls go through dev_fwnode(),
// which prefers the device's of_node to its fwnode.
struct fwnode_handle* dev_fwnode(struct device* dev) {
  return dev->of_node ? of_fwnode_handle(dev->of_node) : dev->fwnode;
}

struct fwnode_handle* fwnode_handle_get(struct fwnode_handle* fwnode) {
  of_node_get(to_of_node(fwnode));
  return fwnode;
}

void fwnode_handle_put(struct fwnode_handle* fwnode) { of_node_put(to_of_node(fwnode)); }

bool fwnode_property_present(const struct fwnode_handle* fwnode, const char* propname) {
  return of_property_read_bool(to_of_node(fwnode), propname);
}

// With a null val this returns the number of u32 elements instead of reading, which is how the
// counting helpers use it; nval is then ignored.
int fwnode_property_read_u32_array(const struct fwnode_handle* fwnode, const char* propname,
                                   u32* val, size_t nval) {
  struct device_node* np = to_of_node(fwnode);
  if (!np)
    return -EINVAL;
  if (!val)
    return of_property_count_u32_elems(np, propname);
  return of_property_read_u32_array(np, propname, val, nval);
}

int fwnode_property_read_u64_array(const struct fwnode_handle* fwnode, const char* propname,
                                   u64* val, size_t nval) {
  struct device_node* np = to_of_node(fwnode);
  if (!np)
    return -EINVAL;
  if (!val)
    return of_property_count_u64_elems(np, propname);
  return of_property_read_u64_array(np, propname, val, nval);
}

int fwnode_property_read_string(const struct fwnode_handle* fwnode, const char* propname,
                                const char** val) {
  struct device_node* np = to_of_node(fwnode);
  if (!np)
    return -EINVAL;
  return of_property_read_string(np, propname, val);
}

int device_property_read_u32_array(struct device* dev, const char* propname, u32* val,
                                   size_t nval) {
  return fwnode_property_read_u32_array(dev_fwnode(dev), propname, val, nval);
}

bool device_property_present(struct device* dev, const char* propname) {
  return fwnode_property_present(dev_fwnode(dev), propname);
}

struct fwnode_handle* fwnode_get_parent(const struct fwnode_handle* fwnode) {
  return of_fwnode_handle(of_get_parent(to_of_node(fwnode)));
}

// The reference on child is dropped and one on the result is taken, so a loop needs no put of its
// own unless it stops early.
struct fwnode_handle* fwnode_get_next_child_node(const struct fwnode_handle* fwnode,
                                                 struct fwnode_handle* child) {
  return of_fwnode_handle(of_get_next_available_child(to_of_node(fwnode), to_of_node(child)));
}

struct fwnode_handle* fwnode_get_named_child_node(const struct fwnode_handle* fwnode,
                                                  const char* childname) {
  struct device_node* child;
  // Leaving the loop by return keeps the iterator's reference on the match, which passes to the
  // caller.
  for_each_available_child_of_node(to_of_node(fwnode), child)
    if (of_node_name_eq(child, childname))
      return of_fwnode_handle(child);
  return nullptr;
}

struct fwnode_handle* fwnode_graph_get_next_endpoint(const struct fwnode_handle* fwnode,
                                                     struct fwnode_handle* prev) {
  return of_fwnode_handle(of_graph_get_next_endpoint(to_of_node(fwnode), to_of_node(prev)));
}

struct fwnode_handle* fwnode_graph_get_remote_endpoint(const struct fwnode_handle* fwnode) {
  return of_fwnode_handle(of_parse_phandle(to_of_node(fwnode), "remote-endpoint", 0));
}

struct fwnode_handle* fwnode_graph_get_port_parent(const struct fwnode_handle* endpoint) {
  struct device_node* port = of_get_parent(to_of_node(endpoint));
  if (!port)
    return nullptr;
  // The grandparent is referenced before the port is released. For /cam/ports/port@0/endpoint it
  // is "ports", and the step below swaps that reference for one on /cam; for /cam/port/endpoint it
  // is already /cam.
  struct device_node* np = of_get_parent(port);
  of_node_put(port);
  if (np && of_node_name_eq(np, "ports"))
    np = of_get_next_parent(np);
  return of_fwnode_handle(np);
}

struct fwnode_handle* fwnode_graph_get_remote_port_parent(const struct fwnode_handle* fwnode) {
  struct fwnode_handle* ep = fwnode_graph_get_remote_endpoint(fwnode);
  if (!ep)
    return nullptr;
  struct fwnode_handle* parent = fwnode_graph_get_port_parent(ep);
  // The remote endpoint was needed just for the walk up; the parent has its own reference.
  fwnode_handle_put(ep);
  return parent;
}

int fwnode_graph_parse_endpoint(const struct fwnode_handle* fwnode,
                                struct fwnode_endpoint* endpoint) {
  struct device_node* node = to_of_node(fwnode);
  struct device_node* port = of_get_parent(node);
  // Cleared first because a failed read leaves its output alone: a port or endpoint without "reg"
  // gets number 0.
  memset(endpoint, 0, sizeof(*endpoint));
  endpoint->local_fwnode = fwnode;
  of_property_read_u32(port, "reg", &endpoint->port);
  of_property_read_u32(node, "reg", &endpoint->id);
  of_node_put(port);
  return 0;
}

}  // extern "C"
