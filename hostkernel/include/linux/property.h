/* Device properties through firmware nodes (device-tree backed). */
#ifndef _HK_LINUX_PROPERTY_H
#define _HK_LINUX_PROPERTY_H

#include <linux/fwnode.h>
#include <linux/types.h>
#include <linux/compiler.h>

struct device;

HK_EXTERN_C_BEGIN
struct fwnode_handle *dev_fwnode(struct device *dev);
/* Node references are counted: a get is balanced by one fwnode_handle_put. */
struct fwnode_handle *fwnode_handle_get(struct fwnode_handle *fwnode);
void fwnode_handle_put(struct fwnode_handle *fwnode);
bool fwnode_property_present(const struct fwnode_handle *fwnode,
			     const char *propname);
/* With a NULL val and nval 0 this returns the number of elements instead of reading them; the
   count helpers below depend on that. A read gives 0 on success or a negative errno. */
int fwnode_property_read_u32_array(const struct fwnode_handle *fwnode,
				   const char *propname, u32 *val, size_t nval);
int fwnode_property_read_u64_array(const struct fwnode_handle *fwnode,
				   const char *propname, u64 *val, size_t nval);
/* Hands back a pointer through val instead of filling a caller's buffer; the string is const and
   not the caller's to free. */
int fwnode_property_read_string(const struct fwnode_handle *fwnode,
				const char *propname, const char **val);
int device_property_read_u32_array(struct device *dev, const char *propname,
				   u32 *val, size_t nval);
bool device_property_present(struct device *dev, const char *propname);
struct fwnode_handle *fwnode_get_parent(const struct fwnode_handle *fwnode);
/* Walks the children: pass NULL to get the first, then the node returned last, until NULL comes
   back. */
struct fwnode_handle *fwnode_get_next_child_node(const struct fwnode_handle *fwnode,
						 struct fwnode_handle *child);
struct fwnode_handle *fwnode_get_named_child_node(const struct fwnode_handle *fwnode,
						  const char *childname);
/* Walks endpoints in the same way, with prev NULL to start. */
struct fwnode_handle *fwnode_graph_get_next_endpoint(const struct fwnode_handle *fwnode,
						     struct fwnode_handle *prev);
struct fwnode_handle *fwnode_graph_get_remote_endpoint(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_port_parent(const struct fwnode_handle *fwnode);
struct fwnode_handle *fwnode_graph_get_remote_port_parent(const struct fwnode_handle *fwnode);
int fwnode_graph_parse_endpoint(const struct fwnode_handle *fwnode,
				struct fwnode_endpoint *endpoint);
HK_EXTERN_C_END

static inline int fwnode_property_read_u32(const struct fwnode_handle *fwnode,
					   const char *propname, u32 *val)
{
	return fwnode_property_read_u32_array(fwnode, propname, val, 1);
}

static inline int device_property_read_u32(struct device *dev,
					   const char *propname, u32 *val)
{
	return device_property_read_u32_array(dev, propname, val, 1);
}

/* A property of three u32 values gives 3. A negative errno comes back through the same int, so
   check the sign before using the result as an array size. */
static inline int fwnode_property_count_u32(const struct fwnode_handle *fwnode,
					    const char *propname)
{
	return fwnode_property_read_u32_array(fwnode, propname, NULL, 0);
}

/* Counts 64-bit elements, each two device-tree cells wide: a property of four cells gives 2, where
   the u32 count gives 4. */
static inline int fwnode_property_count_u64(const struct fwnode_handle *fwnode,
					    const char *propname)
{
	return fwnode_property_read_u64_array(fwnode, propname, NULL, 0);
}

#endif
