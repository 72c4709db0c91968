#pragma once
// The six panes of the main window's status bar, side by side in one row. Pane 5 is drawn by
// the program: in text mode it shows its text, in bar mode a blue bar 3 pixels per percent of
// progress.

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <vector>

#include "numeric/progress.h"

class StatusPane : public QLabel {
  Q_OBJECT
 public:
  StatusPane(int id, int width, QWidget* parent);
  int id() const { return id_; }
  // Widens the pane's own width so that each of these texts fits.
  void fitTexts(const QStringList& texts);
  // The pane's own width, or more when its text needs more.
  int wantedWidth() const;
  // Shows a text; the row gives the pane the width the text needs where it has the room.
  void showText(const QString& text);
  // The width the row keeps for the pane however narrow it is (while it has that much).
  int keptWidth() const { return keptWidth_; }
  void setKeptWidth(int w) { keptWidth_ = w; }

 protected:
  // A text wider than the room the row could give is cut short with an ellipsis, inside the
  // pane.
  void paintEvent(QPaintEvent* e) override;

 private:
  int widthFor(const QString& text) const;

  int id_;
  int ownWidth_;
  int keptWidth_ = 0;
};

// Places its panes left to right: each as wide as it wants while the row has the room; when it
// has not, each takes what is left after the widths kept for the panes to its right, so that
// the later panes give way first, no pane ever lies over another and the row can be as narrow
// as its window. The room to the right of the last pane is free.
class StatusRow : public QWidget {
  Q_OBJECT
 public:
  explicit StatusRow(QWidget* parent);
  void addPane(StatusPane* pane);
  void placePanes();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<StatusPane*> panes_;
};

class ProgressPane : public StatusPane, public ProgressDisplay {
  Q_OBJECT
 public:
  explicit ProgressPane(QWidget* parent);

  // ProgressDisplay: called by the progress functions from either thread.
  void showBar() override;
  void repaint(int percent) override;

  // Back to text mode with a text.
  void setPaneText(const QString& text);

  bool barMode() const { return barMode_.load(); }
  int percent() const { return percent_.load(); }
  // How many times the bar has been drawn (tests count the repaints).
  int barPaints() const { return barPaints_.load(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::atomic<bool> barMode_{false};
  std::atomic<int> percent_{0};
  std::atomic<bool> updatePosted_{false};
  std::atomic<int> barPaints_{0};
};
