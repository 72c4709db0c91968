// A fresh default record against the default of every field, by byte offset and type.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/settings.h"

namespace {

// Pins the defaults of the settings record down to single bytes: a field that moves, changes width
// or changes its default makes a test fail, because rows address raw offsets instead of members.
// AllRows joins a written-out table with two generated lists, and ExpectRows walks them, reading
// each value by its kind and optionally marking the bytes it has accounted for. The tests apply
// this to a fresh record and to one overwritten by setDefaults, then compare whole records with
// memcmp for the global instance and for resetToDefaults. The last test checks how an input size
// and quality become channel parameters.
enum Kind { kU8, kI32, kF32, kF64, kText };

// One expected value in the record. It stays an aggregate, so the short form {4, kI32, 0} works
// and leaves the text pointer null.
struct Row {
  // Counted from the start of the whole record, not of a nested struct, so generated rows have to
  // add the base of their block.
  std::size_t offset;
  // Decides how many bytes are read and marked: 1 for kU8, 4 for kI32 and kF32, 8 for kF64, and
  // the text length plus one for kText.
  Kind kind;
  // A double holds each 32-bit integer and each float exactly, so casting back in ExpectRows
  // restores the very value written in the row. Text rows put a 0 here that is not read.
  double value;
  // Read for kText rows only. It points to string literals, so copying rows between vectors leaves
  // it valid.
  const char* text = nullptr;
};

// Every field with a default, as viq.ini places it; array elements one by one.
const Row kRows[] = {
    {0, kU8, 1}, {1, kU8, 0}, {2, kU8, 1}, {4, kI32, 0}, {8, kU8, 0}, {12, kF32, 5.7f}, {16, kU8, 1},
    {17, kU8, 1}, {20, kI32, 0}, {24, kI32, 0}, {28, kI32, 0}, {32, kI32, 0}, {36, kI32, 0}, {40, kI32, 0},
    {44, kI32, 0}, {48, kI32, 0}, {52, kI32, 0}, {56, kI32, 0}, {60, kI32, 0}, {64, kI32, 0}, {68, kI32, 0},
    {72, kI32, 0}, {76, kI32, 0}, {80, kI32, 0}, {84, kI32, 0}, {88, kI32, 0}, {92, kI32, 0}, {96, kI32, 0},
    {100, kI32, 0}, {104, kI32, 0}, {108, kI32, 0}, {112, kI32, 0}, {116, kI32, 0}, {120, kI32, 0},
    {124, kI32, 0}, {128, kI32, 25}, {132, kI32, 50}, {136, kI32, 0}, {140, kI32, 0}, {144, kI32, 0},
    {148, kI32, 0}, {152, kU8, 0}, {153, kU8, 1}, {156, kI32, 5}, {160, kI32, 8}, {164, kI32, 9},
    {168, kI32, 75}, {172, kI32, 3}, {176, kI32, -32}, {180, kI32, 0}, {184, kU8, 0}, {185, kText, 0, ""},
    {441, kText, 0, "PNG"}, {700, kI32, 50000}, {704, kU8, 0}, {708, kI32, 8}, {712, kU8, 0},
    {716, kI32, 0}, {720, kI32, 0}, {724, kU8, 0}, {725, kU8, 0}, {728, kU8, 0}, {729, kU8, 1},
    {730, kU8, 1}, {731, kU8, 1}, {732, kI32, 1}, {736, kI32, 8}, {740, kI32, 5}, {744, kI32, 3},
    {748, kI32, 0}, {752, kI32, 0}, {756, kI32, 0}, {760, kI32, 0}, {764, kF32, 0.45f}, {768, kF32, 0.04f},
    {772, kF32, 10.0f}, {776, kF32, -0.5f}, {780, kF32, 0.1f}, {784, kU8, 0}, {788, kI32, 0},
    {792, kI32, 0}, {800, kF64, 4.0}, {808, kF64, 4.0}, {816, kF64, 0.0}, {824, kF64, 0.0}, {832, kI32, 3},
    {836, kI32, 0}, {840, kF32, 0.35f}, {844, kF32, 0.0f}, {848, kF32, 0.0f}, {852, kU8, 1}, {853, kU8, 0},
    {856, kF32, 1.5f}, {860, kU8, 1}, {861, kU8, 0}, {864, kI32, 5}, {868, kI32, 0}, {872, kU8, 0},
    {876, kI32, 3}, {880, kI32, 3}, {888, kF64, 1.1}, {896, kU8, 0}, {900, kI32, 64}, {904, kU8, 0},
    {908, kF32, 1.25f}, {912, kF32, 1.0f}, {916, kF32, 1.0f}, {920, kF32, 0.05f}, {924, kI32, 0},
    {928, kI32, 0}, {932, kF32, 0.2f}, {936, kF32, 0.1f}, {940, kI32, 0}, {944, kI32, 0}, {948, kI32, 1},
    {952, kI32, 0}, {956, kI32, 4}, {960, kF32, 1.0f}, {964, kI32, 0}, {968, kI32, 0}, {972, kF32, 1.0f},
    {976, kI32, 0}, {980, kF32, 20.0f}, {984, kI32, 500}, {988, kI32, 1}, {992, kI32, 0}, {996, kI32, 3},
    {1000, kI32, 3}, {1004, kI32, 7}, {1008, kI32, 0}, {1012, kI32, 0}, {1016, kU8, 0}, {1017, kU8, 0},
    {1018, kU8, 0}, {1019, kU8, 1}, {1020, kU8, 1}, {1024, kI32, 1}, {1028, kI32, 31}, {1032, kI32, 6},
    {1036, kI32, 0}, {1040, kF32, 0.1f}, {1044, kF32, 20.0f}, {1048, kI32, 0}, {1052, kI32, 2},
    {1056, kI32, 2}, {1060, kI32, 5}, {1064, kI32, 2}, {1068, kF32, 1.0f}, {1072, kF32, 0.9f},
    {1076, kU8, 1}, {1077, kU8, 1}, {1078, kU8, 0}, {1080, kI32, 4}, {1084, kI32, 3}, {1088, kI32, 5},
    {1092, kI32, 1}, {1096, kF32, 0.0f}, {1100, kF32, 0.0f}, {1104, kU8, 0}, {1108, kI32, 6},
    {1112, kI32, 20}, {1116, kF32, 0.2f}, {1120, kF32, 20.0f}, {1124, kF32, 0.1f}, {1128, kI32, 2},
    {1132, kI32, 800}, {1136, kI32, 800}, {1140, kI32, 0}, {1144, kI32, 0}, {1148, kU8, 0}, {1149, kU8, 0},
    {1152, kF32, 1e+16f}, {1156, kF32, -1000.0f}, {1160, kF32, 0.0f}, {1164, kI32, 17}, {1168, kI32, 6},
    {1172, kI32, 5}, {1176, kI32, 4}, {1180, kI32, 0}, {1184, kI32, 1}, {1188, kF32, 0.7f},
    {1192, kF32, 0.06f}, {1196, kF32, 0.035f}, {1200, kF32, 1.0f}, {1204, kF32, 1.0f}, {1208, kF32, 0.05f},
    {1212, kF32, 0.05f}, {1216, kF32, 1.0f}, {1220, kF32, 1.0f}, {1224, kF32, 0.8f}, {1228, kF32, 0.8f},
    {1232, kU8, 0}, {1236, kF32, 25.0f}, {1240, kF32, 2.2f}, {1244, kU8, 0}, {1248, kI32, 1},
    {1252, kI32, -22}, {1256, kI32, 4}, {1260, kI32, 500}, {1264, kI32, 0}, {1268, kI32, 1},
    {1272, kI32, 15}, {1276, kF32, 0.15f}, {1280, kF32, 0.0f}, {1284, kF32, 0.5f}, {1288, kF32, 1.0f},
    {1292, kF32, 0.4f}, {1296, kF32, 0.0f}, {1300, kU8, 1}, {1301, kU8, 0}, {1302, kU8, 1}, {1303, kU8, 1},
    {1304, kU8, 1}, {1308, kI32, 1}, {1312, kI32, 1}, {1316, kI32, 1}, {1320, kI32, 12}, {1324, kI32, 13},
    {1328, kI32, 10}, {1332, kI32, 48}, {1336, kI32, 128}, {1340, kI32, 128}, {1344, kI32, 128},
    {1348, kI32, 128}, {1352, kI32, 16}, {1356, kI32, 0}, {1360, kI32, 0}, {1364, kI32, 0}, {1368, kI32, 0},
    {1372, kI32, 0}, {1376, kI32, 0}, {1380, kI32, 0}, {1384, kI32, 0}, {1388, kI32, 0}, {1392, kI32, 0},
    {1396, kI32, 0}, {1400, kF32, 0.0025f}, {1404, kF32, 0.0025f}, {1408, kF32, 0.171f}, {1412, kU8, 0},
    {1416, kI32, 0}, {1420, kI32, 3}, {1424, kF32, 0.0004f}, {1428, kF32, 0.9f}, {1432, kI32, 8},
    {1436, kI32, 8}, {1440, kI32, 0}, {1444, kU8, 1}, {1456, kF32, 0.1f}, {1460, kF32, 1.1f},
    {1464, kF32, 1.1f}, {1468, kF32, 1.0f}, {1472, kF32, 0.1f}, {1476, kI32, 6}, {1480, kF32, 0.01f},
    {1484, kF32, 0.99f}, {1488, kI32, 601}, {1492, kI32, 5}, {1496, kI32, 1}, {1500, kF32, 0.1f},
    {1504, kF32, 0.1f}, {1508, kF32, 10.0f}, {1520, kF32, 0.0f}, {1524, kF32, 0.25f}, {1528, kF32, 0.5f},
    {1532, kF32, 0.75f}, {1536, kF32, 1.0f}, {1644, kI32, 2}, {1648, kU8, 10}, {1649, kU8, 10},
    {1650, kU8, 10}, {1651, kU8, 255}, {1652, kU8, 255}, {1653, kU8, 255}, {1654, kU8, 255},
    {1655, kU8, 100}, {1656, kU8, 255}, {1657, kU8, 200}, {1658, kU8, 0}, {1659, kU8, 0}, {1660, kU8, 0},
    {1661, kU8, 255}, {1662, kU8, 0}, {1663, kU8, 0}, {1664, kU8, 0}, {1665, kU8, 255}, {1666, kU8, 0},
    {1667, kU8, 0}, {1668, kU8, 0}, {1672, kF32, 1.0f}, {1676, kF32, 0.1f}, {1680, kF32, 45.0f},
    {1684, kF32, -0.5f}, {1688, kF32, 0.0f}, {1692, kF32, 0.0f}, {1696, kF32, 0.0f}, {1700, kF32, 0.0f},
    {1704, kF32, 0.0f}, {1708, kI32, 0}, {1712, kI32, 0}, {1716, kI32, 0}, {1720, kU8, 0},
    {1724, kI32, 640}, {1728, kI32, 480}, {1732, kF32, 127.5f}, {1736, kF32, 127.5f}, {1740, kF32, 127.5f},
    {1744, kI32, 1}, {1748, kI32, 1}, {1752, kI32, 1}, {1756, kU8, 0}, {1760, kI32, 1}, {1764, kU8, 0},
    {1765, kU8, 0}, {1768, kF32, 1.0f}, {1772, kI32, 1}, {1776, kI32, 1}, {1780, kU8, 0}, {1784, kI32, 1},
    {1788, kI32, 3}, {1792, kI32, 11}, {1796, kU8, 0}, {1800, kF32, 2.5f}, {1804, kI32, 8}, {1808, kI32, 0},
    {1812, kI32, 0}, {1816, kI32, 0}, {1820, kF32, 0.2f}, {1824, kI32, 1}, {1828, kI32, 5}, {1832, kI32, 0},
    {1836, kI32, 1}, {1840, kI32, 1}, {1844, kF32, 0.6f}, {1848, kF32, 0.0f}, {1852, kF32, 10.0f},
    {1856, kU8, 0}, {1860, kI32, 1}, {1864, kI32, 0}, {1868, kF32, 1.0f}, {1872, kF32, 0.0f},
    {1876, kF32, 0.0f}, {1880, kF32, 1.0f}, {1884, kF32, 1.0f}, {1888, kF32, 1.0f}, {1892, kI32, 3},
    {1896, kI32, 1}, {1900, kF32, 5.0f}, {1904, kF32, 0.5f}, {1908, kF32, 21.0f}, {1912, kF32, 0.0f},
    {1916, kF32, 1.25f}, {1920, kI32, 20}, {1924, kI32, 2}, {1928, kI32, 3}, {1932, kU8, 0}, {1933, kU8, 1},
    {1934, kU8, 1}, {1936, kI32, 1}, {1940, kF32, 40.0f}, {1944, kU8, 1}, {1945, kU8, 1}, {1946, kU8, 0},
    {1948, kI32, 50}, {1952, kI32, 6}, {1956, kF32, 5.0f}, {1960, kI32, 20}, {1964, kI32, 1},
    {1968, kU8, 1}, {1972, kI32, 50}, {1976, kF32, 2.0f}, {1980, kF32, 0.0f}, {1984, kI32, 10},
    {1988, kI32, 0}, {1992, kI32, -1}, {1996, kF32, 0.1f}, {2000, kF32, 1.2f}, {2004, kF32, 1e-05f},
    {2008, kU8, 0}, {2009, kU8, 0}, {2010, kU8, 0}, {2012, kI32, 0}, {2016, kI32, 0}, {2020, kI32, 0},
    {2024, kI32, 0}, {2028, kI32, 4}, {2032, kI32, 10}, {2036, kI32, 0}, {2040, kF32, 0.01f},
    {2044, kF32, 1.2f}, {2048, kF32, 0.5f}, {2052, kF32, 1.4f}, {2056, kU8, 0}, {2057, kU8, 0},
    {2058, kU8, 0}, {2059, kU8, 0}, {2060, kI32, 6}, {2064, kI32, 0}, {2068, kI32, 0}, {2080, kF32, 1.0f},
    {2084, kF32, 1.0f}, {2088, kF32, 1.0f}, {2092, kF32, 1.0f}, {2096, kF32, 1.0f}, {2100, kF32, 1.0f},
    {2104, kF32, 1.0f}, {2108, kF32, 1.0f}, {2112, kF32, 1.0f}, {2128, kF32, 1.0f}, {2132, kF32, 1.0f},
    {2136, kF32, 1.0f}, {2140, kF32, 1.0f}, {2144, kF32, 1.0f}, {2148, kF32, 1.0f}, {2152, kF32, 1.0f},
    {2156, kF32, 1.0f}, {2160, kF32, 1.0f}, {2164, kF32, 0.1f}, {2168, kF32, 0.1f}, {2172, kF32, 0.1f},
    {2176, kU8, 1}, {2177, kU8, 0}, {2178, kU8, 0}, {2180, kI32, 8}, {2184, kU8, 1}, {2185, kU8, 1},
    {2188, kF32, 2.5f}, {2192, kF32, 60.0f}, {2196, kI32, 1}, {2200, kI32, 1}, {2204, kI32, 10},
    {2208, kI32, 50}, {2212, kI32, 2}, {2216, kU8, 0}, {2217, kU8, 0}, {2224, kF32, 0.1f}, {2228, kU8, 0},
    {2232, kI32, 0}, {2236, kF32, 127.5f}, {2240, kF32, 127.5f}, {2244, kF32, 127.5f}, {2248, kI32, 0},
    {2252, kF32, 255.0f}, {2256, kI32, 1}, {2260, kF32, 0.0f}, {2264, kF32, 255.0f}, {2268, kF32, 0.0f},
    {2272, kF32, 255.0f}, {2276, kF32, 0.0f}, {2280, kF32, 255.0f}, {2284, kU8, 0}, {2285, kU8, 0},
    {2286, kU8, 0}, {2287, kU8, 0}, {2288, kF32, 0.0f}, {2292, kF32, 1.0f}, {2296, kF32, 0.0f},
    {2300, kF32, 0.0f}, {2304, kF32, 0.0f}, {2308, kF32, 0.0f}, {2312, kF32, 0.0f}, {2316, kF32, 0.0f},
    {2320, kF32, 0.0f}, {2324, kF32, 1.0f}, {2328, kF32, 0.0f}, {2332, kF32, 0.0f}, {2336, kF32, 0.0f},
    {2340, kF32, 0.0f}, {2344, kF32, 0.0f}, {2348, kF32, 0.0f}, {2352, kF32, 0.0f}, {2356, kF32, 1.0f},
    {2360, kF32, 0.0f}, {2364, kF32, 0.0f}, {2368, kF32, 0.0f}, {2372, kF32, 0.0f}, {2376, kF32, 0.0f},
    {2380, kF32, 0.0f}, {2384, kI32, 0}, {2388, kF32, 0.3333333f}, {2392, kU8, 0}, {2396, kI32, 0},
    {2400, kU8, 0}, {2404, kF32, 5.0f}, {2408, kF32, 2.5f}, {2412, kI32, 500}, {2416, kI32, 3},
    {2420, kF32, 3.0f}, {2424, kF32, 2.0f}, {2428, kU8, 0}, {2432, kI32, 7}, {2436, kI32, 7},
    {2440, kI32, 0}, {2444, kU8, 1}, {2445, kText, 0, "%8.3f"}, {2701, kU8, 1}, {2702, kU8, 0},
    {2703, kText, 0, "%8.3f"}, {2959, kU8, 0}, {2960, kU8, 1}, {2964, kI32, 1}, {2968, kI32, 20},
    {2972, kI32, 5}, {2976, kI32, 1}, {2980, kF32, 0.7f}, {2984, kF32, 0.4f}, {2988, kF32, 1.5f},
    {2992, kF32, 1.5f}, {2996, kF32, 0.8f}, {3000, kF32, 5.0f}, {3004, kF32, 5.0f}, {3008, kU8, 1},
    {3009, kU8, 1}, {3012, kI32, 0}, {3016, kI32, 5}, {3020, kI32, 5}, {3024, kF32, 5.0f},
    {3028, kF32, 1.0f}, {3032, kF32, 1.0f}, {3036, kF32, 0.0f}, {3040, kF32, 0.9f}, {3044, kF32, 0.5f},
    {3048, kF32, 2.0f}, {3056, kF32, 0.05f}, {3060, kF32, 0.01f}, {3064, kI32, 1}, {3068, kI32, 0},
    {3072, kF32, 20.0f}, {3076, kF32, 1.0f}, {3080, kI32, 0}, {3084, kI32, 15}, {3088, kI32, 0},
    {3092, kF32, 2.0f}, {3096, kI32, 100}, {3100, kU8, 1}, {3104, kI32, 1}, {3108, kI32, 1},
    {3112, kI32, 3}, {3116, kF32, -0.5f}, {80736, kI32, 2}, {80740, kI32, 8}, {80744, kI32, -1},
    {80748, kI32, 2}, {80752, kI32, 8}, {80756, kI32, -1}, {80760, kU8, 0}, {80764, kI32, 5},
    {80768, kI32, 1}, {80772, kI32, 2}, {80776, kF32, 0.125f}, {80780, kF32, 0.01f}, {80784, kF32, 2.0f},
    {80788, kI32, 0}, {80792, kI32, 0}, {80796, kI32, 2}, {80800, kF32, 0.125f}, {80804, kF32, 0.01f},
    {80808, kF32, 1.3f}, {80812, kI32, 3}, {80816, kI32, 0}, {80820, kI32, 2}, {80824, kF32, 0.03125f},
    {80828, kF32, 0.04f}, {80832, kF32, 1.3f}, {80836, kI32, 3}, {80840, kI32, 0}, {80844, kI32, 2},
    {80848, kF32, 0.03125f}, {80852, kF32, 0.04f}, {80856, kF32, 1.3f}, {80860, kI32, 4}, {80864, kI32, 10},
    {80868, kI32, 1}, {80872, kI32, 0}, {80876, kI32, 0}, {80880, kI32, 0}, {80884, kU8, 1},
    {80888, kI32, 0}, {80892, kU8, 1}, {80893, kU8, 0}, {80896, kI32, 3}, {80900, kI32, 2},
    {80904, kI32, 500}, {80908, kI32, 500}, {80912, kU8, 1}, {80913, kU8, 0}, {80916, kI32, 1},
    {80920, kI32, 3}, {80924, kU8, 1}, {80928, kI32, 600}, {80932, kI32, 600}, {80936, kI32, 15},
    {80940, kI32, 15}, {80944, kI32, 5000}, {80948, kI32, 4}, {80952, kI32, 1}, {80956, kI32, 100},
    {80960, kI32, 4}, {80964, kI32, 0}, {80968, kF32, 0.5f}, {80972, kF32, 5.0f}, {80976, kF32, 1.0f},
    {80980, kF32, 0.001f}, {80984, kU8, 1}, {80988, kF32, 0.975f}, {80992, kF32, 0.5f}, {80996, kI32, 1},
    {81000, kI32, 25}, {81004, kI32, 0}, {81008, kF32, 4.0f}, {81012, kF32, 1e-05f}, {81016, kI32, 70},
    {81020, kI32, 1}, {81024, kI32, 1}, {81028, kF32, 5.0f}, {81032, kF32, 0.5f}, {81036, kF32, 0.5f},
    {81040, kF32, 1.0f}, {81044, kF32, 1.0f}, {81048, kI32, 5}, {81052, kF32, 1.0f}, {81056, kF32, 0.1f},
    {81060, kF32, 0.1f}, {81064, kF32, 2.2f}, {81068, kI32, 2}, {81072, kI32, 1}, {81076, kI32, 5},
    {81080, kI32, 5}, {81084, kI32, 5}, {81088, kI32, 5}, {81092, kU8, 0}, {81096, kF32, 1.5f},
    {81100, kI32, 4}, {81104, kF64, 0.01}, {81112, kF64, 0.03}, {81120, kU8, 1}, {81121, kU8, 1},
    {81124, kI32, 0}, {81136, kI32, 3}, {81140, kI32, 50}, {81144, kI32, 750}, {81148, kI32, 51},
    {81152, kF32, 1e-06f}, {81156, kF32, 0.001f}, {81160, kF32, 0.01f}, {81164, kF32, 0.01f},
    {81168, kI32, 0}, {81172, kI32, 0}, {81176, kI32, 0}, {81180, kI32, 0}, {81184, kI32, 0},
    {81188, kI32, 0}, {81192, kI32, 0}, {81196, kI32, 0}, {81200, kI32, 0}, {81204, kI32, 0},
    {81208, kI32, 0}, {81212, kI32, 0}, {81216, kI32, 0}, {81220, kI32, 0}, {81224, kI32, 0},
    {81228, kI32, 0}, {81232, kI32, 0}, {81236, kI32, 0}, {81240, kI32, 0}, {81244, kI32, 0},
    {81248, kI32, 0}, {81252, kI32, 0}, {81256, kI32, 1}, {81260, kI32, 2}, {81264, kF32, 1.0f},
    {81268, kF32, 1.0f}, {81272, kI32, 3}, {81276, kI32, 3}, {81280, kU8, 0}, {81284, kI32, 2},
    {81288, kI32, 1}, {81292, kI32, 0}, {81296, kI32, 0}, {81300, kI32, 0}, {81304, kI32, 0},
    {81308, kI32, 0}, {81312, kI32, 0}, {81328, kF32, 0.0f}, {81332, kF32, 0.0f}, {81336, kF32, 0.0f},
    {81340, kF32, 0.0f}, {81344, kF32, 0.0f}, {81348, kF32, 0.0f}, {81352, kF32, 0.0f}, {81356, kF32, 0.0f},
    {81360, kF32, 0.0f}, {81364, kF32, 0.0f}, {81368, kF32, 0.0f}, {81372, kF32, 0.0f}, {81376, kF32, 0.0f},
    {81380, kF32, 0.0f}, {81384, kF32, 0.0f}, {81424, kF32, 0.0f}, {81428, kF32, 0.0f}, {81432, kF32, 0.0f},
    {81436, kF32, 0.0f}, {81440, kF32, 0.0f}, {81444, kF32, 0.0f}, {81448, kF32, 0.0f}, {81452, kF32, 0.0f},
    {81456, kF32, 0.0f}, {81460, kF32, 0.0f}, {81464, kF32, 0.0f}, {81468, kF32, 0.0f}, {81472, kF32, 0.0f},
    {81476, kF32, 0.0f}, {81480, kF32, 0.0f}, {81508, kI32, 0}, {81512, kI32, 0}, {81516, kU8, 1},
    {81520, kF32, -0.5f}, {81524, kF32, 1.0f}, {81536, kI32, 0}, {81540, kI32, 1}, {81544, kI32, 7},
    {81548, kI32, 0}, {81552, kF32, 10.0f}, {81556, kI32, 0}, {81560, kI32, 0}, {81564, kI32, 0},
    {81568, kI32, 0}, {81572, kI32, 0}, {81576, kI32, 0}, {81580, kI32, 0}, {81584, kI32, 0},
    {81588, kI32, 0}, {81592, kI32, 0}, {81596, kI32, 0}, {81600, kI32, 0}, {81604, kI32, 0},
    {81608, kI32, 0}, {81612, kI32, 0}, {81616, kI32, 0}, {81620, kI32, 0}, {81624, kI32, 0},
    {81628, kI32, 0}, {81632, kI32, 0}, {81636, kI32, 0}, {81640, kI32, 0}, {81644, kI32, 0},
    {81648, kI32, 0}, {81652, kI32, 0}, {81656, kI32, 0}, {81660, kI32, 0}, {81664, kI32, 0},
    {81668, kI32, 0}, {81672, kI32, 0}, {81676, kI32, 0}, {81680, kI32, 0}, {81684, kI32, 0},
    {81688, kI32, 0}, {81692, kI32, 0}, {81696, kI32, 200}, {81700, kI32, 5}, {81704, kF32, -1.0f},
    {81708, kF32, -1.0f}, {81712, kF32, -1.0f}, {81716, kF32, -1.0f}, {81720, kF32, -1.0f},
    {81724, kF32, -1.0f}, {81728, kF32, -1.0f}, {81732, kF32, -1.0f}, {81736, kI32, 16}, {81740, kU8, 0},
    {81741, kU8, 0}, {81742, kU8, 0}, {81744, kI32, 0}, {81748, kI32, 0}, {81752, kI32, 0}, {81756, kU8, 1},
    {81760, kF32, 8.0f}, {81764, kF32, 8.0f}, {81768, kF32, 8.0f}, {81772, kF32, 1.0f}, {81776, kF32, 1.0f},
    {81780, kI32, 0}, {81784, kI32, 3}, {81788, kI32, 0}, {81792, kI32, 0}, {81796, kF32, 0.9f},
    {81800, kF32, 1.5f}, {81804, kF32, 200.0f}, {81808, kI32, 16}, {81812, kF32, 1.0f}, {81816, kF32, 3.0f},
    {81820, kF32, 1.0f}, {81824, kI32, 0}, {81828, kF32, 1.0f}, {81832, kI32, 131072}, {81836, kU8, 1},
    {81840, kI32, 0}, {81844, kI32, 0}, {81848, kF32, 1.0f}, {81852, kF32, 1.0f}, {81856, kF32, 1.0f},
    {81860, kF32, 0.1f}, {81864, kF32, 1.0f}, {81868, kF32, 1.0f}, {81872, kF32, 0.0f}, {81876, kF32, 0.0f},
    {81880, kF32, 0.0f}, {81884, kF32, 0.0f}, {81888, kF32, 0.5f}, {81892, kF32, 0.0f}, {81896, kF32, 0.5f},
    {81900, kF32, 0.0f}, {81904, kF32, 0.5f}, {81908, kI32, 50}, {81912, kF32, 0.025f}, {81916, kF32, 0.5f},
    {81920, kF32, 1.0f}, {81924, kU8, 1}, {81928, kI32, 6}, {81932, kI32, 100}, {81936, kI32, 5},
    {81940, kI32, 3}, {81944, kI32, 6}, {81948, kU8, 1}, {81949, kU8, 1}, {81950, kU8, 1},
    {81952, kF32, 0.5f}, {81956, kF32, 0.5f}, {81960, kI32, 0}, {81964, kF32, 1.0f}, {81968, kI32, 50},
    {81972, kI32, 10}, {81976, kI32, 0}, {81980, kF32, 5.0f}, {81984, kF32, 1.5f}, {81988, kF32, 1e-05f},
    {82000, kU8, 1}, {82001, kU8, 1}, {84224, kI32, 0}, {84228, kF32, 10.0f}, {84232, kF32, 0.3333333f},
    {84236, kU8, 7}, {84237, kU8, 7}, {84238, kU8, 7}, {84239, kU8, 6}, {84240, kU8, 6}, {84241, kU8, 6},
    {84242, kU8, 1}, {84243, kU8, 1}, {84244, kU8, 1}, {84256, kF32, 2.2f}, {84260, kF32, 3.0f},
    {84264, kF32, 3.0f}, {84272, kF32, 0.0f}, {84276, kF32, 0.0f}, {84280, kF32, 0.0f}, {84284, kF32, 0.0f},
    {84288, kF32, 0.0f}, {84292, kF32, 0.0f}, {84296, kF32, 0.0f}, {84300, kF32, 0.0f}, {84304, kF32, 0.0f},
    {84308, kF32, 0.0f}, {84312, kF32, 0.0f}, {84316, kF32, 0.0f}, {84320, kF32, 0.0f}, {84324, kF32, 0.0f},
    {84328, kF32, 0.0f}, {84332, kU8, 0}, {84333, kU8, 0}, {84334, kU8, 0}, {84335, kU8, 0},
    {84336, kU8, 1}, {84337, kU8, 0}, {84340, kI32, 1}, {84344, kI32, 131079}, {84348, kF32, 2.2f},
    {84352, kI32, 3}, {84356, kF32, 0.01f}, {84360, kF32, 0.99f}, {84368, kU8, 0}, {84372, kI32, 8},
    {84376, kU8, 1},  // scroll lock of multiple windows
};

// The recorded program's defaults: limit 32, no steps, names "NoOp", ids 4020, flags 0.
std::vector<Row> ProgramRows() {
  // The limit and the step count sit directly before the arrays: 3120 and 3124, then the names
  // from 3128.
  std::vector<Row> rows = {{3120, kI32, 32}, {3124, kI32, 0}};
  // The arrays lie end to end: 32 names of 50 bytes fill 3128 to 4727, and 32 ids of 4 bytes fill
  // 4728 to 4855. A change to the slot count or the name length therefore shifts each offset
  // behind it.
  for (int k = 0; k < 32; k++) {
    // The unsigned factor matters: a signed sum of a running k would be a narrowing conversion to
    // size_t inside the braces and would not compile. Only the 5 bytes of "NoOp" with its zero are
    // expected here; the other 45 bytes of a name are its tail.
    rows.push_back({3128 + 50u * k, kText, 0, "NoOp"});
    rows.push_back({4728 + 4u * k, kI32, 4020});
    // Three separate arrays of 32 one-byte flags, each starting 32 after the one before and the
    // last ending at 4951. The program slots start at 4960 and get no rows, so only the scan for
    // stray bytes looks at them.
    for (std::size_t flags : {4856u, 4888u, 4920u}) rows.push_back({flags + k, kU8, 0});
  }
  return rows;
}

// The noise profile at 82016: YCbCr with channel 0 enabled (0x20001), pyramid kind 0, per
// channel three levels of one band each, noise 1.0 in the first three values, multipliers 1.0
// and gains 0 for the five levels.
std::vector<Row> ProfileRows() {
  // All offsets below are relative to this base. The block is 2208 bytes long, so it ends at 82016
  // + 2208 = 84224, which is where the written-out table continues.
  const std::size_t p = 82016;
  std::vector<Row> rows = {{p, kI32, 0x20001}, {p + 4, kI32, 0}};
  // Bytes 80 to 82 of the block. Byte 83 is padding and has no row, which the setDefaults test
  // uses as its example of a gap.
  for (std::size_t i = 0; i < 3; i++) rows.push_back({p + 80 + i, kU8, 0});
  for (std::size_t c = 0; c < 3; c++) {
    // Each channel has 24 bytes here: one level count followed by five band counts. For channel 2
    // the level count is at 82016 + 8 + 48 = 82072.
    rows.push_back({p + 8 + 24 * c, kI32, 3});
    // All five band counts are expected to be 1, although the level count is only 3, so the two
    // unused levels must be filled in as well.
    for (std::size_t l = 0; l < 5; l++) rows.push_back({p + 12 + 24 * c + 4 * l, kI32, 1});
    // 160 floats make the 640 bytes of a channel, and three channels reach exactly from 96 to
    // 2016. The zeros after the third value get rows of their own, so setDefaults has to write
    // them and cannot rely on memory that was already clear.
    for (std::size_t i = 0; i < 160; i++) rows.push_back({p + 96 + 640 * c + 4 * i, kF32, i < 3 ? 1.0 : 0.0});
    // Five floats take 20 bytes of a 32-byte stride. The remaining 12 bytes per channel have no
    // row and count as reserved: zero in a fresh record, left alone by setDefaults.
    for (std::size_t l = 0; l < 5; l++) {
      rows.push_back({p + 2016 + 32 * c + 4 * l, kF32, 1.0});
      rows.push_back({p + 2112 + 32 * c + 4 * l, kF32, 0.0});
    }
  }
  return rows;
}

// Builds the complete list anew on each call. The order of the rows has no meaning, since each one
// carries its absolute offset and the ranges do not depend on each other.
std::vector<Row> AllRows() {
  std::vector<Row> rows(std::begin(kRows), std::end(kRows));
  // The braced list keeps both temporary vectors alive for the whole loop, and its elements are
  // const, so the rows are copied out of them.
  for (auto& more : {ProgramRows(), ProfileRows()}) rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Looking at an object through unsigned char is allowed for any type, which is what lets the tests
// see padding and text tails that no member names.
const unsigned char* Bytes(const settings& s) { return reinterpret_cast<const unsigned char*>(&s); }

// Checks every row against the record; marks the bytes the rows cover.
void ExpectRows(const settings& s, std::vector<bool>* covered) {
  // Uses EXPECT checks throughout, so one wrong field does not hide the others, and each message
  // gives the offset to look up in the table.
  const unsigned char* b = Bytes(s);
  for (const Row& r : AllRows()) {
    std::size_t width = 0;
    // Each case sets the width along with its check. A new kind without a width would leave it 0,
    // and its bytes would then be taken for gaps by the scan in the first test.
    switch (r.kind) {
      case kU8:
        EXPECT_EQ(b[r.offset], static_cast<std::uint8_t>(r.value)) << "u8 at " << r.offset;
        width = 1;
        break;
      case kI32: {
        std::int32_t v;
        // The bytes are copied into a local instead of casting the pointer, because reading a byte
        // address as another type would break the aliasing and alignment rules.
        std::memcpy(&v, b + r.offset, 4);
        EXPECT_EQ(v, static_cast<std::int32_t>(r.value)) << "i32 at " << r.offset;
        width = 4;
        break;
      }
      case kF32: {
        float v;
        std::memcpy(&v, b + r.offset, 4);
        // Compared exactly, not within a tolerance: a default is stored as a constant, so even a
        // difference in the last bit means a different default.
        EXPECT_EQ(v, static_cast<float>(r.value)) << "f32 at " << r.offset;
        width = 4;
        break;
      }
      case kF64: {
        double v;
        std::memcpy(&v, b + r.offset, 8);
        EXPECT_EQ(v, r.value) << "f64 at " << r.offset;
        width = 8;
        break;
      }
      case kText:
        // The comparison ends at the first zero byte, so whatever follows it in the field is not
        // checked here.
        EXPECT_STREQ(reinterpret_cast<const char*>(b + r.offset), r.text) << "text at " << r.offset;
        // Text and its terminating zero only. "PNG" at 441 covers 441 to 444, and the empty text
        // at 185 covers just byte 185; the rest of the field stays unmarked.
        width = std::strlen(r.text) + 1;
        break;
    }
    // The map is optional: a null pointer checks the values without marking. When given, it must
    // be as long as the record, since the offsets index it directly.
    if (covered)
      for (std::size_t i = 0; i < width; i++) (*covered)[r.offset + i] = true;
  }
}

// Works in two passes. The rows prove the fields and mark their bytes, then each unmarked byte
// must be 0. A new field with a nonzero default but no row thus fails here, while one whose
// default is 0 would pass unnoticed.
TEST(SettingsDefaults, FreshRecordHoldsEveryDefaultAndZeroElsewhere) {
  // The record is more than 84,000 bytes long, so the tests keep it on the heap and not on the
  // stack.
  auto s = std::make_unique<settings>();
  std::vector<bool> covered(settings::kSize, false);
  ExpectRows(*s, &covered);
  // Gaps, text tails, reserved bytes and the 32 program slots are 0 in a fresh record.
  const unsigned char* b = Bytes(*s);
  int stray = 0;
  // The counter is raised only for an uncovered, nonzero byte, because the conditions are
  // evaluated from left to right. It keeps counting after the tenth, so the output stays short
  // while the final check still reports the full number.
  for (std::size_t i = 0; i < settings::kSize; i++)
    if (!covered[i] && b[i] != 0 && stray++ < 10) ADD_FAILURE() << "byte " << i << " is " << int(b[i]);
  EXPECT_EQ(stray, 0);
}

// Tells a value that setDefaults writes from one that just happens to be there, which a fresh
// record cannot show.
TEST(SettingsDefaults, SetDefaultsOverwritesEveryFieldButNotTheRest) {
  auto s = std::make_unique<settings>();
  // No row expects 0xAB in a byte or 0xABABABAB in a wider field, so a field that setDefaults
  // skipped keeps the pattern and fails its row. The cast to void* states that overwriting a class
  // object as raw bytes is intended.
  std::memset(static_cast<void*>(s.get()), 0xAB, settings::kSize);
  s->setDefaults();
  ExpectRows(*s, nullptr);
  // Bytes outside the fields keep what they held: a gap, a text tail, a program slot.
  const unsigned char* b = Bytes(*s);
  // The gap between the byte at 2 and the 4-byte value at 4.
  EXPECT_EQ(b[3], 0xAB);
  // First byte after "PNG" and its zero, so a text default must be stored without padding the rest
  // of its field.
  EXPECT_EQ(b[441 + 4], 0xAB);
  // The last byte of the last slot: 32 slots of 2368 bytes run from 4960 to 80735, directly before
  // the row at 80736.
  EXPECT_EQ(b[4960 + 2368 * 31 + 2367], 0xAB);
  EXPECT_EQ(b[82016 + 83], 0xAB);
}

// All tests of the program share this one object, so a test that writes to it would make this one
// depend on the order in which tests run.
TEST(SettingsDefaults, GlobalRecordIsBuiltWithDefaults) {
  // Built during static initialisation; no test of this program changes it.
  auto fresh = std::make_unique<settings>();
  // Compares the entire record, gaps included, so the global must also hold zeros wherever no
  // field lies.
  EXPECT_EQ(std::memcmp(&theSettings, fresh.get(), settings::kSize), 0);
}

// Differs from setDefaults in two ways: the reserved word survives, where setDefaults stores 0,
// and the bytes between the fields are cleared instead of kept.
TEST(SettingsDefaults, ResetKeepsTheReservedWordOnly) {
  auto s = std::make_unique<settings>();
  // Fills the gaps, text tails and program slots too, so a reset that only assigned the fields
  // would leave 0x5C behind and fail the comparison.
  std::memset(static_cast<void*>(s.get()), 0x5C, settings::kSize);
  s->reservedWord = 0x12345678;
  s->resetToDefaults();
  auto fresh = std::make_unique<settings>();
  // The expected image is a new record with just this word changed, so any other leftover shows up
  // as a difference.
  fresh->reservedWord = 0x12345678;
  EXPECT_EQ(std::memcmp(s.get(), fresh.get(), settings::kSize), 0);
}

// For a size other than 0, the rows fit a plain division: the first parameter is 0.046875 / size,
// and the second is 0.01 / size for kY and 0.002 / size for kCb and kCr. Size 3 gives 0.015625,
// and a negative size carries its sign through. Size 0 has fixed values of its own, as it cannot
// be a divisor.
TEST(SettingsDefaults, DeriveIfsSaveParameters) {
  // Inputs first, then the expected results. One pair of chroma values is enough because kCb and
  // kCr must come out alike.
  struct Case {
    int size, quality;
    float yP1, yP2, cP1, cP2;
    int yCorrections, sharpening;
  };
  // Error corrections and sharpening go with the quality in these rows: 0 gives 0 and 8, 1 gives 1
  // and 4, 2 gives 1 and 0, 3 gives 2 and 0, 4 gives 5 and 0. Quality 9 gives the same pair as 2.
  const Case cases[] = {
      {3, 2, 0.015625f, float(0.01 / 3), 0.015625f, float(0.002 / 3), 1, 0},
      {0, 0, 0.25f, 0.01f, 0.125f, 0.005f, 0, 8},
      {1, 1, 0.046875f, 0.01f, 0.046875f, 0.002f, 1, 4},
      {2, 3, 0.0234375f, 0.005f, 0.0234375f, 0.001f, 2, 0},
      {-2, 4, -0.0234375f, -0.005f, -0.0234375f, -0.001f, 5, 0},
      {4, 9, 0.01171875f, 0.0025f, 0.01171875f, 0.0005f, 1, 0},  // other qualities: the defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " quality " << c.quality);
    ifsparams ifs;
    ifs.setDefaults();
    // 99 is none of the expected results, so a value checked below cannot pass by being left over
    // from the defaults.
    for (auto& ch : ifs.channels) ch = {99, 99, 99, 99, 99, 99};
    ifs.sharpeningFactor = 99;
    ifs.inputSizeMp = c.size;
    ifs.inputQuality = c.quality;
    DeriveIfsSaveParameters(ifs);
    const ifscodingparams& y = ifs.channels[ifsparams::kY];
    // The parameters are results of divisions, so they are compared within a few units in the last
    // place; the expected decimals may round differently.
    EXPECT_FLOAT_EQ(y.parameter1, c.yP1);
    EXPECT_FLOAT_EQ(y.parameter2, c.yP2);
    EXPECT_EQ(y.errorCorrections, c.yCorrections);
    EXPECT_EQ(ifs.sharpeningFactor, c.sharpening);
    for (int k : {ifsparams::kCb, ifsparams::kCr}) {
      EXPECT_FLOAT_EQ(ifs.channels[k].parameter1, c.cP1);
      EXPECT_FLOAT_EQ(ifs.channels[k].parameter2, c.cP2);
      EXPECT_EQ(ifs.channels[k].rangeBlockSize, 3);
    }
    EXPECT_EQ(ifs.channels[ifsparams::kEy].maxMultiplier, 1.3f);  // untouched by the derivation
    // The block size differs by channel, 5 here against 3 for the two chroma channels, and does
    // not change with size or quality in these rows.
    EXPECT_EQ(y.rangeBlockSize, 5);
  }
  // With custom settings switched on, the derivation must leave the user's parameters alone.
  ifsparams custom;
  custom.setDefaults();
  custom.useCustomSettings = 1;
  // 7 is far above any first parameter in the rows, whose largest is 0.25, so a derivation that
  // ran anyway would be noticed.
  custom.channels[0].parameter1 = 7;
  DeriveIfsSaveParameters(custom);
  EXPECT_EQ(custom.channels[0].parameter1, 7.0f);
}

}  // namespace
