// The category tree: its nodes in order with their parents and page codes, the node numbers
// by which the dialog opens at a node, and what opening at a node selects and shows.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/properties.h"
#include "app/settings/settings.h"
#include "properties/categorytree.h"
#include "properties/dialog2.h"

namespace {

TEST(CategoryTree, NodesInOrderUnderEarlierParents) {
  std::span<const TreeNode> tree = CategoryTree();
  ASSERT_EQ(tree.size(), 123u);
  // Samples along the table: position (1-based), name, parent, page code.
  struct Sample {
    int position;
    const char* name;
    int parent, page;
  } samples[] = {{1, "Properties", 0, -1},        {5, "TGA", 3, 156},
                 {13, "TGA", 7, 156},             {18, "Basic Operations", 1, 10},
                 {27, "Apply Curve", 26, 79},     {45, "Gaussian Blur", 43, 59},
                 {68, "Noise", 1, 127},           {104, "UnSpot", 99, 151},
                 {115, "Miscellaneous", 1, 93},   {116, "Arbitrary", 33, 30},
                 {120, "Seam Carving", 33, 81},   {123, "Steps 17 to 32", 121, 102}};
  for (const Sample& s : samples) {
    const TreeNode& n = tree[s.position - 1];
    EXPECT_STREQ(n.name, s.name) << s.position;
    EXPECT_EQ(n.parent, s.parent) << s.position;
    EXPECT_EQ(n.pageCode, s.page) << s.position;
  }
  std::set<int> numbers;
  for (std::size_t i = 0; i < tree.size(); i++) {
    // Inserted as the last child of a node already in the tree.
    EXPECT_GE(tree[i].parent, i == 0 ? 0 : 1) << tree[i].name;
    EXPECT_LT(tree[i].parent, static_cast<int>(i) + 1) << tree[i].name;
    EXPECT_TRUE(numbers.insert(tree[i].nodeNumber).second) << "node number twice: " << tree[i].nodeNumber;
    // The shell's query maps each node number to the page this node shows.
    EXPECT_EQ(PageOfNode(tree[i].nodeNumber), tree[i].pageCode) << tree[i].name;
  }
  int renumbered = 0;
  for (const TreeNode& n : tree) renumbered += n.nodeNumber != n.pageCode;
  EXPECT_EQ(renumbered, 9);
  for (int unused : {7, 8, 17, 18, 19, 23, 24, 35, 36, 37, 39, 40, 43, 48, 49, 66, 97, 98, 99, 103, 104, 105, 106, 107,
                     108, 111, 112, 115, 123, 130, 132, 133, 134, 137, 138, 139, 158})
    EXPECT_EQ(numbers.count(unused), 0u) << unused;
}

TEST(CategoryTree, OpeningAtANodeSelectsItAndShowsItsPage) {
  struct Case {
    int node;
    int position;  // 1-based tree position selected; 0: none
    int page;
    const char* caption;
  } cases[] = {
      {-1, 1, -1, "Properties"},   {-7, 1, -1, "Properties"},   {119, 4, 120, "IFS"},
      {120, 12, 121, "IFS"},       {121, 14, 122, "Y & Ey"},    {122, 15, 123, "Cb & Cr"},
      {156, 5, 156, "TGA"},        {157, 13, 156, "TGA"},       {10, 18, 10, "Basic Operations"},
      {93, 115, 93, "Miscellaneous"}, {111, 0, -1, "Dialog"},   {123, 0, -1, "Dialog"},
      {158, 0, -1, "Dialog"},      {400, 0, -1, "Dialog"},
  };
  for (const Case& c : cases) {
    auto record = std::make_unique<settings>();
    Dialog2 dlg(*record);
    dlg.OpenAt(c.node, 1);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.SelectedNode(), c.position - 1) << c.node;
    EXPECT_EQ(dlg.CurrentPage(), c.page) << c.node;
    EXPECT_EQ(dlg.Caption(), c.caption) << c.node;
    if (c.position == 0 || c.page == 10) {
      for (int r = 1; r <= Dialog2::kRows; r++) {
        EXPECT_TRUE(dlg.Row(r).label.empty() && dlg.Row(r).edit.empty() && dlg.Row(r).items.empty()) << c.node;
      }
    }
  }
}

}  // namespace
