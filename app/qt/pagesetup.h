#pragma once
// The page-setup dialog of printing, with a preview of the window's picture on its sample page,
// and the platform's printing for the print logic: the dialog and a QPrinter device.

#include <QDialog>
#include <QWidget>

#include "app/printing.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;

// The sample page: white paper of the chosen proportions with the margins dotted, and the
// picture drawn into it by CPreviewPageSetupDlg::OnDrawPage.
class PagePreview : public QWidget {
  Q_OBJECT
 public:
  PagePreview(CPreviewPageSetupDlg& logic, const PageSetupState& shown, QWidget* parent);
  // The sample page's rectangle in the widget.
  QRect pageRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  CPreviewPageSetupDlg& logic_;
  const PageSetupState& shown_;
};

class PageSetupDialog : public QDialog {
  Q_OBJECT
 public:
  PageSetupDialog(CPreviewPageSetupDlg& logic, QWidget* parent);
  PagePreview* preview() const { return preview_; }
  // The setup as the controls show it.
  const PageSetupState& shown() const { return shown_; }

  void accept() override;

 private:
  void readControls();

  CPreviewPageSetupDlg& logic_;
  PageSetupState shown_;
  QComboBox* printer_ = nullptr;
  QLineEdit* file_ = nullptr;
  QComboBox* paper_ = nullptr;
  QDoubleSpinBox* margins_[4] = {};
  PagePreview* preview_ = nullptr;
};

// The print host of the Qt platform (its devices draw on the UI thread).
PrintHost* qtPrintHost();

// The name the printer list gives to printing into a PDF file.
inline constexpr const char* kPdfFilePrinter = "PDF File";
