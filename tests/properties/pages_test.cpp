// The program's page tables in the engine: every node of the tree opens its page with its rows
// and labels, Restore Defaults of every page restores exactly its fields, the rows read typed
// texts back by their ranges (one table of cases over all pages), irregular rows show their
// values, and the pages with steps of their own (read order, derived IFS parameters, periodic
// patterns and offsets, step names) do them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "numeric/progress.h"
#include "platform/testing/scripted_ui.h"
#include "properties/categorytree.h"
#include "properties/dialog2.h"
#include "properties/rowtext.h"
#include "tests/properties/fieldbytes.h"

namespace {

using platform::testing::ScriptedUi;

// The tests work on the record by byte offset, so fields of every type can be set, compared and
// reported in the same way.
std::uint8_t* bytesOf(settings& s) { return reinterpret_cast<std::uint8_t*>(&s); }

// Searches by row number, because the program's pages leave gaps: page 5 has 8 rows and its last
// one is row 10. An index into the table would find the wrong row. Returns nullptr when the page
// or the row does not exist.
const PageRow* findRow(int page, int row) {
  const PageTable* table = FindPageTable(page);
  if (!table) return nullptr;
  for (const PageRow& r : table->rows)
    if (r.row == row) return &r;
  return nullptr;
}

// ---- the tree: every node opens its page ----

TEST(ProgramPages, EveryNodeOpensItsPageWithItsRows) {
  // Page code -> rows on the page (labels and drop-downs), and the last row with its label.
  struct Expected {
    // The two numbers differ where a page leaves rows blank, so together they catch a row that is
    // lost as well as one that has moved.
    int rows, lastRow;
    const char* lastLabel;
  };
  // Keyed by page code, with -1 for the root's page. Notes count as rows too: the last row of page
  // 47 is a line of explanation without a field.
  const std::map<int, Expected> pages = {
      {-1, {2, 2, "Auto Menu"}},
      {2, {2, 2, "Compression Level"}},
      {3, {2, 2, "Color Space"}},
      {4, {1, 1, "Bit Depth per Channel"}},
      {5, {8, 10, "Destroy Cont. Temp. at End"}},
      {6, {3, 4, "Compress (8 bit only)"}},
      {9, {1, 1, "Shift Amount"}},
      {11, {1, 1, "Constant (Fraction of Domain)"}},
      {12, {1, 1, "Constant"}},
      {13, {1, 1, "Gamma"}},
      {14, {1, 1, "Coefficient"}},
      {15, {1, 1, "Coefficient"}},
      {16, {3, 3, "Radius for Outlier Smoothing"}},
      {38, {16, 16, "Center Cross Color"}},
      {20, {7, 8, "No Floating Point Buffer)"}},
      {22, {10, 11, "Halo Suppression"}},
      {25, {20, 20, "Number of Threads"}},
      {29, {12, 16, "Test Reduction Params. 1, 2, 3"}},
      {30, {16, 16, "the floating point buffer."}},
      {31, {8, 8, "Use Scratch Disk"}},
      {32, {1, 1, "Bicubic Sharpening Factor"}},
      {33, {1, 1, "Order"}},
      {34, {1, 1, "Blur Amount for Reductions"}},
      {21, {3, 5, "Show This Dialog Automatically"}},
      {26, {15, 20, "Show Information"}},
      {27, {6, 10, "Use YCbCr Shortcut"}},
      {28, {19, 20, "Layer 16 Number of Neurons"}},
      {42, {7, 7, "Change in Vertical Offset"}},
      {44, {1, 1, "Iterations for Extra Accuracy"}},
      {45, {2, 2, "Perspective Crop"}},
      {46, {5, 5, "Background Blue"}},
      {47, {8, 8, "(\"-1\" is no normalization)"}},
      {51, {1, 1, "Iterations"}},
      {52, {5, 5, "Motion Blur Angle"}},
      {53, {4, 4, "Gaussian Weighted"}},
      {54, {3, 3, "Masked Input"}},
      {55, {5, 5, "Use Bilateral Median"}},
      {56, {5, 5, "Mode"}},
      {57, {10, 11, "(Color Space Must be Y**)"}},
      {58, {6, 6, "(3) Sharpening Threshold"}},
      {59, {2, 2, "Sy"}},
      {61, {17, 20, "Pyramid Mode"}},
      {62, {3, 3, "Radius for Outlier Removal"}},
      {63, {3, 3, "B (Background)"}},
      {64, {19, 20, "Mode"}},
      {65, {2, 2, "Allow Preprocessing"}},
      {67, {1, 1, "Weight for Bottom Layer"}},
      {68, {7, 10, "Error Mode"}},
      {69, {2, 2, "Extra Interpolation Accuracy"}},
      {73, {4, 4, "Extra Interpolation Accuracy"}},
      {74, {9, 9, "Radius for Outlier Removal"}},
      {78, {14, 15, "Farbman Epsilon"}},
      {71, {4, 4, "Norm"}},
      {72, {5, 5, "Zero Normalization"}},
      {75, {2, 2, "Cursor Radius"}},
      {76, {2, 2, "Autoregressive Height"}},
      {77, {11, 16, "Offset for Even Scale"}},
      {90, {1, 1, "Conditional"}},
      {91, {4, 4, "Frame Window Blue Level"}},
      {92, {3, 3, "Bicubic Parameter"}},
      {93, {10, 14, "Number of Backups for Undo"}},
      {94, {7, 12, "Vertical Resolution"}},
      {101, {16, 16, "16.  NoOp"}},
      {102, {16, 16, "32.  NoOp"}},
      {114, {1, 1, "Scroll Amount"}},
      {115, {1, 1, "Scroll Lock Multiple Windows"}},
      {110, {1, 1, "No Floating Point Buffers"}},
      {120, {7, 7, "Use Scratch Disk"}},
      {121, {8, 9, "Tile Height"}},
      {122, {13, 15, "Y & E: Sharpening Factor"}},
      {123, {12, 13, "Cr: Maximum Multiplier Size"}},
      {156, {2, 2, "Show Header (Opening)"}},
      {84, {3, 3, "Poisson Iterations"}},
      {85, {10, 10, "(\"-1\" is no normalization)"}},
      {87, {12, 17, "Use Parallel Processing"}},
      {88, {17, 19, "Radius for Outlier Removal"}},
      {89, {12, 16, "Use Parallel Programming"}},
      {136, {4, 4, "Edge Factor"}},
      {140, {5, 5, "Type of Pattern"}},
      {141, {16, 16, "dx16, dy16"}},
      {143, {3, 3, "Constraints"}},
      {144, {3, 3, "Format Specifier (C language)"}},
      {145, {14, 15, "Tensor Sigma"}},
      {146, {1, 1, "Format Specifier (C language)"}},
      {147, {10, 11, "Gaussian Difference Std.Dev. 2"}},
      {125, {18, 20, "Scale 5, No. Direction Levels"}},
      {126, {18, 20, "Scale 5, NR Multiplier"}},
      {128, {10, 11, "with zero mean or median"}},
      {129, {15, 17, "Channel 3, Scale 5 Amount"}},
      {135, {8, 8, "Edge Parameter"}},
      {142, {7, 7, "Use Modification"}},
      {152, {1, 1, "Mode"}},
      {153, {17, 20, "Use PCA Color Space"}},
      {154, {16, 20, "Radius for Outlier Smoothing"}},
      {155, {15, 17, "Level 4 Sharpening"}},
      {80, {8, 15, "Pyramid Mode"}},
      {83, {3, 3, "HDR Noise Reduction"}},
      {118, {1, 1, "Minimum Dimension in Pyramid"}},
      {131, {7, 10, "Pyramid Mode"}},
      {79, {2, 2, "Color Saturation Control"}},
      {81, {9, 9, "Blending Avoidance Weight"}},
      {149, {12, 12, "Sharpening (0 is off)"}},
      {82, {10, 11, "Use Pyramid"}},
      {148, {9, 9, "K2"}},
      {150, {3, 3, "Minimum Border"}},
      {116, {7, 8, "Offset from Bottom Instead of Top"}},
      {117, {1, 1, "Iterations"}},
      {151, {1, 1, "Sensitivity"}},
      {95, {3, 3, "Iterations"}},
      {96, {4, 4, "Initial Distance"}},
  };
  // Both counts are fixed, so adding or removing a page table means changing this map, the number
  // here and the restore sets further down.
  EXPECT_EQ(pages.size(), 110u);
  EXPECT_EQ(AllPageTables().size(), 110u);
  for (const TreeNode& node : CategoryTree()) {
    SCOPED_TRACE(std::string(node.name) + ", page " + std::to_string(node.pageCode));
    // A new record for each node means that the texts and lists come from the defaults and not
    // from a page opened earlier.
    auto record = std::make_unique<settings>();
    Dialog2 dlg(*record);
    // The dialog is opened by node number, while the expected rows are looked up by page code.
    // This checks that each node leads to the right page.
    dlg.OpenAt(node.nodeNumber, 1);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Caption(), node.name);
    int rows = 0, last = 0;
    for (int r = 1; r <= Dialog2::kRows; r++) {
      const RowView& view = dlg.Row(r);
      // A row counts as used when it has a label, a list or a text. The comma keeps both updates
      // under the one if, so last ends up as the highest row in use.
      if (!view.label.empty() || !view.items.empty() || !view.edit.empty()) rows++, last = r;
    }
    auto expected = pages.find(node.pageCode);
    // Nodes without a page table, such as headings, still open and show their caption, but every
    // row must be blank.
    if (expected == pages.end()) {
      EXPECT_EQ(rows, 0);
      continue;
    }
    EXPECT_EQ(rows, expected->second.rows);
    EXPECT_EQ(last, expected->second.lastRow);
    EXPECT_EQ(dlg.Row(last).label, expected->second.lastLabel);
  }
}

// ---- Restore Defaults of every page ----

// The byte ranges each page's Restore Defaults resets, as the pages are documented (offset and
// length; "nine f32 from 2080 to 2112" is 36 bytes from 2080).
struct Span {
  // A run of bytes in the settings record, given by its first offset and its length.
  std::uint32_t offset, size;
};
// The four short helpers below keep the table readable: B is one byte, W four, D eight and N any
// length. The length has to match the field, since a W on a one-byte field would also expect its
// three neighbours to be restored.
constexpr Span B(std::uint32_t o) { return {o, 1}; }
constexpr Span W(std::uint32_t o) { return {o, 4}; }  // an i32 or f32
constexpr Span D(std::uint32_t o) { return {o, 8}; }  // an f64
constexpr Span N(std::uint32_t o, std::uint32_t n) { return {o, n}; }

// The sets are written out by hand instead of being taken from the page tables, so a wrong restore
// list in a table cannot confirm itself. The map is built at the first call and then shared.
const std::map<int, std::vector<Span>>& DocumentedRestoreSets() {
  // The order within a set does not matter, and spans may overlap, because copying a default twice
  // gives the same bytes. Pages 101 and 102 restore nothing and have empty sets; they must still
  // be listed, as the test looks up every page. Pages 140 and 141 show different rows of the same
  // data and share one set.
  static const std::map<int, std::vector<Span>> sets = {
      {-1, {B(2), B(8)}},
      {2, {W(160), W(164)}},
      {3, {W(168), W(172)}},
      {4, {W(176)}},
      {5, {B(184), N(441, 256), N(185, 256), W(700), W(716), W(720), B(724), B(725)}},
      {6, {W(708), B(712)}},
      {9, {W(1676)}},  // resetting the shift amount is left to the implementation
      {11, {W(1456)}},
      {12, {W(1460)}},
      {13, {W(1464)}},
      {14, {W(1468)}},
      {15, {W(1472)}},
      {16, {W(1480), W(1484), W(1476)}},
      {38, {W(1488), W(1492), W(1496), W(1500), W(1504), W(1508), W(1644), N(1648, 18), B(1666), B(1667),
            N(1520, 31 * 4)}},
      {20, {B(728), W(836), W(900)}},
      {22, {W(732), B(730), W(736), W(780), W(844), W(848), B(853), W(856), B(784)}},
      {25, {W(1164), W(1168), W(1172), W(1176), W(1180), W(1184), W(1188), W(1192), W(1196), W(1200), W(1204),
            W(1208), W(1212), W(1216), W(1220), W(1224), W(1228), W(1236), W(1240), B(1232), B(1244), W(1248)}},
      {29, {W(1080), W(1084), W(1088), W(1092), W(1096), W(1100), W(1112), W(1116), W(1120), W(1124), W(1128),
            B(1104)}},
      {30, {W(832), W(788), W(792), D(800), D(808), D(816), D(824), B(860), B(861)}},
      {31, {W(1056), W(1060), W(1064), W(1068), W(1072), B(1076), B(1077), B(1078)}},
      {32, {W(776)}},
      {33, {W(744)}},
      {34, {W(840)}},
      {21, {B(1300), B(1304)}},
      {26, {W(1312), W(1316), W(1328), W(1400), W(1404), W(1408), B(1303), B(1412), W(1416), W(1420), W(1424),
            W(1428), W(1436)}},
      {27, {W(1308), B(1301), B(1302), W(1432), B(1444)}},
      {28, {W(1332), W(1320), W(1324), N(1336, 16 * 4), W(1440)}},
      {42, {W(1680), W(1688), W(1692), W(1696), W(1700), W(1704), W(1708)}},
      {44, {W(1712)}},
      {45, {W(1716), B(1720)}},
      {46, {W(1724), W(1728), W(1732), W(1736), W(1740)}},
      {47, {W(1936), W(1940), B(1944), B(1945), W(1948), B(1946), W(1952)}},
      {51, {W(1744)}},
      {52, {W(1748), W(1752), B(1756), W(1908), W(1912)}},
      {53, {W(1768), W(1760), B(1764), B(1765)}},
      {54, {W(1772), W(1776), B(1780)}},
      {55, {W(1784), W(1788), W(1792), W(1800), B(1796)}},
      {56, {W(1804), W(1808), W(1812), W(1816), W(1820)}},
      {57, {W(1824), W(1828), W(1832), W(1836), W(1840), W(1844), W(1848), W(1852), B(1856)}},
      {58, {W(1860), W(1864), W(1868), W(1872), W(1876), W(1880)}},
      {59, {W(1884), W(1888)}},
      {61, {W(81848), W(81852), W(81856), W(81840), W(81844), N(81860, 6 * 4), W(81752)}},
      {62, {W(2224), B(2228), W(2232)}},
      {63, {W(2236), W(2240), W(2244)}},
      // Three blocks of 32 floats from 2288, 2320 and 2352: every byte from 2288 to 2479.
      {64, {W(2256), N(2260, 6 * 4), N(2284, 4), W(2396), B(2400), W(2404), W(2408), W(2248), W(2252), B(2392),
            N(2288, 128), N(2320, 128), N(2352, 128)}},
      {65, {W(81692), B(81741)}},
      {67, {W(2388)}},
      {68, {B(81742), W(81780), W(81784), W(81788), W(81796), W(81800), W(81804)}},
      {69, {W(81812), W(81792)}},
      {73, {W(81808), W(81816), W(81820), W(81824)}},
      {74, {W(81932), W(81936), W(81940), W(81944), B(81948), B(81949), B(81950), W(81952), W(81956)}},
      {78, {W(81912), W(81916), W(81920), B(81924), W(81928), N(81960, 8 * 4)}},
      {71, {W(3056), W(3060), W(3064), W(3068)}},
      {72, {W(3072), W(3076), W(3080), W(3092), B(3100)}},
      {75, {W(3084), W(3088)}},
      {76, {W(80936), W(80940)}},
      {77, {B(80984), W(80980), W(80952), W(80948), W(80968), W(80976), W(80944), W(80972), W(80956), W(80960),
            W(80964)}},
      {90, {B(0)}},
      {91, {W(136), W(140), W(144), W(148)}},
      {92, {W(3108), W(3112), W(3116)}},
      {93, {B(1), B(153), B(152), W(81064), W(81068), W(81072), B(16), B(17), W(20), W(156)}},
      {94, {B(80912), B(80913), W(80916), W(80920), B(80924), W(80928), W(80932)}},
      {101, {}},
      {102, {}},
      {114, {W(132)}},
      {115, {B(84376)}},
      {110, {B(704)}},
      {120, {W(80860), W(80864), W(80868), W(80872), W(80876), W(80880), B(80884)}},
      {121, {B(80892), B(80893), W(80896), W(80900), W(80904), W(80908)}},
      {122, {N(80764, 12 * 4), W(80888)}},
      {123, {N(80812, 12 * 4)}},
      {156, {B(84368), W(84372)}},
      {84, {W(1976), W(1980), W(1972)}},
      {85, {W(1984), W(1988), W(1996), W(2000), W(2004), B(2008), B(2009), W(1992), B(2010)}},
      {87, {W(2028), W(2032), W(2036), W(2040), W(2048), W(2044), W(2052), B(2056), B(2057), B(2178), B(2058),
            B(2059)}},
      {88, {W(2060), W(2064), W(2068), N(2080, 9 * 4), W(2164), W(2168), W(2172), B(2176), B(2177)}},
      {89, {W(2180), B(2184), B(2185), W(2188), W(2192), W(2196), W(2200), W(2204), W(2208), B(2178), B(2216),
            B(2217)}},
      {136, {W(81048), W(81056), W(81052), W(81060)}},
      {140, {W(81536), W(81540), W(81544), W(81552), N(81556, 32 * 4), W(81548)}},
      {141, {W(81536), W(81540), W(81544), W(81552), N(81556, 32 * 4), W(81548)}},
      {143, {W(2432), W(2436), W(2440)}},
      {144, {B(2701), B(2702), N(2703, 256)}},
      {145, {B(2959), B(2960), W(2964), W(2984), W(2980), W(2972), W(2968), W(2976), W(2988), W(2992), W(2996),
             W(3000), W(3004), B(3008), B(3009)}},
      {146, {N(2445, 256)}},
      {147, {W(3012), W(3024), W(3016), W(3020), N(3028, 6 * 4)}},
      // Then the noise profile is reset to the default profile (below).
      {125, {B(82000), B(82001)}},
      {126, {B(82000), B(82001)}},
      {129, {B(82000), B(82001)}},
      {128, {W(84224), W(84228), W(84232)}},
      {135, {W(81016), W(81024), W(81020), W(81028), W(81032), W(81040), W(81036), W(81044)}},
      {142, {W(1924), W(1920), W(1916), W(1928), B(1932), B(1933), B(1934)}},
      {152, {W(2212)}},
      {153, {N(84236, 9), B(84336), W(84340), W(84344), W(84348), B(84335)}},
      {154, {W(84256), W(84260), W(84264), W(84320), W(84324), W(84328), B(84332), B(84333), B(84334), W(84352),
             W(84356), W(84360), B(84337)}},
      {155, {N(84272, 12 * 4)}},
      {80, {W(81884), W(81892), W(81900), W(81888), W(81896), W(81904), W(81748)}},
      {83, {W(81832), W(81828), B(81836)}},
      {118, {W(81736)}},
      {131, {B(81756), W(81744), N(81760, 5 * 4)}},
      {79, {B(1668), W(1672)}},
      {81, {W(1132), W(1136), W(1152), W(1156), W(1140), B(1148), W(1144), B(1149), W(1160)}},
      {149, {W(1256), W(1252), N(1260, 10 * 4)}},
      {82, {W(2412), W(2420), W(2424), W(2416), B(2428)}},
      {148, {W(81076), W(81080), W(81084), W(81088), W(81096), W(81100), D(81104), D(81112), B(81092)}},
      {150, {B(81121), B(81120), W(81124)}},
      {116, {W(80748), W(80752), W(80756), W(80736), W(80740), W(80744), B(80760)}},
      {117, {W(3096)}},
      {151, {W(3104)}},
      {95, {W(80988), W(80992), W(80996)}},
      {96, {W(81000), W(81008), W(81004), W(81012)}},
  };
  return sets;
}

// For each page an expected record is built from the changed one by copying the defaults into the
// documented spans. The dialog then restores the page in a second copy, and the two must agree in
// every byte.
TEST(ProgramPages, RestoreDefaultsRestoresExactlyThePagesFields) {
  const auto defaults = std::make_unique<settings>();
  // Every byte differs from its default, so a field the restore misses, and a byte it should
  // not touch, both show.
  auto changed = std::make_unique<settings>();
  // XOR with a constant other than zero cannot give the same byte back: 0 becomes 0x5A and 1
  // becomes 0x5B. Comparing with random bytes instead would let some fields match their defaults
  // by chance.
  for (std::size_t i = 0; i < settings::kSize; i++) bytesOf(*changed)[i] ^= 0x5A;
  const auto& documented = DocumentedRestoreSets();
  // Together with the lookup in the loop, equal sizes mean that no set is left over for a page
  // that no longer exists.
  EXPECT_EQ(documented.size(), AllPageTables().size());
  for (const PageTable* page : AllPageTables()) {
    SCOPED_TRACE("page " + std::to_string(page->code));
    auto spans = documented.find(page->code);
    ASSERT_NE(spans, documented.end());
    // Both records start from the changed bytes, so a byte outside the spans must still hold its
    // changed value at the end.
    auto record = std::make_unique<settings>(*changed);
    auto expected = std::make_unique<settings>(*changed);
    for (const Span& f : spans->second)
      std::memcpy(bytesOf(*expected) + f.offset, bytesOf(*defaults) + f.offset, f.size);
    // The IFS saving page derives the coding parameters from its restored fields.
    if (page->code == 121 && expected->ifsParams.useCustomSettings == 0) DeriveIfsSaveParameters(expected->ifsParams);
    // The spans of these pages name just two bytes. The rest of what they restore is the noise
    // profile, which is reset as a whole, so it is added to the expected record here.
    if (page->code == 125 || page->code == 126 || page->code == 129) expected->noiseParams.profile.setDefaults();
    Dialog2 dlg(*record);
    // Restore Defaults works on the page on show, so the page has to be filled first.
    dlg.FillPage(page->code);
    dlg.OnRestoreDefaults();
    const std::uint8_t *got = bytesOf(*record), *want = bytesOf(*expected);
    // Stops at the first byte that differs. One missed field would otherwise give a failure for
    // each of its bytes, and a missed table many more.
    for (std::size_t i = 0; i < settings::kSize; i++) {
      if (got[i] != want[i]) {
        // The text tells the two errors apart. If the expected byte is the default, the restore
        // missed it; if not, the restore changed a byte outside the page's set.
        ADD_FAILURE() << "byte " << i << (want[i] == bytesOf(*defaults)[i] ? " not restored" : " restored");
        break;
      }
    }
    // Every row's field is among them.
    for (const PageRow& r : page->rows) {
      // A note has no field behind it, so there is nothing to compare.
      if (r.kind == RowKind::Note) continue;
      // This ties the rows to the restore list. A row added to a page without its field being
      // restored fails here, even if the documented set was left incomplete in the same way.
      EXPECT_EQ(std::memcmp(got + r.offset, bytesOf(*defaults) + r.offset, FieldBytes(r)), 0)
          << "row " << r.row;
    }
  }
  // The three contourlet pages restore the fields of all three.
  for (int code : {125, 126, 129}) {
    auto record = std::make_unique<settings>(*changed);
    Dialog2 dlg(*record);
    dlg.FillPage(code);
    dlg.OnRestoreDefaults();
    // Takes the rows from the page tables, so a row added to one of the three pages is checked
    // from the other two as well.
    for (int other : {125, 126, 129})
      for (const PageRow& r : FindPageTable(other)->rows)
        EXPECT_EQ(std::memcmp(bytesOf(*record) + r.offset, bytesOf(*defaults) + r.offset, FieldBytes(r)), 0)
            << code << " -> " << other << " row " << r.row;
  }
  // The match page restores the fitted coefficients behind its fields.
  auto record = std::make_unique<settings>(*changed);
  Dialog2 dlg(*record);
  // The coefficients are not rows of the page, so the check of the rows above does not cover them.
  // The whole array is compared here.
  dlg.FillPage(64);
  dlg.OnRestoreDefaults();
  EXPECT_EQ(
      std::memcmp(record->layerParams.polynomialCoefficients, defaults->layerParams.polynomialCoefficients,
                  sizeof defaults->layerParams.polynomialCoefficients),
      0);
}

// ---- reading typed texts back ----

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override { record = std::make_unique<settings>(); }
  std::uint8_t* bytes() { return bytesOf(*record); }
  std::unique_ptr<settings> record;
};

// The field of a row as the test writes and reads it: a number, a text, or "r,g,b".
void putField(std::uint8_t* b, const PageRow& row, double value, const char* text) {
  // The text is copied with its terminating zero and without a length check, so a starting text in
  // the cases must fit its field.
  if (row.type == FieldType::Chars) {
    std::strcpy(reinterpret_cast<char*>(b + row.offset), text);
  } else if (row.type == FieldType::Rgb) {
    ColorTriple colour;
    // ASSERT_EQ leaves the function with a plain return, so putField has to stay void. It ends
    // putField but not the test that called it.
    ASSERT_EQ(colour.Parse(text), nullptr);
    colour.StoreRGB(b + row.offset);
  } else {
    // The value comes in as a double and is stored in the row's own type, which lets one column of
    // the cases serve integers, floats and doubles.
    StoreFieldValue(b, row.type, row.offset, value);
  }
}
std::string fieldText(const std::uint8_t* b, const PageRow& row) {
  if (row.type == FieldType::Chars) return reinterpret_cast<const char*>(b + row.offset);
  // Any type other than Chars is printed as three bytes, so this must be called for text and
  // colour rows alone.
  return FormatText("%d,%d,%d", b[row.offset], b[row.offset + 1], b[row.offset + 2]);
}

// Each case sets one field, types one text into its row and reads the whole page back. Most
// refused values leave the field as it was, but some rows store a fixed value instead, as on pages
// 26 to 28.
TEST_F(PagesTest, RowsReadBackByTheirRanges) {
  struct Case {
    int page, row;
    const char* text;
    // Written down apart from the page table, so a row that is pointed at another field fails even
    // if its range still fits.
    std::uint32_t offset;              // the field the row writes
    // Where a value should be refused, before and after are equal. Where it should be stored they
    // differ, so a read-back that does nothing cannot pass.
    double before, after;              // number fields before the read-back and after it
    const char* textBefore = nullptr;  // text and colour fields instead
    const char* textAfter = nullptr;
    // Some ranges depend on another row of the page. On page 64, with 2.5 in row 14, row 15 takes
    // 2.5 but refuses 5.
    int otherRow = 0;  // a row read before it that the case depends on
    const char* otherText = nullptr;
    // When set, the read-back must stop with this message and return false. Values that are merely
    // refused have no message.
    const char* message = nullptr;
  };
  // The longest suffix that is stored and the shortest that is refused.
  const std::string suffix64(64, 's'), suffix65(65, 's');
  const double third = 1.0 / 3;
  // Page 38's row 9 is tied to row 8: one less than its value must divide one less than row 8's.
  // With 2001, 21 fits because 2000 / 20 = 100, 7 fails because 2000 / 6 leaves a remainder, and 1
  // would divide by zero. On page 16 the typed 0.1 becomes a float just above the double 0.1, and
  // 0.9 one just below 0.9, so both fall outside their bounds. Page 148 stores 0.01 through a
  // float, while page 30 keeps 1/3 as a full double.
  const Case cases[] = {
      // Image saving and batch operations.
      {5, 2, "TGA", 441, 0, 0, "BMP", "PNG"},
      {5, 2, "JPG", 441, 0, 0, "BMP", "JPG"},
      {5, 3, suffix65.c_str(), 185, 0, 0, ".old", ".old"},
      {5, 3, suffix64.c_str(), 185, 0, 0, ".old", suffix64.c_str()},
      {5, 4, "4999", 700, 7000, 7000},
      {5, 4, "5000", 700, 7000, 5000},
      {6, 1, "24", 708, 8, 8},
      {6, 1, "32", 708, 8, 32},
      {3, 2, "Grey", 172, 2, 2},
      {4, 1, "32 bit floating point", 176, 8, -32},
      // Basic operations and the curve; quantile bounds are doubles, the values floats.
      {16, 1, "0.1", 1480, 0.05f, 0.05f},
      {16, 1, "0.09", 1480, 0.05f, 0.09f},
      {16, 2, "0.9", 1484, 0.95f, 0.95f},
      {16, 2, "0.91", 1484, 0.95f, 0.91f},
      {11, 1, "0", 1456, 0.5f, 0.5f},
      {11, 1, "1", 1456, 0.5f, 1},
      {15, 1, "1", 1472, 0.5f, 0.5f},
      {12, 1, "-1, 1.0001", 1460, 2, 2, nullptr, nullptr, 0, nullptr, kEnterANumber},
      {38, 9, "21", 1492, 11, 21, nullptr, nullptr, 8, "2001"},
      {38, 9, "7", 1492, 11, 11, nullptr, nullptr, 8, "2001"},
      {38, 9, "1", 1492, 11, 11, nullptr, nullptr, 8, "2001"},
      // Row 8 refuses the even 2000: the 601 it keeps rules, and 600 is a multiple of 20.
      {38, 9, "21", 1492, 11, 21, nullptr, nullptr, 8, "2000"},
      {38, 11, "300,20,5", 1648, 0, 0, "1,2,3", "44,20,5"},
      {38, 2, "Cubic", 1496, 3, 3},
      {38, 2, "Sigmoid", 1496, 3, 8},
      // Resizing methods.
      {20, 6, "16", 900, 64, 64},
      {20, 6, "32", 900, 64, 32},
      {22, 8, "Infinity", 848, 300, 10000},
      {22, 8, "20000", 848, 300, 10000},
      {22, 8, "-1", 848, 300, 300},
      {22, 5, "5", 736, 4, 4},
      {25, 2, "Lanczos15", 1180, -1, 3},
      {25, 2, "Gaussian(1.5)", 1180, -1, -35},
      {25, 20, "17", 1248, 4, 4},
      {25, 8, " Principal Component", 1184, 0, 5},
      {29, 1, "1", 1080, 4, 4},
      {29, 1, "0", 1080, 4, 0},
      {30, 3, "1/3", 800, 2, third},
      {30, 3, "1/0", 800, 2, 2},
      {30, 3, "abc", 800, 2, 2},
      {30, 4, "2*3", 808, 2, 6},
      {30, 5, "0.75", 816, 0.25, 0.25},
      {30, 5, "-0.5", 816, 0.25, -0.5},
      {32, 1, "0.5", 776, -1, -1},
      {32, 1, "-5", 776, -1, -5},
      // Neural nets: rows that store a fixed value on a miss.
      {26, 1, "Train", 1312, 4, 0},
      {26, 1, "Nothing", 1312, 4, 1},
      {26, 9, "Huber", 1316, 3, 1},
      {26, 13, "Sideways", 1420, 0, 3},
      {26, 7, "-1", 1408, 0.1f, 1},
      {26, 19, "2", 1436, 16, 8},
      {27, 1, "Mine.net", 1308, 6, 1},
      {27, 8, "3", 1432, 16, 4},
      {28, 1, "50", 1332, 24, 48},
      {28, 6, "2", 1340, 24, 48},
      {28, 20, "-5", 1396, 24, 0},
      {28, 4, "linearsoftsign", 1324, 1, 9},
      // Geometry and blur filters.
      {55, 1, "4", 1792, 5, 5},
      {55, 1, "1", 1792, 5, 5},
      {55, 1, "11", 1792, 5, 11},
      {57, 6, "0", 1836, 3, 3},
      {56, 2, "1", 1820, 0.2f, 0.2f},
      {47, 7, "-7", 1952, 3, -7},
      {46, 3, "256", 1732, 10, 10},
      {46, 3, "255", 1732, 10, 255},
      // Stacking, alignment, tone maps and layers.
      {61, 1, "Infinity", 81848, 5, -1},
      {61, 1, "13", 81848, 5, 5},
      {61, 5, "0.6", 81860, 0.2f, 0.2f},
      {61, 5, "0.59", 81860, 0.2f, 0.59f},
      {64, 2, "0", 2256, 3, 0},
      {64, 15, "5", 2408, 1, 1, nullptr, nullptr, 14, "2.5"},
      {64, 15, "2.5", 2408, 1, 2.5, nullptr, nullptr, 14, "2.5"},
      {64, 20, "LS", 2400, 1, 0},
      {64, 20, "lad", 2400, 1, 0},
      {64, 20, "LAD", 2400, 0, 1},
      {73, 1, "1", 81808, 32, 32},
      {68, 2, "0.4", 81796, 0.8f, 0.8f},
      {65, 1, "Stacked", 81692, 6, 6},
      {74, 3, "X^C", 81940, 0, 2},
      // Masks and painting.
      {76, 1, "1", 80936, 5, 5},
      {77, 15, "1", 80960, 4, 4},
      {77, 15, "9", 80960, 4, 9},
      {77, 4, "3", 80952, 2, 2},
      // Options.
      {91, 1, "256", 136, 100, 100},
      {91, 4, "-1", 148, 100, 100},
      {91, 4, "255", 148, 100, 255},
      {92, 2, "1", 3112, 3, 3},
      {92, 2, "65", 3112, 3, 3},
      {92, 2, "64", 3112, 3, 64},
      {92, 3, "-1", 3116, -0.5f, -1},
      {92, 3, "0", 3116, -0.5f, 0},
      {92, 3, "0.5", 3116, -0.5f, -0.5f},
      {92, 3, "-1.5", 3116, -0.5f, -0.5f},
      {94, 3, "Lanczos", 80916, 0, 2},
      {114, 1, "0", 132, 10, 10},
      {114, 1, "-1024", 132, 10, -1024},
      {114, 1, "1025", 132, 10, 10},
      // Image files.
      {120, 1, "0", 80860, 2, 2},
      {120, 2, "1", 80864, 5, 5},
      {120, 3, "2", 80868, 1, 1},
      {121, 3, "13", 80896, 4, 4},
      {121, 8, "49", 80904, 500, 500},
      {121, 9, "50", 80908, 500, 50},
      {122, 8, "1", 80788, 4, 4},
      {122, 8, "0", 80788, 4, 0},
      {122, 1, "1", 80764, 4, 4},
      {122, 1, "0", 80764, 4, 4},
      {122, 5, "0.5", 80780, 0.02f, 0.02f},
      {122, 5, "0.499", 80780, 0.02f, 0.499f},
      {122, 4, "0", 80776, 0.25f, 0.25f},
      {122, 4, "1", 80776, 0.25f, 1},
      {123, 8, "0", 80836, 4, 0},
      {156, 1, "24", 84372, 8, 8},
      // Contrast enhancement and sharpening.
      {87, 1, "0", 2028, 4, 4},
      {87, 1, "9", 2028, 4, 4},
      {87, 1, "8", 2028, 4, 8},
      {88, 3, "-3", 2080, 1, -3},
      {88, 11, "0", 2112, 1, 0},
      {88, 13, "0", 2164, 0.1f, 0.1f},
      {88, 19, "16", 2060, 3, 3},
      {88, 19, "-1", 2060, 3, -1},
      {88, 19, "15", 2060, 3, 15},
      {89, 8, "17", 2196, 4, 4},
      {89, 9, "16", 2200, 4, 16},
      {85, 9, "-2", 1992, 3, 3},
      {85, 9, "-1", 1992, 3, -1},
      // Kernels.
      {143, 1, "4", 2432, 5, 5},
      {143, 1, "1", 2432, 5, 5},
      {143, 1, "3", 2432, 5, 3},
      {143, 2, "23", 2436, 5, 23},
      {147, 3, "0", 3016, 5, 5},
      {147, 3, "2", 3016, 5, 5},
      {147, 4, "-1", 3020, 5, 5},
      {147, 4, "1", 3020, 5, 1},
      {147, 9, "1", 3040, 0.5f, 0.5f},
      {147, 9, "0.9", 3040, 0.5f, 0.9f},
      {146, 1, "%7.2f", 2445, 0, 0, "%8.3f", "%7.2f"},
      // Noise.
      {125, 2, "2", 82028, 4, 4},
      {125, 2, "16", 82028, 4, 16},
      {125, 1, "6", 82024, 3, 3},
      {125, 20, "32", 82092, 4, 32},
      {126, 3, "5", 82020, 1, 1},
      {126, 3, "-1", 82020, 1, 1},
      {126, 4, "101", 84032, 2, 2},
      {126, 20, "0", 84112, 2, 0},
      {126, 20, "100", 84112, 2, 100},
      {129, 11, "1.5", 84176, 0, 1.5},
      {129, 17, "1.5", 84208, 0, 1.5},
      {128, 3, "1", 84232, 0.5f, 0.5f},
      {128, 3, "0", 84232, 0.5f, 0},
      {142, 4, "3", 1928, 1, 1},
      {142, 4, "Uniform", 1928, 1, 4},
      // Principal components.
      {153, 2, "1", 84236, 5, 5},
      {153, 2, "22", 84236, 5, 5},
      {153, 12, "21", 84238, 5, 21},
      {153, 3, "10", 84239, 5, 5},
      {153, 18, "YUV", 84344, 0, 0x800007},
      {153, 18, "None", 84344, 0x17, 0},
      {153, 18, "yuv", 84344, 0x17, 0x17},
      {154, 18, "0.1", 84356, 0.05f, 0.05f},
      {154, 18, "0.09", 84356, 0.05f, 0.09f},
      {154, 19, "0.9", 84360, 0.95f, 0.95f},
      {154, 19, "1", 84360, 0.95f, 1},
      {154, 19, "0.91", 84360, 0.95f, 0.91f},
      {154, 20, "13", 84352, 3, 3},
      {154, 20, "-2", 84352, 3, 3},
      {155, 17, "1.5", 84316, 0, 1.5},
      // Stacking.
      {80, 4, "1.5", 81888, 0.5f, 0.5f},
      {80, 4, "1", 81888, 0.5f, 1},
      {80, 10, "0", 81904, 0.5f, 0},
      {80, 3, "-1", 81884, 2, 2},
      {83, 1, "YCbCr2", 81832, 0x20000, 0x400000},
      {118, 1, "7", 81736, 32, 32},
      {118, 1, "129", 81736, 32, 32},
      {118, 1, "8", 81736, 32, 8},
      {118, 1, "128", 81736, 32, 128},
      {118, 1, "100", 81736, 32, 100},
      {131, 3, "4.0", 81760, 8, 4},
      {131, 3, "4.5", 81760, 8, 8},
      {131, 7, "2", 81776, 8, 8},
      // Single operations.
      {81, 1, "-5", 1132, 480, -5},
      {81, 2, "-5", 1136, 480, -5},
      {81, 5, "12", 1140, 2, 2},
      {149, 8, "0", 1272, 10, 10},
      {149, 2, "Lanczos3", 1252, -1, 3},
      {149, 2, "Bilinear", 1252, -1, 1},
      {149, 2, "Lanczos15", 1252, -1, 3},
      {149, 2, "Lanczos7", 1252, -1, 3},
      {148, 8, "0.01", 81104, 0.5, static_cast<double>(0.01f)},
      {148, 8, "0", 81104, 0.5, 0.5},
      {148, 9, "-1", 81112, 0.5, 0.5},
      {148, 7, "1", 81100, 3, 3},
      {148, 7, "6", 81100, 3, 3},
      {95, 1, "1", 80988, 0.9f, 0.9f},
      {95, 1, "0", 80988, 0.9f, 0.9f},
      {95, 1, "0.995", 80988, 0.9f, 0.995f},
      {96, 2, "0.5", 81008, 2, 2},
      {96, 3, "3", 81004, 1, 1},
      {116, 3, "-3", 80756, 2, -3},
      {116, 2, "0", 80752, 8, 8},
      {151, 1, "9", 3104, 4, 4},
      {151, 1, "0", 3104, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatText("page %d row %d \"%s\"", c.page, c.row, c.text));
    const PageRow* row = findRow(c.page, c.row);
    // A missing row ends the whole test here, because the lines below use the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->offset, c.offset) << "the row names another field";
    // A new record keeps the other rows of the page at their defaults. Ranges that depend on them
    // then do not vary with the cases run before.
    record = std::make_unique<settings>();
    // The start value has to be in the record before the page is filled, so that the row is filled
    // from it before the case types its own text.
    putField(bytes(), *row, c.before, c.textBefore);
    Dialog2 dlg(*record);
    dlg.FillPage(c.page);
    dlg.Row(c.row).edit = c.text;
    // Typed before the read-back, like the main text. Which of the two is read first is up to the
    // page.
    if (c.otherRow) dlg.Row(c.otherRow).edit = c.otherText;
    ScriptedUi ui;
    if (c.message) ui.expectMessage(c.message);
    // A refused value still counts as a complete read-back, so the result is false only in the
    // cases with a message.
    EXPECT_EQ(dlg.ReadBackPage(), c.message == nullptr);
    // Text and colour cases are known by their textAfter; without it the field is compared as a
    // number.
    if (c.textAfter) {
      EXPECT_EQ(fieldText(bytes(), *row), c.textAfter);
    } else {
      // FieldValue gives a double and the comparison is exact. The expected floats therefore carry
      // an f: 0.09f widened to a double equals the stored field, while 0.09 would not.
      EXPECT_EQ(FieldValue(bytes(), row->type, row->offset), c.after);
    }
  }
}

// ---- rows shown in their own way ----

TEST_F(PagesTest, IrregularRowsShowTheirValues) {
  struct Case {
    int page;
    // A function and not an offset, because some cases have to set two fields: the one with no
    // text of its own and the one whose text is left in its place.
    std::function<void(settings&)> set;
    int row;
    const char* edit;
  };
  // What a row shows for an unknown value depends on the page. Page 94 falls back to "Driver",
  // while most rows keep the text of a row before them; in row 1 of pages 65 and 83 there is none,
  // so it is blank. Page 64 shows "LAD" for 2 as well. The same 0x20007 reads "YCbCr" on page 153
  // and has no text on page 83.
  const Case cases[] = {
      {22, [](settings& s) { s.resizeParams.xinLiNormalizationWeight = 10000; }, 8, "Infinity"},
      {22, [](settings& s) { s.resizeParams.xinLiNormalizationWeight = 500; }, 8, "500.000000"},
      {61, [](settings& s) { s.stackParams.fusionContrastExponent = -1; }, 1, "Infinity"},
      {38, [](settings& s) { s.pointParams.curveWeightForMiddlePoints = 1e-16f; }, 6, "1.000000e-16"},
      {38, [](settings& s) { s.pointParams.curveWeightForMiddlePoints = 0.01f; }, 6, "0.010000"},
      {81, [](settings& s) { s.resizeParams.seamCarveAvoidanceEnergyValue = 1e16f; }, 3, "1.000000e+16"},
      {22, [](settings& s) { s.resizeParams.xinLiBias = 0.5f; }, 6, "0.500"},
      {28,
       [](settings& s) {
         s.resizeParams.netCreateNumberOfInputs = 72;
         s.resizeParams.netCreateLastActivation = 5;  // no text: the text of row 1 stays
       },
       3, "72"},
      {65, [](settings& s) { s.stackParams.stackMode = 4; }, 1, ""},
      {94, [](settings& s) { s.printParams.printInterpolationMode = 7; }, 3, "Driver"},
      {121,
       [](settings& s) {
         // A quality of 9 has no text, so row 4 shows the 6 left by the input size.
         s.ifsParams.inputSizeMp = 6;
         s.ifsParams.inputQuality = 9;
       },
       4, "6"},
      {88,
       [](settings& s) {
         // Curve 12 has no text, so row 12 shows the last weight, 1.5, in the number format of the
         // weight's row.
         s.filterParams.integratePyramidWeights[8] = 1.5f;
         s.filterParams.integratePyramidCurveAppliedToBase = 12;
       },
       12, "1.500000"},
      {143,
       [](settings& s) {
         // The constraint 20 has no text, and the height 7 stays in its place.
         s.layerParams.findKernelHeight = 7;
         s.layerParams.findKernelConstraints = 20;
       },
       3, "7"},
      {149,
       [](settings& s) {
         // The reduction kernel 9 has no name here, so the scale, 4, remains on show.
         s.resizeParams.roussosMaragosScale = 4;
         s.resizeParams.roussosMaragosReduction = 9;
       },
       2, "4"},
      {153, [](settings& s) { s.noiseParams.pcaColorSpace = 0x20007; }, 18, "YCbCr"},
      {153, [](settings& s) { s.noiseParams.pcaColorSpace = 0x17; }, 18, "RGB"},
      {153, [](settings& s) { s.noiseParams.pcaColorSpace = 0x220007; }, 18, "YCbCr"},
      {153, [](settings& s) { s.noiseParams.pcaColorSpace = 0; }, 18, "None"},
      {153,
       [](settings& s) {
         // 0x40 names no colour space, so the 3 of the iterations shows through.
         s.noiseParams.pcaIterations = 3;
         s.noiseParams.pcaColorSpace = 0x40;
       },
       18, "3"},
      {83, [](settings& s) { s.stackParams.hdrColorSpace = 0x20007; }, 1, ""},
      {64, [](settings& s) { s.layerParams.matchMode = 0; }, 20, "LS"},
      {64, [](settings& s) { s.layerParams.matchMode = 2; }, 20, "LAD"},
      {141,
       [](settings& s) {
         // The arrays count from 0 and the rows from 1, so index 1 is what row 2 shows.
         s.periodicParams.dx[1] = 3;
         s.periodicParams.dy[1] = -2;
       },
       2, "3, -2"},
      {5, [](settings& s) { SetText(s.fileParams.batchSuffix, ".7"); }, 3, ".7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatText("page %d row %d", c.page, c.row));
    // Each case starts from the defaults, since a field set by an earlier case could change the
    // text that is carried to a later row.
    record = std::make_unique<settings>();
    c.set(*record);
    Dialog2 dlg(*record);
    dlg.FillPage(c.page);
    EXPECT_EQ(dlg.Row(c.row).edit, c.edit);
  }
  // Rows that list only the current value.
  record->maskParams.colorMaskTolerance = 12.5f;
  record->geomParams.blankWidth = 640;
  Dialog2 dlg(*record);
  dlg.FillPage(71);
  // The one item has the same format as the edit field, so 12.5 is listed as "12.500000".
  EXPECT_EQ(dlg.Row(1).items, std::vector<std::string>{"12.500000"});
  dlg.FillPage(46);
  EXPECT_EQ(dlg.Row(1).items, std::vector<std::string>{"640"});
  // The kernel rows offer their lists; "Lanczos15" is among the names offered.
  dlg.FillPage(25);
  // The two kernel rows offer lists of their own, 29 names here and 24 on page 149, so a change to
  // one list does not show in the other count.
  EXPECT_EQ(dlg.Row(2).items.size(), 29u);
  dlg.FillPage(149);
  EXPECT_EQ(dlg.Row(2).items.size(), 24u);
  // Index 11 is the twelfth name. It is offered in the list although typing it stores 3, the same
  // as "Lanczos3", as the read-back cases show.
  EXPECT_EQ(dlg.Row(2).items[11], "Lanczos15");
}

// ---- pages with steps of their own ----

TEST_F(PagesTest, ArbitraryReadsThePrecedenceFirst) {
  record->resizeParams.precedence = 1;
  // Set to a known width, so the check at the end shows that "wide" did not overwrite it.
  record->resizeParams.outputWidth = 640;
  Dialog2 dlg(*record);
  dlg.FillPage(30);
  // The text stands for 5, which differs from the starting precedence of 1.
  dlg.Row(7).edit = "Width and Height";
  dlg.Row(1).edit = "wide";
  ScriptedUi ui;
  ui.expectMessage(kEnterAnInteger);
  EXPECT_FALSE(dlg.ReadBackPage());
  EXPECT_EQ(dlg.FailedRow(), 1);
  EXPECT_EQ(record->resizeParams.precedence, 5) << "row 7 is read before row 1";
  EXPECT_EQ(record->resizeParams.outputWidth, 640);
}

// The two pages share the 32 steps. Page 101 shows indexes 0 to 15 as 1 to 16, and page 102 shows
// 16 to 31 as 17 to 32, so index 16 appears in row 1 of the second page.
TEST_F(PagesTest, StepPagesListTheProgramsStepNames) {
  record->prog.setStepName(0, "Gaussian Blur");
  record->prog.setStepName(16, "Sharpen");
  // Of the 60 letters 49 come back in the label below, so a longer name is cut and does not run
  // into the next step.
  record->prog.setStepName(31, std::string(60, 'n'));  // a full name field
  // Copied after the names are set, so that the comparison at the end covers the names too.
  const auto before = std::make_unique<settings>(*record);
  Dialog2 dlg(*record);
  dlg.FillPage(101);
  EXPECT_EQ(dlg.Row(1).label, "1.  Gaussian Blur");
  // A step without a name of its own shows as "NoOp".
  EXPECT_EQ(dlg.Row(2).label, "2.  NoOp");
  // The rows are labels with no list and no text, which leaves the read-back and the restore with
  // nothing to store.
  EXPECT_TRUE(dlg.Row(1).items.empty() && dlg.Row(1).edit.empty());
  EXPECT_TRUE(dlg.ReadBackPage());
  dlg.OnRestoreDefaults();
  dlg.FillPage(102);
  EXPECT_EQ(dlg.Row(1).label, "17.  Sharpen");
  EXPECT_EQ(dlg.Row(16).label, "32.  " + std::string(49, 'n'));
  EXPECT_TRUE(dlg.ReadBackPage());
  dlg.OnRestoreDefaults();
  EXPECT_EQ(std::memcmp(record.get(), before.get(), settings::kSize), 0) << "the step pages change nothing";
}

// All four combinations are run, as the derivation has to follow both a read-back and a restore.
// The expected parameters are worked out on a copy, with the same steps in the same order as the
// page.
TEST_F(PagesTest, IfsSavePageDerivesTheCodingParametersUnlessCustom) {
  for (bool custom : {false, true}) {
    for (bool restore : {false, true}) {
      SCOPED_TRACE(FormatText("custom %d, restore %d", custom, restore));
      record = std::make_unique<settings>();
      record->ifsParams.useCustomSettings = custom;
      record->ifsParams.inputSizeMp = 2;
      record->ifsParams.inputQuality = 0;
      record->ifsParams.channels[ifsparams::kY].parameter1 = 0.75f;  // what a user typed on page 122
      // This and the value above are set by hand, so it shows whether they are overwritten by the
      // derivation or kept.
      record->ifsParams.channels[ifsparams::kCr].rangeBlockSize = 7;
      // A copy, so the changes below do not touch the record that the dialog works on.
      ifsparams expected = record->ifsParams;
      if (restore) {
        // Restore resets the page's own fields (Use Custom Settings among them) first.
        const settings defaults;
        expected.warningMessage = defaults.ifsParams.warningMessage;
        // The restore changes the very flag that decides about the derivation. The default has to
        // be in place before the check below, or a record with custom settings would be judged by
        // its old flag.
        expected.useCustomSettings = defaults.ifsParams.useCustomSettings;
        expected.inputSizeMp = defaults.ifsParams.inputSizeMp;
        expected.inputQuality = defaults.ifsParams.inputQuality;
        expected.tileWidth = defaults.ifsParams.tileWidth;
        expected.tileHeight = defaults.ifsParams.tileHeight;
      }
      // Derives from the size and quality as they stand now, which after a restore are the
      // defaults and not the 2 and 0 set above.
      if (!expected.useCustomSettings) DeriveIfsSaveParameters(expected);
      Dialog2 dlg(*record);
      dlg.FillPage(121);
      if (restore) {
        dlg.OnRestoreDefaults();
      } else {
        EXPECT_TRUE(dlg.ReadBackPage());
      }
      // Compares the whole block, so a parameter of any channel that was derived wrongly or
      // changed by accident is found.
      EXPECT_EQ(std::memcmp(&record->ifsParams, &expected, sizeof expected), 0);
      // Guards against a test that proves nothing: 0.75 may survive only with custom settings, so
      // the derivation must really have replaced it in the other cases.
      EXPECT_EQ(record->ifsParams.channels[ifsparams::kY].parameter1 == 0.75f,
                expected.useCustomSettings != 0);
    }
  }
}

TEST_F(PagesTest, PeriodicPatternsAreGenerated) {
  struct Point {
    int dx, dy;
  };
  struct Case {
    const char* pattern;
    const char* radius;  // typed in row 4
    // Differs from the typed radius, so a case can show which of the two the pattern was built
    // from.
    float storedRadius;  // the radius in the record before the read-back
    int points, type;
    std::vector<Point> offsets;  // the rest are (0, 0), unless the pattern keeps them
  };
  // The offsets match rounding by adding 0.5 and cutting toward zero. For a honeycomb of radius 3,
  // half of it is 1.5, which becomes 2. For -2 the radius gives -1.5 and so -1, and its half gives
  // -0.5 and so 0, which is why some of those points coincide. The crosshatch turns 1.4 into 1.
  // "honeycomb" in lower case is no known pattern and is handled like "Custom": type 0, with the
  // count and offsets kept.
  const Case cases[] = {
      {"Honeycomb", "2", 5, 7, 1, {{0, 0}, {2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2}}},
      {"Honeycomb", "3", 5, 7, 1, {{0, 0}, {3, 0}, {2, 3}, {-2, 3}, {-3, 0}, {-2, -3}, {2, -3}}},
      // A radius that row 4 refuses still shapes the honeycomb.
      {"Honeycomb", "-2", 5, 7, 1, {{0, 0}, {-1, 0}, {0, -1}, {0, -1}, {1, 0}, {0, 1}, {0, 1}}},
      {"Crosshatch",
       "1.4",
       5,
       9,
       2,
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}},
      // ... while the crosshatch takes the radius the record keeps.
      {"Crosshatch",
       "-3",
       2,
       9,
       2,
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {-2, 2}, {-2, 0}, {-2, -2}, {0, -2}, {2, -2}}},
      {"Custom", "2", 5, 4, 0, {}},
      {"honeycomb", "2", 5, 4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.radius);
    record = std::make_unique<settings>();
    periodicparams& p = record->periodicParams;
    p.radius = c.storedRadius;
    // Neither pattern has 4 points and row 3 refuses 17, so a final 4 means that the count was
    // left alone.
    p.numberOfPoints = 4;
    p.patternType = 1;
    // Each point gets a value of its own, from 100 to 115, so offsets that are kept can be told
    // from generated ones and from each other.
    for (int k = 0; k < 16; k++) p.dx[k] = p.dy[k] = 100 + k;
    Dialog2 dlg(*record);
    dlg.FillPage(140);
    dlg.Row(3).edit = "17";  // refused; the patterns set the count themselves
    dlg.Row(4).edit = c.radius;
    dlg.Row(5).edit = c.pattern;
    EXPECT_TRUE(dlg.ReadBackPage());
    EXPECT_EQ(p.numberOfPoints, c.points);
    EXPECT_EQ(p.patternType, c.type);
    for (int k = 0; k < 16; k++) {
      // Type 0 keeps all 16 starting offsets. The generated patterns fill the points they use, 7
      // or 9, and set the rest to zero, so nothing of an older pattern remains behind the count.
      Point want = c.type == 0                              ? Point{100 + k, 100 + k}
                   : k < static_cast<int>(c.offsets.size()) ? c.offsets[k]
                                                            : Point{0, 0};
      EXPECT_EQ(p.dx[k], want.dx) << "point " << k + 1;
      EXPECT_EQ(p.dy[k], want.dy) << "point " << k + 1;
    }
  }
}

// A pair that cannot be read is left alone without a message, unlike a colour row, so the
// read-back succeeds in every case.
TEST_F(PagesTest, OffsetRowsReadPairsOfNumbers) {
  struct Case {
    int row;
    const char* text;
    int dx, dy;  // 7, 7 where the pair is kept
  } cases[] = {
      {1, "3, -2", 3, -2},   {5, "2.7, -2.7", 2, -2}, {5, "-2.5, 1", -2, 1}, {2, "-2.5, 1", -3, 1},
      {16, "4", 4, 0},       {3, "abc", 7, 7},        {3, "", 7, 7},         {3, "1/0, 2", 7, 7},
      {4, "2*3, 9/2", 6, 4}, {6, "1e30, 1", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatText("row %d \"%s\"", c.row, c.text));
    record = std::make_unique<settings>();
    // No case expects 7 as a new value, so 7, 7 afterwards means that the pair was kept.
    for (int k = 0; k < 16; k++) record->periodicParams.dx[k] = record->periodicParams.dy[k] = 7;
    Dialog2 dlg(*record);
    dlg.FillPage(141);
    EXPECT_EQ(dlg.Row(c.row).label, FormatText("dx%d, dy%d", c.row, c.row));
    // Checked before typing, so a row that shows the wrong point or format fails here and not in
    // the read-back.
    EXPECT_EQ(dlg.Row(c.row).edit, "7, 7");
    dlg.Row(c.row).edit = c.text;
    EXPECT_TRUE(dlg.ReadBackPage());
    // Row n belongs to index n - 1, so row 16 reaches the last of the 16 points.
    EXPECT_EQ(record->periodicParams.dx[c.row - 1], c.dx);
    EXPECT_EQ(record->periodicParams.dy[c.row - 1], c.dy);
  }
}

}  // namespace
