/*
 * The device tree. Tests load a .dtb (compiled from .dts by dtc) with
 * hk::DeviceTree; its nodes become these records. Node references are
 * counted, so a test can see that a driver puts every node it got.
 */
#ifndef _HK_LINUX_OF_H
#define _HK_LINUX_OF_H

#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/string.h>
#include <linux/fwnode.h>
#include <linux/mod_devicetable.h>

typedef u32 phandle;

/* One property of a node, chained through next. length counts the bytes at value, not elements. */
struct property {
	char *name;
	int length;
	void *value;
	struct property *next;
};

/* The tree hangs together by links: child is the first child, sibling the next node under the same
   parent. fwnode is embedded rather than pointed to, which lets to_of_node get back from it to the
   node. */
struct device_node {
	const char *name;
	phandle phandle;
	const char *full_name;
	struct fwnode_handle fwnode;
	struct property *properties;
	struct device_node *parent;
	struct device_node *child;
	struct device_node *sibling;
	unsigned long _flags;
	void *data;
	/* References taken by of_node_get and the iterators. */
	int hk_refs;
};

#define MAX_PHANDLE_ARGS 16
/* A phandle reference with its arguments: np is the node referred to, and only the first
   args_count entries of args are meaningful. */
struct of_phandle_args {
	struct device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

/* Node names and compatible strings compare without regard to case, property names exactly. */
#define of_node_cmp(s1, s2) strcasecmp((s1), (s2))
#define of_prop_cmp(s1, s2) strcmp((s1), (s2))
/* The length l is ignored; the whole strings are compared. */
#define of_compat_cmp(s1, s2, l) strcasecmp((s1), (s2))

HK_EXTERN_C_BEGIN
extern const struct fwnode_operations of_fwnode_ops;

/* Every reference taken here must be given back with of_node_put, or the node's count stays up. */
struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);

struct device_node *of_find_node_by_path(const char *path);
struct device_node *of_find_node_by_phandle(phandle handle);
/* A non-null from is where the search resumes, and its reference is given up, so a caller who
   still needs from must take another one first. */
struct device_node *of_find_compatible_node(struct device_node *from,
					    const char *type, const char *compat);
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_parent(struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node,
				      struct device_node *prev);
struct device_node *of_get_next_available_child(const struct device_node *node,
						struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node,
					 const char *name);
int of_get_child_count(const struct device_node *np);
int of_get_available_child_count(const struct device_node *np);
bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);

struct property *of_find_property(const struct device_node *np,
				  const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name,
			    int *lenp);
/* Reads at least sz_min elements and at most sz_max, and returns how many were read or a negative
   errno. An sz_max of 0 means exactly sz_min, which the fixed-size array readers below rely on. */
int of_property_read_variable_u8_array(const struct device_node *np,
				       const char *propname, u8 *out_values,
				       size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const struct device_node *np,
					const char *propname, u16 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const struct device_node *np,
					const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np,
					const char *propname, u64 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_u64(const struct device_node *np, const char *propname,
			 u64 *out_value);
int of_property_read_u32_index(const struct device_node *np,
			       const char *propname, u32 index, u32 *out_value);
/* The property's length must be a multiple of elem_size, otherwise the result is an error rather
   than a rounded count. */
int of_property_count_elems_of_size(const struct device_node *np,
				    const char *propname, int elem_size);
int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string);
int of_property_match_string(const struct device_node *np,
			     const char *propname, const char *string);
/* Serves both reading and counting strings: a null out_strs stores nothing and just counts. index
   is the number of strings to skip first. */
int of_property_read_string_helper(const struct device_node *np,
				   const char *propname, const char **out_strs,
				   size_t sz, int index);
int of_device_is_compatible(const struct device_node *device,
			    const char *compat);
bool of_device_is_available(const struct device_node *device);
const struct of_device_id *of_match_node(const struct of_device_id *matches,
					 const struct device_node *node);
struct device_node *of_parse_phandle(const struct device_node *np,
				     const char *phandle_name, int index);
/* cells_name is the property in the referred node that tells how many argument cells follow each
   phandle, so entries in one list can differ in length. On success the caller owns a reference to
   out_args->np. */
int of_parse_phandle_with_args(const struct device_node *np,
			       const char *list_name, const char *cells_name,
			       int index, struct of_phandle_args *out_args);
int of_count_phandle_with_args(const struct device_node *np,
			       const char *list_name, const char *cells_name);
int of_n_addr_cells(struct device_node *np);
int of_n_size_cells(struct device_node *np);
HK_EXTERN_C_END

static inline struct fwnode_handle *of_fwnode_handle(struct device_node *node)
{
	/* The check matters because the address of a member of a null node need not be NULL. */
	return node ? &node->fwnode : NULL;
}

static inline bool is_of_node(const struct fwnode_handle *fwnode)
{
	/* The address of of_fwnode_ops serves as the type tag: only handles embedded in a device_node
	   may carry it. */
	return fwnode && fwnode->ops == &of_fwnode_ops;
}

static inline struct device_node *to_of_node(const struct fwnode_handle *fwnode)
{
	/* Stepping back to the node is valid only for a handle inside a device_node, so any other
	   kind, and NULL, gives NULL. */
	return is_of_node(fwnode) ?
		container_of((struct fwnode_handle *)fwnode, struct device_node, fwnode) :
		NULL;
}

static inline int of_property_read_u8_array(const struct device_node *np,
					    const char *propname,
					    u8 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u8_array(np, propname, out_values,
						     sz, 0);
	/* Callers want 0 or an error, so the count is folded away: 3 elements read becomes 0. */
	return ret >= 0 ? 0 : ret;
}

static inline int of_property_read_u16_array(const struct device_node *np,
					     const char *propname,
					     u16 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u16_array(np, propname, out_values,
						      sz, 0);
	return ret >= 0 ? 0 : ret;
}

static inline int of_property_read_u32_array(const struct device_node *np,
					     const char *propname,
					     u32 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out_values,
						      sz, 0);
	/* As for u8, the element count becomes 0 and a negative errno passes through. */
	return ret >= 0 ? 0 : ret;
}

static inline int of_property_read_u64_array(const struct device_node *np,
					     const char *propname,
					     u64 *out_values, size_t sz)
{
	int ret = of_property_read_variable_u64_array(np, propname, out_values,
						      sz, 0);
	return ret >= 0 ? 0 : ret;
}

static inline int of_property_read_u8(const struct device_node *np,
				      const char *propname, u8 *out_value)
{
	/* A single value is read as an array of one, so a longer property still succeeds and gives its
	   first element. */
	return of_property_read_u8_array(np, propname, out_value, 1);
}

static inline int of_property_read_u16(const struct device_node *np,
				       const char *propname, u16 *out_value)
{
	return of_property_read_u16_array(np, propname, out_value, 1);
}

static inline int of_property_read_u32(const struct device_node *np,
				       const char *propname, u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}

static inline int of_property_read_s32(const struct device_node *np,
				       const char *propname, s32 *out_value)
{
	/* Reuses the bits unchanged, so a cell of 0xffffffff reads as -1. */
	return of_property_read_u32(np, propname, (u32 *)out_value);
}

static inline bool of_property_read_bool(const struct device_node *np,
					 const char *propname)
{
	/* Tests presence, not value: a property that holds 0 is still true. */
	return of_find_property(np, propname, NULL) != NULL;
}

static inline int of_property_count_u8_elems(const struct device_node *np,
					     const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u8));
}

static inline int of_property_count_u16_elems(const struct device_node *np,
					      const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u16));
}

static inline int of_property_count_u32_elems(const struct device_node *np,
					      const char *propname)
{
	/* A property of 8 bytes counts as 2 elements here and as 8 in the u8 variant. */
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}

static inline int of_property_count_u64_elems(const struct device_node *np,
					      const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u64));
}

static inline int of_property_read_string_index(const struct device_node *np,
						const char *propname,
						int index, const char **output)
{
	/* Room for one string, with the first index strings skipped. */
	int rc = of_property_read_string_helper(np, propname, output, 1, index);

	/* Success is a count of strings, which is turned into 0. */
	return rc < 0 ? rc : 0;
}

static inline int of_property_count_strings(const struct device_node *np,
					    const char *propname)
{
	/* No output array and no skipping: the result is the number of strings, or a negative errno. */
	return of_property_read_string_helper(np, propname, NULL, 0, 0);
}

/* Each step hands the previous child back, which drops its reference and takes one on the next.
   After a full pass child is NULL and nothing is held, but a body that leaves early still holds
   child and must put or keep it. */
#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, NULL); child != NULL; \
	     child = of_get_next_child(parent, child))
/* Visits only children whose status does not disable them; the reference rule on leaving early is
   the same. */
#define for_each_available_child_of_node(parent, child) \
	for (child = of_get_next_available_child(parent, NULL); child != NULL; \
	     child = of_get_next_available_child(parent, child))

#endif
