#pragma once
// The Properties dialog on screen: the category tree on the left, 20 rows of a framed label and
// an editable drop-down on the right, and the buttons OK, Cancel, Restore Defaults and Restore
// All Defaults. Everything it shows and does comes from its Dialog2; the widgets only show that
// state and hand over the user's edits and choices.

#include <array>
#include <vector>

#include <QDialog>

#include "properties/dialog2.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class PropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PropertiesDialog(settings& record, QWidget* parent = nullptr);

  // Opens the dialog at a node and row and runs it: 1 for OK, 2 for Cancel.
  int DoModalAt(int node, int row);

  Dialog2& engine() { return engine_; }
  QTreeWidget* tree() const { return tree_; }
  QComboBox* combo(int row) const { return combos_[row - 1]; }
  QLabel* label(int row) const { return labels_[row - 1]; }
  QLabel* number(int row) const { return numbers_[row - 1]; }
  // The position in the category tree of a tree item.
  int nodeOf(QTreeWidgetItem* item) const;

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildTree();
  // Places the widgets: the layout in dialog units, with the tree, the row numbers, the label boxes
  // and the drop-downs widened where the font needs more room for the widest text they show
  // on any page, so that no text is cut and the dialog keeps its size from page to page.
  void layOut();
  void onNodeChosen(QTreeWidgetItem* item);
  // Engine to widgets: caption, labels and drop-downs; the node to open is expanded.
  void showPage();
  // Widgets to engine: the edit field of every row.
  void takeEdits();
  void focusRow(int row);
  void restore(bool all);

  Dialog2 engine_;
  QTreeWidget* tree_ = nullptr;
  std::vector<QTreeWidgetItem*> items_;  // one per node of the category tree
  std::array<QLabel*, Dialog2::kRows> numbers_{};
  std::array<QLabel*, Dialog2::kRows> labels_{};
  std::array<QComboBox*, Dialog2::kRows> combos_{};
  std::array<QPushButton*, 4> buttons_{};
};

// Runs the dialog on the program's settings record (the Ui's Properties query).
int RunPropertiesDialog(int node, int row);
