/* Ports, endpoints and their links in the device tree. */
#ifndef _HK_LINUX_OF_GRAPH_H
#define _HK_LINUX_OF_GRAPH_H

#include <linux/of.h>

/* What parsing an endpoint node yields: the numbers of its port and of the endpoint itself, and
   the node they came from. */
struct of_endpoint {
	unsigned int port;
	unsigned int id;
	const struct device_node *local_node;
};

HK_EXTERN_C_BEGIN
int of_graph_parse_endpoint(const struct device_node *node,
			    struct of_endpoint *endpoint);
int of_graph_get_endpoint_count(const struct device_node *np);
struct device_node *of_graph_get_port_by_id(struct device_node *node, u32 id);
/* Pass NULL to start. The reference on previous is given up, so a loop left early must put its
   current endpoint. */
struct device_node *of_graph_get_next_endpoint(const struct device_node *parent,
					       struct device_node *previous);
/* A port_reg or reg of -1 matches any number. */
struct device_node *of_graph_get_endpoint_by_regs(const struct device_node *parent,
						  int port_reg, int reg);
/* Follows the link to the endpoint at the other end; the caller puts the node returned. */
struct device_node *of_graph_get_remote_endpoint(const struct device_node *node);
struct device_node *of_graph_get_port_parent(struct device_node *node);
struct device_node *of_graph_get_remote_port_parent(const struct device_node *node);
struct device_node *of_graph_get_remote_port(const struct device_node *node);
HK_EXTERN_C_END

#define for_each_endpoint_of_node(parent, child) \
	for (child = of_graph_get_next_endpoint(parent, NULL); child != NULL; \
	     child = of_graph_get_next_endpoint(parent, child))

#endif
