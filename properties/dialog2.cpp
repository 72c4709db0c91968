/*
 * Moves values between a settings record and the text rows of the Properties dialog, driven by
 * page tables that give each row's kind, type, byte offset and range. FillPage turns fields into
 * texts; ReadBackPage parses the texts and writes them straight into the caller's record. Changing
 * the page or pressing OK reads back the page shown, so a refill without a read-back discards what
 * was typed. OpenAt sets the node and row to open at, and OnInitDialog builds the lookup slots
 * before it shows a page.
 */
#include "properties/dialog2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app/settings/settings.h"
#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "properties/rowtext.h"

namespace {

bool isIntegerType(FieldType t) { return t == FieldType::I8 || t == FieldType::U8 || t == FieldType::I32; }

// The special text wins over any format. With fixedOrExp, 0.5 takes "%f", while 0, negative values
// and those up to 1e-8 take "%e".
std::string formatValue(const PageRow& row, double v) {
  if (row.specialText && v == row.specialValue) return row.specialText;
  if (isIntegerType(row.type)) return FormatText("%d", static_cast<int>(v));
  const char* format = row.fixedOrExp ? (v > 1e-8 ? "%f" : "%e") : row.format;
  return FormatText(format ? format : "%f", v);
}

}  // namespace

bool Range::accepts(double v) const {
  if (std::isnan(v)) return false;
  // A list of allowed values replaces the other tests: bounds, exception and parity are then not
  // looked at.
  if (!oneOf.empty()) return std::find(oneOf.begin(), oneOf.end(), v) != oneOf.end();
  if (loOpen ? !(v > lo) : !(v >= lo)) return false;
  if (hiOpen ? !(v < hi) : !(v <= hi)) return false;
  if (hasExcept && v == except) return false;
  if (odd || even) {
    // Integers only: odd and even rows hold integer fields.
    long long i = static_cast<long long>(v);
    // Compared with 0 rather than 1, because -3 % 2 is -1 in C++.
    bool isOdd = (i % 2) != 0;
    if (odd && !isOdd) return false;
    if (even && isOdd) return false;
  }
  return true;
}

// NaN marks a row that has not been parsed as a number in this pass, which a 0 could not tell from
// a typed zero.
ReadState::ReadState() { std::fill(std::begin(parsed), std::end(parsed), std::numeric_limits<double>::quiet_NaN()); }

// Copies through memcpy because an offset need not be aligned for its type. A byte of 0xFF reads
// as -1 from an I8 field and as 255 from a U8 field.
double FieldValue(const std::uint8_t* bytes, FieldType type, std::uint32_t offset) {
  const std::uint8_t* p = bytes + offset;
  switch (type) {
    case FieldType::I8: return static_cast<std::int8_t>(*p);
    case FieldType::U8: return *p;
    case FieldType::I32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case FieldType::F32: { float v; std::memcpy(&v, p, 4); return v; }
    case FieldType::F64: { double v; std::memcpy(&v, p, 8); return v; }
    default: return 0;
  }
}

// Does no range check; that is the caller's part. Integer types drop the fraction, and the byte
// types keep the low eight bits, so 300 in a U8 field is stored as 44.
void StoreFieldValue(std::uint8_t* bytes, FieldType type, std::uint32_t offset, double value) {
  std::uint8_t* p = bytes + offset;
  switch (type) {
    case FieldType::I8: *p = static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>(value))); break;
    case FieldType::U8: *p = static_cast<std::uint8_t>(static_cast<int>(value)); break;
    case FieldType::I32: { std::int32_t v = static_cast<std::int32_t>(value); std::memcpy(p, &v, 4); break; }
    case FieldType::F32: { float v = static_cast<float>(value); std::memcpy(p, &v, 4); break; }
    case FieldType::F64: std::memcpy(p, &value, 8); break;
    default: break;
  }
}

// Walks the tree with FillPage alone, so nothing is read back and the record keeps its defaults.
// Empty rows are included, and a page that two nodes share comes twice.
PageTexts AllPageTexts() {
  auto defaults = std::make_unique<settings>();
  Dialog2 dialog(*defaults);
  PageTexts texts;
  for (const TreeNode& node : CategoryTree()) {
    dialog.FillPage(node.pageCode);
    for (int r = 1; r <= Dialog2::kRows; r++) {
      const RowView& row = dialog.Row(r);
      texts.labels.push_back(row.label);
      texts.values.push_back(row.edit);
      texts.values.insert(texts.values.end(), row.items.begin(), row.items.end());
    }
  }
  return texts;
}

void ShowDialogMessage(const std::string& text) {
  platform::ui().message(text, platform::kProgramName, platform::Icon::Warning);
}

Dialog2::Dialog2(settings& record, PageLookup pages) : record_(record), pages_(pages) {
  // -1 means that no node has this slot; 0 would be the root's index.
  nodeSlots_.fill(-1);
  pageNames_.fill("");
}

std::uint8_t* Dialog2::Bytes() { return reinterpret_cast<std::uint8_t*>(&record_); }

void Dialog2::OpenAt(int node, int row) {
  // The shift by one makes room for node -1, the root, in slot 0. Clamping keeps a wild number
  // inside the table: 500 becomes slot 159.
  slotToOpen_ = std::clamp(node + 1, 0, kTreeSlots - 1);
  focusRow_ = row;
}

void Dialog2::OnInitDialog() {
  std::span<const TreeNode> tree = CategoryTree();
  for (std::size_t i = 0; i < tree.size(); i++) {
    const TreeNode& n = tree[i];
    int nodeSlot = n.nodeNumber + 1, nameSlot = n.pageCode + 1;
    if (nodeSlot >= 0 && nodeSlot < kTreeSlots) nodeSlots_[nodeSlot] = static_cast<int>(i);
    if (nameSlot >= 0 && nameSlot < kTreeSlots) pageNames_[nameSlot] = n.name;
  }
  if (NodeToOpen() >= 0) OnTreeSelChanged(NodeToOpen());
}

void Dialog2::OnTreeSelChanged(int treeIndex) {
  std::span<const TreeNode> tree = CategoryTree();
  // Checked before the read-back, so a bad index leaves the page and the record as they are.
  if (treeIndex < 0 || treeIndex >= static_cast<int>(tree.size())) return;
  (void)ReadBackPage();
  // The page changes even when the read-back stopped at a bad entry: rows read before it are
  // stored, and the remaining typed texts are lost in the refill.
  selected_ = treeIndex;
  FillPage(tree[treeIndex].pageCode);
}

bool Dialog2::OnOK() { return ReadBackPage(); }

void Dialog2::OnRestoreDefaults() {
  if (const PageTable* page = pages_(currentPage_)) {
    auto defaults = std::make_unique<settings>();
    const auto* from = reinterpret_cast<const std::uint8_t*>(defaults.get());
    // Copies only the fields this page lists, byte for byte from a fresh record; other pages keep
    // their settings.
    for (const FieldRef& f : page->restore) std::memcpy(Bytes() + f.offset, from + f.offset, f.size);
    if (page->afterRestore) page->afterRestore(record_);
  }
  FillPage(currentPage_);
}

void Dialog2::OnRestoreAllDefaults() {
  record_.resetToDefaults();
  // Without this refill the rows would keep the old texts, and the next read-back would write them
  // over the defaults.
  FillPage(currentPage_);
}

// The requested row counts once; later calls give 1 until OpenAt sets another. A row outside 1 to
// kRows gives 0.
int Dialog2::TakeFocusRow() {
  int row = focusRow_ >= 1 && focusRow_ <= kRows ? focusRow_ : 0;
  focusRow_ = 1;
  return row;
}

// ---- rows ----

void Dialog2::SetRowLabel(int row, std::string_view text) { Row(row).label = text; }

void Dialog2::ClearRowLabels() {
  for (RowView& r : rows_) r.label.clear();
}

void Dialog2::ClearRows() {
  for (RowView& r : rows_) {
    r.edit.clear();
    r.items.clear();
  }
  ClearRowLabels();
}

void Dialog2::FillCombo(int row, std::string_view current, const char* offered) {
  RowView& r = Row(row);
  r.edit = current;
  r.items = SplitOffered(offered);
}

void Dialog2::FillTrueFalseCombo(int row, std::uint8_t value) { FillCombo(row, value ? "True" : "False", "True|False"); }

// ---- filling ----

void Dialog2::FillPage(int code) {
  currentPage_ = code;
  // Until a page has been filled, ReadBackPage leaves the record alone, since empty rows are no
  // input.
  pageShown_ = true;
  ClearRows();
  // Cleared once for the page, not for each row: a Choice whose value matches nothing and has no
  // missShow entry shows the text last set here by an earlier row.
  fillText_.clear();
  if (const PageTable* page = pages_(code)) {
    for (const PageRow& row : page->rows) {
      SetRowLabel(row.row, row.label);
      // A fill hook replaces the standard filling of its row; the label is set either way.
      if (row.hook && row.hook->fill) {
        row.hook->fill(*this, row);
      } else {
        fillRow(row);
      }
    }
    if (page->afterFill) page->afterFill(*this);
  }
  int nameSlot = code + 1;
  // Names come from OnInitDialog; before it, the caption is empty.
  caption_ = nameSlot >= 0 && nameSlot < kTreeSlots ? pageNames_[nameSlot] : "";
}

void Dialog2::fillRow(const PageRow& row) {
  const std::uint8_t* bytes = Bytes();
  switch (row.kind) {
    case RowKind::Note:
      break;
    case RowKind::Number:
    case RowKind::Expression: {
      fillText_ = formatValue(row, FieldValue(bytes, row.type, row.offset));
      if (row.oneItem) {
        Row(row.row).edit = fillText_;
        Row(row.row).items = {fillText_};
      } else {
        FillCombo(row.row, fillText_, row.offered);
      }
      break;
    }
    case RowKind::Choice: {
      auto value = static_cast<std::int32_t>(FieldValue(bytes, row.type, row.offset));
      auto hit = std::find_if(row.choices.begin(), row.choices.end(), [&](const Choice& c) { return c.value == value; });
      if (hit != row.choices.end()) {
        fillText_ = hit->text;
      } else if (row.missShow >= 0 && row.missShow < static_cast<int>(row.choices.size())) {
        fillText_ = row.choices[row.missShow].text;
      }
      FillCombo(row.row, fillText_, row.offered);
      break;
    }
    case RowKind::TrueFalse:
      FillTrueFalseCombo(row.row, bytes[row.offset]);
      break;
    case RowKind::Text: {
      const char* text = reinterpret_cast<const char*>(bytes + row.offset);
      // The length is bounded by the field size, so a field without a terminating zero is not read
      // past its end.
      FillCombo(row.row, std::string_view(text, ::strnlen(text, row.size)), row.offered);
      break;
    }
    case RowKind::Kernel: {
      KernelCodeToName(static_cast<std::int32_t>(FieldValue(bytes, FieldType::I32, row.offset)), fillText_);
      FillCombo(row.row, fillText_, row.offered);
      break;
    }
    case RowKind::Colour:
      fillText_ = FormatText("%d,%d,%d", bytes[row.offset], bytes[row.offset + 1], bytes[row.offset + 2]);
      FillCombo(row.row, fillText_, row.offered);
      break;
  }
}

// ---- reading back ----

bool Dialog2::ReadBackPage() {
  // Returns false at the first row that stops, with its number in failedRow_. Rows are stored one
  // by one, so those before it stay changed, those after it are not read and afterReadBack does
  // not run.
  failedRow_ = 0;
  if (!pageShown_) return true;
  const PageTable* page = pages_(currentPage_);
  if (!page) return true;
  ReadState state;
  auto readOne = [&](const PageRow& row) {
    const std::string& text = Row(row.row).edit;
    ReadOutcome outcome = row.hook && row.hook->read ? row.hook->read(*this, state, row, text)
                                                     : readRow(state, row, text);
    if (outcome == ReadOutcome::Stop) {
      failedRow_ = row.row;
      return false;
    }
    // Runs only after the row has been read, so it can use the stored field and the parsed value.
    if (row.hook && row.hook->afterRead) row.hook->afterRead(*this, state, row);
    return true;
  };
  if (page->readOrder.empty()) {
    for (const PageRow& row : page->rows)
      if (!readOne(row)) return false;
  } else {
    for (int n : page->readOrder) {
      // With a read order, rows it leaves out are not read back, and a number without a row is
      // passed over.
      auto row = std::find_if(page->rows.begin(), page->rows.end(), [n](const PageRow& r) { return r.row == n; });
      if (row != page->rows.end() && !readOne(*row)) return false;
    }
  }
  if (page->afterReadBack) page->afterReadBack(record_);
  return true;
}

ReadOutcome Dialog2::readRow(ReadState& state, const PageRow& row, const std::string& text) {
  std::uint8_t* bytes = Bytes();
  switch (row.kind) {
    case RowKind::Note:
      break;
    case RowKind::Number: {
      // The special value skips the range test and leaves parsed at NaN.
      if (row.specialText && text == row.specialText) {
        StoreFieldValue(bytes, row.type, row.offset, row.specialValue);
        break;
      }
      double v = 0;
      if (isIntegerType(row.type)) {
        std::int32_t i = 0;
        if (!ParseIntegerText(text, i)) {
          ShowDialogMessage(kEnterAnInteger);
          return ReadOutcome::Stop;
        }
        v = i;
      } else {
        // A float row takes the double nearest to the text, then the float nearest to it.
        if (!ParseNumberText(text, v) ||
            ((row.type == FieldType::F32 || row.viaFloat) && !std::isfinite(static_cast<float>(v)))) {
          ShowDialogMessage(kEnterANumber);
          return ReadOutcome::Stop;
        }
        // The range test and hooks then see the value a float holds: a typed 0.1 becomes about
        // 0.1000000015.
        if (row.type == FieldType::F32 || row.viaFloat) v = static_cast<float>(v);
      }
      state.parsed[row.row] = v;
      // parsed already holds the value as typed. With hi at 100 and included, 250 stays in parsed
      // while 100 goes on to the tests and the field.
      if (row.range.clampHigh && v > row.range.hi) v = row.range.hi;
      bool hookRefuses = row.hook && row.hook->accepts && !row.hook->accepts(*this, row, v);
      if (row.range.accepts(v) && !hookRefuses) {
        StoreFieldValue(bytes, row.type, row.offset, v);
      } else if (row.missStores) {
        // A refused number brings no message: it stores missValue where the row has one, else the
        // field keeps its old value.
        StoreFieldValue(bytes, row.type, row.offset, row.missValue);
      }
      break;
    }
    case RowKind::Choice: {
      auto hit = std::find_if(row.choices.begin(), row.choices.end(), [&](const Choice& c) { return text == c.text; });
      if (hit != row.choices.end()) {
        StoreFieldValue(bytes, row.type, row.offset, hit->value);
      } else if (row.missStores) {
        StoreFieldValue(bytes, row.type, row.offset, row.missValue);
      }
      break;
    }
    case RowKind::TrueFalse:
      // Any other text, even "true", leaves the byte unchanged.
      if (text == "True") bytes[row.offset] = 1;
      else if (text == "False") bytes[row.offset] = 0;
      break;
    case RowKind::Text: {
      std::string_view stored = text;
      if (row.fallbackText) {
        std::vector<std::string> offered = SplitOffered(row.offered);
        // Rows with a fallback take only the offered texts; others take any text.
        if (std::find(offered.begin(), offered.end(), text) == offered.end()) stored = row.fallbackText;
      }
      // The terminating zero must fit too: a field of 8 bytes takes up to 7, and a longer text
      // leaves it unchanged.
      if (stored.size() + 1 <= row.size) {
        std::memcpy(bytes + row.offset, stored.data(), stored.size());
        bytes[row.offset + stored.size()] = 0;
      }
      break;
    }
    case RowKind::Kernel: {
      // The code that is stored when KernelNameToCode leaves it untouched.
      std::int32_t code = 3;
      KernelNameToCode(text, code);
      StoreFieldValue(bytes, FieldType::I32, row.offset, code);
      break;
    }
    case RowKind::Colour: {
      ColorTriple colour;
      // A non-null result is the message to show; the three bytes are written only when parsing
      // succeeds.
      if (const char* failure = colour.Parse(text)) {
        ShowDialogMessage(failure);
        return ReadOutcome::Stop;
      }
      colour.StoreRGB(bytes + row.offset);
      break;
    }
    case RowKind::Expression: {
      double v = 0;
      try {
        v = ParseEntry(text);
      } catch (const char*) {
        break;  // a text that is no number, product or quotient keeps the field, silently
      }
      // accepts() refuses NaN but would let an infinity through where the bounds allow it, hence
      // the separate test. A refused value keeps the field without a message.
      if (std::isfinite(v) && row.range.accepts(v)) StoreFieldValue(bytes, row.type, row.offset, v);
      break;
    }
  }
  return ReadOutcome::Next;
}
