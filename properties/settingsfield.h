#pragma once
// Naming a field of the settings record in a page table by its member. VIQ_FIELD(member) gives
// the member's byte offset (offsetof), its size and the row field type that its declared type
// holds, so a misspelt member fails to compile. The row makers below take such a field and
// refuse, at compile time, a row kind that does not fit it (a True/False row on a float, a
// number row on an array ...). A field also serves as an entry of a Restore Defaults list.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "app/settings/settings.h"
#include "properties/pagetable.h"

struct SettingsField {
  FieldType type;
  std::uint32_t offset;
  std::uint32_t size;

  constexpr operator FieldRef() const { return {offset, size}; }
};

// The row field type of a member's declared type; None for what no row shows (other arrays).
template <class T>
consteval FieldType FieldTypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::int32_t>)
    return FieldType::I32;
  else if constexpr (std::is_same_v<U, std::uint8_t>)
    return FieldType::U8;
  else if constexpr (std::is_same_v<U, std::int8_t>)
    return FieldType::I8;
  else if constexpr (std::is_same_v<U, float>)
    return FieldType::F32;
  else if constexpr (std::is_same_v<U, double>)
    return FieldType::F64;
  else if constexpr (std::is_same_v<U, std::uint8_t[3]>)
    return FieldType::Rgb;
  else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>)
    return FieldType::Chars;
  else
    return FieldType::None;
}

#define VIQ_FIELD(member)                                                   \
  (SettingsField{FieldTypeOf<decltype(std::declval<settings&>().member)>(), \
                 static_cast<std::uint32_t>(offsetof(settings, member)),    \
                 static_cast<std::uint32_t>(sizeof(std::declval<settings&>().member))})

// The bytes from the start of `first` to the end of `last`, for Restore Defaults lists that
// name a run of neighbouring fields.
constexpr FieldRef FieldsFrom(SettingsField first, SettingsField last) {
  return {first.offset, last.offset + last.size - first.offset};
}

namespace settingsfield_detail {
// Reached only in constant evaluation of a table: the throw makes the table fail to compile.
constexpr void require(bool ok, const char* what) {
  if (!ok) throw what;
}
constexpr bool isNumber(FieldType t) {
  return t == FieldType::I8 || t == FieldType::U8 || t == FieldType::I32 || t == FieldType::F32 ||
         t == FieldType::F64;
}
}  // namespace settingsfield_detail

constexpr PageRow NumberRow(int row, const char* label, SettingsField f, const char* format,
                            const char* offered, Range range) {
  settingsfield_detail::require(settingsfield_detail::isNumber(f.type), "a number row needs a number field");
  return NumberRow(row, label, f.type, f.offset, format, offered, range);
}
constexpr PageRow ChoiceRow(int row, const char* label, SettingsField f, std::span<const Choice> choices,
                            const char* offered) {
  settingsfield_detail::require(f.type == FieldType::I32 || f.type == FieldType::U8,
                                "a choice row needs an i32 or u8 field");
  return ChoiceRow(row, label, f.type, f.offset, choices, offered);
}
constexpr PageRow TrueFalseRow(int row, const char* label, SettingsField f) {
  settingsfield_detail::require(f.type == FieldType::U8, "a True/False row needs a byte");
  return TrueFalseRow(row, label, f.offset);
}
// A text of at most size - 1 characters (the field's own size unless a smaller one is given).
constexpr PageRow TextRow(int row, const char* label, SettingsField f, const char* offered,
                          std::uint32_t size = 0) {
  settingsfield_detail::require(f.type == FieldType::Chars, "a text row needs a char field");
  settingsfield_detail::require(size <= f.size, "a text row's limit must fit its field");
  return TextRow(row, label, f.offset, size ? size : f.size, offered);
}
constexpr PageRow KernelRow(int row, const char* label, SettingsField f, const char* offered) {
  settingsfield_detail::require(f.type == FieldType::I32, "a kernel row needs an i32");
  return KernelRow(row, label, f.offset, offered);
}
constexpr PageRow ColourRow(int row, const char* label, SettingsField f, const char* offered) {
  settingsfield_detail::require(f.type == FieldType::Rgb, "a colour row needs three bytes");
  return ColourRow(row, label, f.offset, offered);
}
constexpr PageRow ExpressionRow(int row, const char* label, SettingsField f, const char* format,
                                const char* offered, Range range) {
  settingsfield_detail::require(f.type == FieldType::F64, "an expression row needs an f64");
  return ExpressionRow(row, label, f.offset, format, offered, range);
}
