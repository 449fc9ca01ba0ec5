// Device trees as the kernel side holds them (unflattened blobs, the
// platform devices made from their nodes), for the test API's
// hk::DeviceTree.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <linux/of.h>
#include <linux/platform_device.h>
}

namespace hk::of {

// An unflattened tree: its nodes, properties and the strings and values
// they point to, all owned here.
struct Tree {
  std::vector<char> blob;
  std::deque<device_node> nodes;
  std::deque<property> props;
  std::deque<std::string> strings;
  std::deque<std::vector<char>> values;
  struct Made {
    device_node* np;
    platform_device* pdev;
  };
  std::vector<Made> devices;
  device_node* root = nullptr;
  // Probes of drivers bound to this tree's nodes that succeeded, and that
  // failed with an error other than a deferral (note_probe).
  int probes_bound = 0;
  int probes_failed = 0;

  const char* keep(std::string s) {
    strings.push_back(std::move(s));
    return strings.back().c_str();
  }
};

// Unflattens a blob and registers the tree with the of_* API; nullptr and
// *error set when it is no blob or damaged.
std::unique_ptr<Tree> unflatten(std::vector<char> blob, std::string* error);
// Unregisters a tree (before it is deleted).
void forget(Tree* t);
// A node by path, or nullptr.
device_node* find(Tree* t, const std::string& path);
// Platform devices for the root's children with a compatible string and
// status okay, and the children of simple-bus nodes, in tree order.
std::vector<platform_device*> populate(Tree* t);
void depopulate(Tree* t);
platform_device* device(Tree* t, const std::string& path);
// References held on the tree's nodes, and which (" /path(n)" each).
int node_refs(const Tree* t);
std::string held_refs(const Tree* t);
// Counts a driver's probe of a node (the driver core calls it with the
// probe's result) in the tree the node belongs to.
void note_probe(const device_node* np, int ret);

// Shared by the files of the of_* API (tree, properties, platform, graph).
// Every tree registered by unflatten(), oldest first.
std::vector<Tree*>& trees();
// The tree that holds np, or nullptr.
Tree* tree_of(const device_node* np);
// The node of t with this phandle, or nullptr (also for phandle 0).
device_node* find_phandle(const Tree* t, phandle ph);
// How well np matches a compatible string, device type and node name, as
// 5.10's __of_device_is_compatible() scores it: 0 for no match.
int score(const device_node* np, const char* compat, const char* type, const char* name);

}  // namespace hk::of
