#pragma once
// The Properties query as the commands use it: whether the dialog shows, at which page, and
// what its read-back does to the program-wide switches. The dialog itself is the Ui's.

// The page whose rows a node of the dialog's tree shows (the node's own code except at nine
// nodes).
int PageOfNode(int node);

// The index into the table of tree nodes for a page argument: page + 1, clamped to 0..159.
int NodeIndexOfPage(int page);

// Whether DoModalAtPage shows the dialog: mode 1 always, -1 never, otherwise when Auto Query
// (settings byte 2) is on.
bool PropertiesWouldShow(int mode);

class CPropertiesDlg {
 public:
  // Runs the dialog at a node and row, or answers 1 (OK) without showing it (see
  // PropertiesWouldShow). The record holds the edited values after OK.
  int DoModalAtPage(int page, int row, int mode);
};

// The read-back of the Miscellaneous page (93): Use SIMD and Use Multithreading go to the
// record and to the program-wide switches. A true Use SIMD on a processor without SSE shows
// "Apparently, your computer doesn't\nsupport SSE and SSE2!" and stores 0 in both.
void ApplyMiscellaneousPage(bool useSimdRow, bool useMultithreadingRow);
