#pragma once
// The eight ways a raster can be stored relative to the picture it shows: the codes 1 to 8 of
// the Orientation tag of TIFF (and Exif). Code 1 stores the top row first, each row from the
// left; codes 5 to 8 store the picture's columns as rows (the stored raster of w x h pixels
// shows an upright picture of h x w).

namespace rasterorientation {

// True when the stored rows are the picture's columns.
inline bool swapsAxes(int code) { return code >= 5 && code <= 8; }

// Where stored row r (of a raster of w x h, row 0 first in the file) goes in the upright picture:
// its pixel c lands at x + c*dx from the left and y + c*dy from the top. An unknown code is
// taken as 1, the default of the tag.
struct RowPlacement {
  int x, y, dx, dy;
};

inline RowPlacement placeRow(int code, int w, int h, int r) {
  switch (code) {
    case 2: return {w - 1, r, -1, 0};          // row 0 at the top, column 0 at the right
    case 3: return {w - 1, h - 1 - r, -1, 0};  // row 0 at the bottom, column 0 at the right
    case 4: return {0, h - 1 - r, 1, 0};       // row 0 at the bottom, column 0 at the left
    case 5: return {r, 0, 0, 1};               // row 0 at the left, column 0 at the top
    case 6: return {h - 1 - r, 0, 0, 1};       // row 0 at the right, column 0 at the top
    case 7: return {h - 1 - r, w - 1, 0, -1};  // row 0 at the right, column 0 at the bottom
    case 8: return {r, w - 1, 0, -1};          // row 0 at the left, column 0 at the bottom
    default: return {0, r, 1, 0};              // row 0 at the top, column 0 at the left
  }
}

}  // namespace rasterorientation
