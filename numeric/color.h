#pragma once
// One pixel of three or four float channels.

struct color3 {
  float x = 0, y = 0, z = 0;

  // Lexicographic on (x, y, z).
  bool operator<(const color3& b) const {
    return x < b.x || (x == b.x && (y < b.y || (y == b.y && z < b.z)));
  }
  bool operator>(const color3& b) const {
    return x > b.x || (x == b.x && (y > b.y || (y == b.y && z > b.z)));
  }
};

struct color4 {
  float x = 0, y = 0, z = 0, w = 0;
};
