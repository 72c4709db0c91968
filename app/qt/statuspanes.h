#pragma once
// The six panes of the main window's status bar. Pane 5 is drawn by the program: in text mode
// it shows its text, in bar mode a blue bar 3 pixels per percent of progress.

#include <QLabel>
#include <QStringList>
#include <atomic>

#include "numeric/progress.h"

class StatusPane : public QLabel {
  Q_OBJECT
 public:
  StatusPane(int id, int width, QWidget* parent);
  int id() const { return id_; }
  // Widens the pane (never below its own width) so that each of these texts fits.
  void fitTexts(const QStringList& texts);

 private:
  int id_;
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
