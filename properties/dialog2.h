#pragma once
// Dialog2: the Properties dialog without its widgets. It edits the live settings record in
// place: a tree of category nodes (categorytree.h), one page of at most 20 rows at a time, each
// row a label and a drop-down with an edit field. Choosing a node reads the page on show back
// into the record and fills the chosen node's page; OK reads back the page on show and closes
// unless a row's text is not a number; Cancel closes without that last read-back and undoes
// nothing. Restore Defaults copies the page's fields from a default record; Restore All
// Defaults the whole record but the word at byte 4.
//
// The Qt dialog (properties/qt) shows this state and hands the user's actions to it; the
// messages go through platform::ui().

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "properties/categorytree.h"
#include "properties/pagetable.h"

struct settings;

// What one row of the dialog shows.
struct RowView {
  std::string label;
  std::string edit;                // the text of the drop-down's edit field
  std::vector<std::string> items;  // the texts its list offers
};

// What the rows read back so far in one read-back: the number each row parsed (NaN for rows
// that parsed none), for rows that depend on the rows before them.
struct ReadState {
  double parsed[21];
  ReadState();
};

class Dialog2 {
 public:
  static constexpr int kRows = 20;

  // The page tables come from `pages` (the program's own tables unless a test gives others).
  using PageLookup = const PageTable* (*)(int code);
  explicit Dialog2(settings& record, PageLookup pages = FindPageTable);

  // The opening request of DoModalAtPage: the node whose slot is node + 1 (clamped to 0..159)
  // is selected when the dialog opens, and the row's drop-down gets the focus at the first
  // paint (rows 1 to 20; other rows move the focus nowhere).
  void OpenAt(int node, int row);

  // Builds the node and page-name tables from the tree and selects the node to open, which
  // fills its page. A slot without a node selects nothing: empty rows, caption "Dialog".
  void OnInitDialog();

  // The user chose another node (a position in CategoryTree()): the page on show is read back
  // (a failure shows its message and is otherwise ignored), then the node's page is filled.
  void OnTreeSelChanged(int treeIndex);

  // OK: true when the page on show was read back completely (the dialog then closes with 1).
  bool OnOK();
  void OnRestoreDefaults();
  void OnRestoreAllDefaults();

  // The focus rule of painting: the requested row the first time (0 when it is not 1..20),
  // row 1 every later time.
  int TakeFocusRow();
  // The row whose text a failed read-back could not read (0 after a complete one).
  int FailedRow() const { return failedRow_; }

  // Shows a page: clears the rows, fills them from the page's table, sets the caption.
  void FillPage(int code);
  // Writes the rows of the page on show back into the record, in the page's read order.
  // False when a row's text is not a number: the message has been shown, the rows before it
  // are stored, it and the rows after it are not.
  bool ReadBackPage();

  // Row helpers; rows count from 1 and are clamped into 1..20.
  void SetRowLabel(int row, std::string_view text);
  void ClearRowLabels();
  void ClearRows();
  // The edit field shows `current`, the list offers the '|'-separated texts (at most 35).
  void FillCombo(int row, std::string_view current, const char* offered);
  void FillTrueFalseCombo(int row, std::uint8_t value);

  settings& Record() { return record_; }
  std::uint8_t* Bytes();
  RowView& Row(int row) { return rows_[clampRow(row) - 1]; }
  const RowView& Row(int row) const { return rows_[clampRow(row) - 1]; }
  const std::string& Caption() const { return caption_; }
  int CurrentPage() const { return currentPage_; }
  // Positions in CategoryTree(): the selected node, and the node stored in the slot to open
  // (expanded after every fill); -1 for none.
  int SelectedNode() const { return selected_; }
  int NodeToOpen() const { return nodeSlots_[slotToOpen_]; }
  // The node stored at a slot (node number + 1), -1 for none.
  int NodeAtSlot(int slot) const { return slot >= 0 && slot < kTreeSlots ? nodeSlots_[slot] : -1; }
  // The text buffer that number, choice, kernel and colour rows share while a page is filled:
  // empty at the start of every fill, so a value without a choice text shows what the row
  // before it left.
  std::string& FillText() { return fillText_; }

 private:
  static int clampRow(int row) { return row < 1 ? 1 : row > kRows ? kRows : row; }
  void fillRow(const PageRow& row);
  ReadOutcome readRow(ReadState& state, const PageRow& row, const std::string& text);

  settings& record_;
  PageLookup pages_;
  int currentPage_ = -1;
  bool pageShown_ = false;
  std::array<int, kTreeSlots> nodeSlots_;
  std::array<const char*, kTreeSlots> pageNames_;
  int slotToOpen_ = 0;
  int focusRow_ = 1;
  int selected_ = -1;
  int failedRow_ = 0;
  std::string caption_ = "Dialog";
  std::string fillText_;
  std::array<RowView, kRows> rows_;
};

// The texts the pages show on a record of default values: every row label, and every text of
// the drop-downs (edit fields and lists). The dialog sizes its columns to the widest of them.
struct PageTexts {
  std::vector<std::string> labels;
  std::vector<std::string> values;
};
PageTexts AllPageTexts();

// Reading and writing one field of the record as a number.
double FieldValue(const std::uint8_t* bytes, FieldType type, std::uint32_t offset);
void StoreFieldValue(std::uint8_t* bytes, FieldType type, std::uint32_t offset, double value);

// Shows a failure of the dialog in a message box (the program's name as caption).
void ShowDialogMessage(const std::string& text);
