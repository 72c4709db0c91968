#pragma once
// The Properties dialog's pages as data. A page is a table of at most 20 rows; each row names a
// field of the settings record by its byte offset and type, how the field is shown in the row's
// drop-down (a number format, choice texts, True/False, a text, a kernel name, a colour, or only
// a label), which texts the drop-down offers, and how the edited text is read back (the range a
// number must lie in, what a text that names no choice stores). The engine (dialog2.h) fills,
// reads back and restores every page from these tables alone; the few rows and pages that do
// more carry a named hook.

#include <cstdint>
#include <limits>
#include <span>
#include <string>

class Dialog2;

enum class FieldType : std::uint8_t { None, I8, U8, I32, F32, F64, Chars, Rgb };

enum class RowKind : std::uint8_t {
  Note,        // a label without a value
  Number,      // a number shown with a printf format and read as one number
  Choice,      // a number shown as one of the row's choice texts
  TrueFalse,   // a byte shown as "True" (not 0) or "False"
  Text,        // a zero-ended text of the record
  Kernel,      // a resampling-kernel code shown by its name
  Colour,      // three bytes shown as "r,g,b"
  Expression,  // an f64 entered as a number, a product or a quotient
};

struct Choice {
  const char* text;
  std::int32_t value;
};

// The values a number row accepts. A value outside leaves the field as it was, unless the row
// stores a fixed value on a miss (PageRow::missStores) or clamps to the upper bound.
struct Range {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  bool loOpen = false;  // lo itself is refused
  bool hiOpen = false;  // hi itself is refused
  bool odd = false;
  bool even = false;
  bool hasExcept = false;  // `except` is refused
  double except = 0;
  bool clampHigh = false;  // a value above hi stores hi
  std::span<const double> oneOf;  // when not empty: only these values

  constexpr Range openLow() const { Range r = *this; r.loOpen = true; return r; }
  constexpr Range openHigh() const { Range r = *this; r.hiOpen = true; return r; }
  constexpr Range onlyOdd() const { Range r = *this; r.odd = true; return r; }
  constexpr Range onlyEven() const { Range r = *this; r.even = true; return r; }
  constexpr Range excluding(double v) const { Range r = *this; r.hasExcept = true; r.except = v; return r; }
  constexpr Range clampingHigh() const { Range r = *this; r.clampHigh = true; return r; }

  bool accepts(double v) const;
};

// Every number.
constexpr Range AnyNumber() { return Range{}; }
// v >= lo.
constexpr Range AtLeast(double lo) { Range r; r.lo = lo; return r; }
// v > lo.
constexpr Range Above(double lo) { return AtLeast(lo).openLow(); }
// v <= hi.
constexpr Range AtMost(double hi) { Range r; r.hi = hi; return r; }
// lo <= v <= hi.
constexpr Range Between(double lo, double hi) { Range r; r.lo = lo; r.hi = hi; return r; }
// One of the listed values.
constexpr Range OneOf(std::span<const double> values) { Range r; r.oneOf = values; return r; }

// The hook of an irregular row: a fill and/or a read-back of its own, or a step after the row
// kind's own read-back.
struct ReadState;
struct PageRow;
enum class ReadOutcome : std::uint8_t { Next, Stop };
struct RowHook {
  void (*fill)(Dialog2& dlg, const PageRow& row) = nullptr;
  ReadOutcome (*read)(Dialog2& dlg, ReadState& state, const PageRow& row, const std::string& text) = nullptr;
  void (*afterRead)(Dialog2& dlg, ReadState& state, const PageRow& row) = nullptr;
  // A further test of a number row's value once its range has accepted it: a value refused
  // here leaves the field as it was (a bound that another field of the record sets).
  bool (*accepts)(Dialog2& dlg, const PageRow& row, double value) = nullptr;
};

struct PageRow {
  int row = 0;                 // 1 to 20
  const char* label = "";
  RowKind kind = RowKind::Note;
  FieldType type = FieldType::None;
  std::uint32_t offset = 0;    // byte offset in the settings record
  std::uint32_t size = 0;      // Chars: bytes of the field (at most size - 1 characters)
  const char* format = nullptr;   // Number rows: the printf format of the value
  const char* offered = nullptr;  // the texts offered by the drop-down, separated by '|'
  std::span<const Choice> choices;
  Range range;
  bool missStores = false;     // a miss (a number out of range, a text that names no choice)
  double missValue = 0;        // stores missValue instead of leaving the field
  int missShow = -1;           // Choice: a value without a text shows choices[missShow]
                               // (-1: the text of the row filled before it)
  const char* specialText = nullptr;  // Number: this text stands for specialValue both ways
  double specialValue = 0;
  bool fixedOrExp = false;     // Number: "%f" above 1e-8, else "%e"
  bool oneItem = false;        // the drop-down lists only the current value
  bool viaFloat = false;       // F64: read as a single-precision number
  const char* fallbackText = nullptr;  // Text: only offered texts are stored, any other stores this
  const RowHook* hook = nullptr;

  constexpr PageRow stores(double v) const { PageRow r = *this; r.missStores = true; r.missValue = v; return r; }
  constexpr PageRow showsOnMiss(int choiceIndex) const { PageRow r = *this; r.missShow = choiceIndex; return r; }
  constexpr PageRow special(const char* text, double v) const {
    PageRow r = *this; r.specialText = text; r.specialValue = v; return r;
  }
  constexpr PageRow withHook(const RowHook* h) const { PageRow r = *this; r.hook = h; return r; }
  constexpr PageRow listingOnlyTheValue() const { PageRow r = *this; r.oneItem = true; return r; }
  constexpr PageRow fixedOrExponent() const { PageRow r = *this; r.fixedOrExp = true; return r; }
  constexpr PageRow readAsFloat() const { PageRow r = *this; r.viaFloat = true; return r; }
  constexpr PageRow onlyOffered(const char* fallback) const { PageRow r = *this; r.fallbackText = fallback; return r; }
};

// Row makers, in the order of the page tables' columns.
constexpr PageRow NoteRow(int row, const char* label) {
  PageRow r; r.row = row; r.label = label; return r;
}
constexpr PageRow NumberRow(int row, const char* label, FieldType type, std::uint32_t offset, const char* format,
                            const char* offered, Range range) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Number; r.type = type; r.offset = offset;
  r.format = format; r.offered = offered; r.range = range; return r;
}
constexpr PageRow ChoiceRow(int row, const char* label, FieldType type, std::uint32_t offset,
                            std::span<const Choice> choices, const char* offered) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Choice; r.type = type; r.offset = offset;
  r.choices = choices; r.offered = offered; return r;
}
constexpr PageRow TrueFalseRow(int row, const char* label, std::uint32_t offset) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::TrueFalse; r.type = FieldType::U8; r.offset = offset;
  r.offered = "True|False"; return r;
}
constexpr PageRow TextRow(int row, const char* label, std::uint32_t offset, std::uint32_t size, const char* offered) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Text; r.type = FieldType::Chars; r.offset = offset;
  r.size = size; r.offered = offered; return r;
}
constexpr PageRow KernelRow(int row, const char* label, std::uint32_t offset, const char* offered) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Kernel; r.type = FieldType::I32; r.offset = offset;
  r.offered = offered; return r;
}
constexpr PageRow ColourRow(int row, const char* label, std::uint32_t offset, const char* offered) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Colour; r.type = FieldType::Rgb; r.offset = offset;
  r.offered = offered; return r;
}
constexpr PageRow ExpressionRow(int row, const char* label, std::uint32_t offset, const char* format,
                                const char* offered, Range range) {
  PageRow r; r.row = row; r.label = label; r.kind = RowKind::Expression; r.type = FieldType::F64; r.offset = offset;
  r.format = format; r.offered = offered; r.range = range; return r;
}

// A range of the record that Restore Defaults copies from a default record.
struct FieldRef {
  std::uint32_t offset;
  std::uint32_t size;
};
constexpr FieldRef U8At(std::uint32_t offset) { return {offset, 1}; }
constexpr FieldRef I32At(std::uint32_t offset) { return {offset, 4}; }
constexpr FieldRef F32At(std::uint32_t offset) { return {offset, 4}; }
constexpr FieldRef F64At(std::uint32_t offset) { return {offset, 8}; }
constexpr FieldRef BytesAt(std::uint32_t offset, std::uint32_t size) { return {offset, size}; }

struct settings;

struct PageTable {
  int code = 0;
  std::span<const PageRow> rows;
  std::span<const FieldRef> restore;  // Restore Defaults copies these from a default record
  std::span<const int> readOrder;     // row numbers in read-back order; empty: table order
  void (*afterFill)(Dialog2& dlg) = nullptr;            // after the rows are filled
  void (*afterReadBack)(settings& record) = nullptr;    // after every row was read back
  void (*afterRestore)(settings& record) = nullptr;     // after the restore copy, before the refill

  constexpr PageTable readingInOrder(std::span<const int> order) const { PageTable p = *this; p.readOrder = order; return p; }
  constexpr PageTable afterFilling(void (*f)(Dialog2&)) const { PageTable p = *this; p.afterFill = f; return p; }
  constexpr PageTable afterReadingBack(void (*f)(settings&)) const { PageTable p = *this; p.afterReadBack = f; return p; }
  constexpr PageTable afterRestoring(void (*f)(settings&)) const { PageTable p = *this; p.afterRestore = f; return p; }
};

constexpr PageTable Page(int code, std::span<const PageRow> rows, std::span<const FieldRef> restore = {}) {
  PageTable p; p.code = code; p.rows = rows; p.restore = restore; return p;
}

// The page of a page code, or null when the page has no rows.
const PageTable* FindPageTable(int code);
// Every page table there is (for checks over all of them).
std::span<const PageTable* const> AllPageTables();
