// Device-tree graphs: ports, endpoints and their remote ends.
#include "of.h"
#include "internal.h"

extern "C" {
#include <linux/errno.h>
#include <linux/of.h>
#include <linux/of_graph.h>
}

extern "C" {

struct device_node* of_graph_get_next_endpoint(const struct device_node* parent,
                                               struct device_node* prev) {
  struct device_node *endpoint, *port;
  if (!parent)
    return nullptr;
  if (!prev) {
    struct device_node* node = of_get_child_by_name(parent, "ports");
    if (node)
      parent = node;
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
    endpoint = of_get_next_child(port, prev);
    if (endpoint) {
      of_node_put(port);
      return endpoint;
    }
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
  return of_get_next_parent(np);
}

}  // extern "C"
