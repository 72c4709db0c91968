#pragma once
// The bytes of the settings record that a page row shows.

#include <cstdint>

#include "properties/pagetable.h"

inline std::uint32_t FieldBytes(const PageRow& r) {
  switch (r.type) {
    case FieldType::I8: case FieldType::U8: return 1;
    case FieldType::I32: case FieldType::F32: return 4;
    case FieldType::F64: return 8;
    case FieldType::Chars: return r.size;
    case FieldType::Rgb: return 3;
    case FieldType::None: return 0;
  }
  return 0;
}
