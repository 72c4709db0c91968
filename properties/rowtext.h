#pragma once
// The texts of the Properties dialog's rows: reading a number typed into a row, the names of
// the resampling kernels, and colours written "r,g,b".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A whole text as one integer, blanks (spaces, tabs) around it allowed: an optional sign and
// decimal digits. False for anything else, and for values outside the 32-bit range.
bool ParseIntegerText(std::string_view text, std::int32_t& value);

// A whole text as one decimal number, blanks around it allowed: an optional sign, digits with
// an optional point and an optional exponent. False for anything else (hexadecimal, "inf",
// "nan") and for values beyond the double range. Independent of the locale.
bool ParseNumberText(std::string_view text, double& value);

// The messages of a row whose text is not a number.
inline constexpr const char* kEnterAnInteger = "Please enter an integer.";
inline constexpr const char* kEnterANumber = "Please enter a number.";

// The name of a kernel code ("Lanczos3" for 3 ...). Any other code leaves `text` as it was.
void KernelCodeToName(std::int32_t code, std::string& text);
// The code of a kernel name; a text that names no kernel stores 3 ("Lanczos3").
void KernelNameToCode(std::string_view text, std::int32_t& code);

// A colour read from a comma-separated list of at least three numbers (each a number, a
// product or a quotient, as the list parser of matrices reads them); each is truncated toward
// zero and reduced to its low 8 bits. Further numbers are ignored.
struct ColorTriple {
  int red = 0, green = 0, blue = 0;

  // Null when the text gave a colour; else the text of the failure ("Invalid entry:\n...").
  const char* Parse(const std::string& text);
  // Writes red, green and blue into three consecutive bytes.
  void StoreRGB(std::uint8_t* rgb) const;
};

// The texts of a '|'-separated list, at most `limit` of them.
std::vector<std::string> SplitOffered(const char* offered, std::size_t limit = 35);
