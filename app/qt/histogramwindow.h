#pragma once
// The histogram window's widget (dialog 137): a tool window over the main window that shows the
// display histograms of CHistogramDlg as one-pixel curves on black.

#include <QDialog>

#include "app/histogramwnd.h"

class HistogramWindow : public QDialog, public HistogramHost {
  Q_OBJECT
 public:
  HistogramWindow(CHistogramDlg& logic, QWidget* parent);
  ~HistogramWindow() override;

  // HistogramHost
  bool isVisible() const override { return QDialog::isVisible(); }
  void showWithoutActivating() override;
  void hide() override { QDialog::hide(); }
  void invalidate() override { update(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  CHistogramDlg& logic_;
};
