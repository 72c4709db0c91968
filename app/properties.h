#pragma once
// The Properties query as the commands use it: whether the dialog shows, and at which page.
// The dialog itself is the Ui's (properties/: its pages, their read-back and its switches).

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
