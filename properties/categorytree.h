#pragma once
// The category tree of the Properties dialog: 123 nodes in the order they are inserted, each
// under its parent, with the page code whose rows it shows and the node number by which the
// dialog is opened at it. The node number equals the page code except at nine nodes.

#include <span>
#include <string_view>

struct TreeNode {
  const char* name;
  int parent;      // the 1-based position of the parent node in the tree; 0 for the root
  int pageCode;    // -1 to 156: the rows shown, and the caption's entry
  int nodeNumber;  // -1 to 157: DoModalAtPage opens the node stored at slot nodeNumber + 1
};

std::span<const TreeNode> CategoryTree();

// Slots of the node and page-name tables: 160, indexed by number + 1.
inline constexpr int kTreeSlots = 160;
