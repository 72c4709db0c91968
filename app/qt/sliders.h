#pragma once
// The widgets of the "Slider Controls" dialog (dialog 138): up to nine trackbars (controls 1044
// to 1052) in rows, the dialog shortened by one row pitch per trackbar not in use. Events go to
// the dialog's logic, CSlidersDlg.

#include <functional>

#include <QDialog>
#include <QSlider>

#include "app/sliders.h"

class SlidersDialog;

class ParamSliderWidget : public QSlider {
  Q_OBJECT
 public:
  ParamSliderWidget(CParamSlider& logic, SlidersDialog* dialog);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  CParamSlider& logic_;
  SlidersDialog* dialog_;
};

class SlidersDialog : public QDialog {
  Q_OBJECT
 public:
  SlidersDialog(CSlidersDlg& logic, QWidget* parent);

  // The pixels of one trackbar row (r, 25 dialog units) and of the gap below it.
  int rowHeight() const { return rowHeight_; }
  static constexpr int kRowGap = 2;
  ParamSliderWidget* slider(int i) const { return sliders_[i]; }
  CSlidersDlg& logic() { return logic_; }

  // Runs work of the owner started from the dialog: input to the dialog is ignored meanwhile,
  // and the windows show the new picture once it is done.
  void runForOwner(const std::function<void()>& f);
  // Shows the logic's positions and title bar text, or the text alone.
  void showState();
  void showTitle();
  bool inOwnerWork() const { return inOwnerWork_; }

  void done(int r) override;

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  CSlidersDlg& logic_;
  ParamSliderWidget* sliders_[CSlidersDlg::kMaxSliders] = {};
  int rowHeight_ = 0;
  bool inOwnerWork_ = false;
};

// The host that runs the dialog modally over the active window.
SlidersHost* qtSlidersHost();
