// Checks over every page table there is: fields inside the record and aligned to their type,
// rows 1 to 20 each at most once, at most 35 offered texts, formats that fit the field, restore
// lists inside the record, and page codes that some node of the tree shows.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/settings/settings.h"
#include "properties/categorytree.h"
#include "properties/pagetable.h"
#include "tests/properties/fieldbytes.h"

namespace {

// Byte-wide types, and types with no case here, get 1, so the modulo check in the test holds for
// them at whatever offset they have.
std::uint32_t alignment(FieldType t) {
  switch (t) {
    case FieldType::I32: case FieldType::F32: return 4;
    case FieldType::F64: return 8;
    default: return 1;
  }
}

// A fixedOrExp row passes on its type alone and its format is not looked at. Otherwise a null
// format fails, integers take exactly "%d", and reals need an exact match in the set, so "%.4f" is
// refused.
bool formatFits(const PageRow& r) {
  static const std::set<std::string> reals = {"%f", "%.2f", "%.3f", "%.8f", "%.16f", "%e"};
  bool integer = r.type == FieldType::I8 || r.type == FieldType::U8 || r.type == FieldType::I32;
  if (r.fixedOrExp) return !integer;
  if (!r.format) return false;
  return integer ? std::string(r.format) == "%d" : reals.count(r.format) == 1;
}

TEST(PageTables, EveryTableKeepsToTheRecordAndTheDialog) {
  // Being a set, it folds nodes that share a page code into one entry, so count() below gives 0 or
  // 1.
  std::set<int> treePages;
  for (const TreeNode& n : CategoryTree()) treePages.insert(n.pageCode);
  // With no tables the loop would run zero times and the test would pass without checking
  // anything.
  ASSERT_FALSE(AllPageTables().empty());
  std::set<int> codes;
  for (const PageTable* page : AllPageTables()) {
    SCOPED_TRACE("page " + std::to_string(page->code));
    EXPECT_TRUE(codes.insert(page->code).second) << "two tables";
    EXPECT_EQ(treePages.count(page->code), 1u) << "no node shows it";
    EXPECT_EQ(FindPageTable(page->code), page);
    // Filled before the Note rows are skipped, so the read order may name a note too.
    std::set<int> rows;
    for (const PageRow& r : page->rows) {
      SCOPED_TRACE("row " + std::to_string(r.row));
      EXPECT_TRUE(r.row >= 1 && r.row <= 20);
      EXPECT_TRUE(rows.insert(r.row).second) << "row twice";
      ASSERT_NE(r.label, nullptr);
      if (r.offered) {
        // Texts are separated by bars, so "a|b|c" has two bars and counts as 3.
        EXPECT_LE(1 + std::count(r.offered, r.offered + std::strlen(r.offered), '|'), 35);
      }
      if (r.kind == RowKind::Note) {
        EXPECT_EQ(r.type, FieldType::None);
        continue;
      }
      EXPECT_NE(r.type, FieldType::None);
      // The end is exclusive: a field may finish exactly at kSize.
      EXPECT_LE(r.offset + FieldBytes(r), settings::kSize);
      EXPECT_EQ(r.offset % alignment(r.type), 0u) << "misaligned";
      switch (r.kind) {
        case RowKind::Number: case RowKind::Expression:
          EXPECT_TRUE(formatFits(r)) << (r.format ? r.format : "(none)");
          break;
        case RowKind::Choice:
          EXPECT_FALSE(r.choices.empty());
          EXPECT_TRUE(r.type == FieldType::I32 || r.type == FieldType::U8);
          // With 3 choices the highest index allowed is 2; negative values pass as well.
          EXPECT_LT(r.missShow, static_cast<int>(r.choices.size()));
          break;
        case RowKind::TrueFalse:
          EXPECT_EQ(r.type, FieldType::U8);
          break;
        case RowKind::Text:
          EXPECT_GT(r.size, 1u);
          break;
        case RowKind::Kernel:
          EXPECT_EQ(r.type, FieldType::I32);
          break;
        case RowKind::Colour:
          EXPECT_EQ(r.type, FieldType::Rgb);
          break;
        case RowKind::Note:
          break;
      }
    }
    for (const FieldRef& f : page->restore) {
      EXPECT_GT(f.size, 0u);
      EXPECT_LE(f.offset + f.size, settings::kSize) << f.offset;
    }
    for (int n : page->readOrder) EXPECT_EQ(rows.count(n), 1u) << "read order names row " << n;
  }
}

}  // namespace
