/*
 * Converts between the texts of dialog rows and the values behind them: integers, decimal numbers,
 * kernel codes and colours. The two number readers strip blanks and one sign, check the characters
 * themselves, and write their result only on success. Kernel names and codes are looked up in one
 * table in both directions. Colours go through the matrix list parser, whose thrown message is
 * turned into a returned one; that failure text is the only thing kept between calls.
 */
#include "properties/rowtext.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "numeric/matrix2.h"
#include "numeric/progress.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct KernelName {
  const char* name;
  std::int32_t code;
};

// Searched from the top in both directions, so each name and each code must stay unique.
constexpr KernelName kKernels[] = {
    {"Box", 0},
    {"Bilinear", 1},
    {"Lanczos2", 2},
    {"Lanczos3", 3},
    {"Lanczos4", 4},
    {"Lanczos5", 5},
    {"Bicubic(-0.5)", -1},
    {"Bicubic(-1)", -2},
    {"Bicubic(0)", -3},
    {"Bicubic(-1.5)", -4},
    {"Bicubic(-2)", -5},
    {"Gaussian(0.1)", -11},
    {"Gaussian(0.2)", -12},
    {"Gaussian(0.3)", -13},
    {"Gaussian(0.4)", -14},
    {"Gaussian(0.5)", -15},
    {"Gaussian(0.6)", -16},
    {"Gaussian(0.7)", -17},
    {"Gaussian(0.8)", -18},
    {"Gaussian(0.9)", -19},
    {"Gaussian(1.0)", -20},
    {"Gaussian(0.25)", -21},
    {"Gaussian(0.35)", -22},
    {"Gaussian(1.1)", -31},
    {"Gaussian(1.2)", -32},
    {"Gaussian(1.3)", -33},
    {"Gaussian(1.4)", -34},
    {"Gaussian(1.5)", -35},
};
static_assert(std::size(kKernels) == 28);

}  // namespace

bool ParseIntegerText(std::string_view text, std::int32_t& value) {
  std::string_view s = trimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
    // Stopping here keeps v far from 64-bit overflow however long the text is. The one extra value
    // let through, 2147483648, is needed for "-2147483648"; without a minus sign the range check
    // after the loop refuses it.
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool ParseNumberText(std::string_view text, double& value) {
  std::string_view s = trimBlanks(text);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no leading '+'. A second sign, as in
  // "+-5", then fails for want of digits.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The shape of a decimal number, checked first: from_chars would also take "inf" and "nan".
  std::size_t i = 0, digits = 0;
  while (i < s.size() && isDigit(s[i])) i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && isDigit(s[i])) i++, digits++;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) i++, expDigits++;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

void KernelCodeToName(std::int32_t code, std::string& text) {
  for (const KernelName& k : kKernels) {
    if (k.code == code) {
      text = k.name;
      return;
    }
  }
}

// The comparison is exact: "lanczos3" or a name with a blank around it matches nothing and gets
// the fallback.
void KernelNameToCode(std::string_view text, std::int32_t& code) {
  for (const KernelName& k : kKernels) {
    if (text == k.name) {
      code = k.code;
      return;
    }
  }
  code = 3;
}

const char* ColorTriple::Parse(const std::string& text) {
  // Outlives the call so that the returned pointer stays valid, until the next failing Parse on
  // the same thread.
  static thread_local std::string failure;
  matrix list;
  try {
    list.parseListDim(text, 1);
  } catch (const char* thrown) {
    failure = thrown;
    return failure.c_str();
  }
  // Fewer than three numbers, or a number that no 32-bit integer holds, gives no colour.
  bool usable = list.mn >= 3;
  for (int i = 0; usable && i < 3; i++) {
    float v = list.x[i];
    // Tested before the casts below, since converting a float outside the int range is undefined.
    // The upper bound is strict because 2147483647 itself rounds to 2147483648 as a float.
    usable = std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f;
  }
  if (!usable) {
    failure = "Invalid entry:\n" + text + "\nTry again!";
    return failure.c_str();
  }
  // 300 becomes 44 and -1 becomes 255. The members change only once all three numbers have passed.
  red = static_cast<int>(list.x[0]) & 0xFF;
  green = static_cast<int>(list.x[1]) & 0xFF;
  blue = static_cast<int>(list.x[2]) & 0xFF;
  return nullptr;
}

void ColorTriple::StoreRGB(std::uint8_t* rgb) const {
  rgb[0] = static_cast<std::uint8_t>(red);
  rgb[1] = static_cast<std::uint8_t>(green);
  rgb[2] = static_cast<std::uint8_t>(blue);
}

// Empty pieces are kept: "a||b" gives "a", "" and "b", and "a|" gives "a" and "". Null or empty
// input gives no texts, and pieces beyond the limit are dropped.
std::vector<std::string> SplitOffered(const char* offered, std::size_t limit) {
  std::vector<std::string> texts;
  if (!offered || !*offered) return texts;
  std::string_view s(offered);
  while (texts.size() < limit) {
    std::size_t bar = s.find('|');
    texts.emplace_back(s.substr(0, bar));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return texts;
}
