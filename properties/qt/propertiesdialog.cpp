#include "properties/qt/propertiesdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>

#include "app/settings/settings.h"

namespace {

// Dialog units as the layout gives them, converted through the font's average character size.
struct DialogUnits {
  double x, y;
  explicit DialogUnits(const QFontMetrics& fm) {
    int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    x = ((width / 26 + 1) / 2) / 4.0;
    y = fm.height() / 8.0;
  }
  QRect rect(int l, int t, int w, int h) const {
    return QRect(qRound(l * x), qRound(t * y), qRound(w * x), qRound(h * y));
  }
};

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PropertiesDialog::PropertiesDialog(settings& record, QWidget* parent) : QDialog(parent), engine_(record) {
  setWindowTitle("Dialog");
  setModal(true);
  DialogUnits du(fontMetrics());
  setFixedSize(du.rect(0, 0, 370, 255).size());

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("ctl1001");
  tree_->setGeometry(du.rect(1, 7, 116, 222));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
  buildTree();
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onNodeChosen(current); });

  for (int i = 0; i < Dialog2::kRows; i++) {
    auto* number = new QLabel(QString::number(i + 1), this);
    number->setGeometry(du.rect(i < 9 ? 120 : 118, 10 + 11 * i, i < 9 ? 5 : 7, 11));
    number->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* label = new QLabel(this);
    label->setGeometry(du.rect(127, 7 + 11 * i, 148, 11));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("QLabel { background: white; color: black; border: 1px solid rgb(127, 157, 185); }");
    labels_[i] = label;

    auto* combo = new QComboBox(this);
    combo->setObjectName(QString("ctl%1").arg(1003 + 2 * i));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The typed text is read back exactly as typed: no completion, no case-blind matching.
    combo->setCompleter(nullptr);
    combo->setMaxVisibleItems(35);
    QRect r = du.rect(276, 7 + 11 * i, 93, 11);
    r.setHeight(r.height() - 1);
    combo->setGeometry(r);
    combos_[i] = combo;
  }

  struct ButtonSpec {
    const char* text;
    int x, id;
  } buttons[] = {{"OK", 7, 1}, {"Cancel", 97, 2}, {"Restore Defaults", 187, 1042}, {"Restore All Defaults", 277, 1043}};
  for (const ButtonSpec& b : buttons) {
    auto* button = new QPushButton(b.text, this);
    button->setObjectName(QString("ctl%1").arg(b.id));
    button->setGeometry(du.rect(b.x, 234, 84, 14));
    button->setAutoDefault(false);
    switch (b.id) {
      case 1:
        button->setDefault(true);
        connect(button, &QPushButton::clicked, this, &PropertiesDialog::accept);
        break;
      case 2: connect(button, &QPushButton::clicked, this, &PropertiesDialog::reject); break;
      case 1042: connect(button, &QPushButton::clicked, this, [this] { restore(false); }); break;
      default: connect(button, &QPushButton::clicked, this, [this] { restore(true); }); break;
    }
  }
}

void PropertiesDialog::buildTree() {
  std::span<const TreeNode> nodes = CategoryTree();
  items_.clear();
  for (std::size_t i = 0; i < nodes.size(); i++) {
    const TreeNode& n = nodes[i];
    QTreeWidgetItem* item = n.parent > 0 ? new QTreeWidgetItem(items_[n.parent - 1]) : new QTreeWidgetItem(tree_);
    item->setText(0, n.name);
    item->setData(0, Qt::UserRole, n.pageCode);
    item->setData(0, Qt::UserRole + 1, static_cast<int>(i));
    items_.push_back(item);
  }
}

int PropertiesDialog::nodeOf(QTreeWidgetItem* item) const {
  return item ? item->data(0, Qt::UserRole + 1).toInt() : -1;
}

int PropertiesDialog::DoModalAt(int node, int row) {
  engine_.OpenAt(node, row);
  engine_.OnInitDialog();
  {
    // With no node to open, nothing is selected, not even when the tree gets the focus.
    QSignalBlocker block(tree_);
    tree_->setCurrentItem(engine_.SelectedNode() >= 0 ? items_[engine_.SelectedNode()] : nullptr);
  }
  showPage();
  tree_->setFocus();
  return exec() == QDialog::Accepted ? 1 : 2;
}

void PropertiesDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    QTimer::singleShot(0, this, [this] { focusRow(engine_.TakeFocusRow()); });
  }
}

void PropertiesDialog::onNodeChosen(QTreeWidgetItem* item) {
  int node = nodeOf(item);
  if (node < 0) return;
  takeEdits();
  engine_.OnTreeSelChanged(node);
  showPage();
  focusRow(engine_.TakeFocusRow());
}

void PropertiesDialog::showPage() {
  setWindowTitle(q(engine_.Caption()));
  for (int r = 1; r <= Dialog2::kRows; r++) {
    const RowView& view = engine_.Row(r);
    labels_[r - 1]->setText(q(view.label));
    QComboBox* combo = combos_[r - 1];
    QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& text : view.items) combo->addItem(q(text));
    combo->setCurrentIndex(-1);
    combo->setEditText(q(view.edit));
    if (combo->lineEdit()) combo->lineEdit()->setCursorPosition(0);
  }
  // The node the dialog was opened at stays expanded, with every node above it.
  int open = engine_.NodeToOpen();
  if (open >= 0) {
    for (QTreeWidgetItem* item = items_[open]; item; item = item->parent()) item->setExpanded(true);
  }
  if (engine_.SelectedNode() >= 0) tree_->scrollToItem(items_[engine_.SelectedNode()]);
}

void PropertiesDialog::takeEdits() {
  for (int r = 1; r <= Dialog2::kRows; r++) engine_.Row(r).edit = combos_[r - 1]->currentText().toStdString();
}

void PropertiesDialog::focusRow(int row) {
  if (row >= 1 && row <= Dialog2::kRows) combos_[row - 1]->setFocus(Qt::OtherFocusReason);
}

void PropertiesDialog::restore(bool all) {
  if (all) {
    engine_.OnRestoreAllDefaults();
  } else {
    engine_.OnRestoreDefaults();
  }
  showPage();
  focusRow(engine_.TakeFocusRow());
}

void PropertiesDialog::accept() {
  takeEdits();
  if (engine_.OnOK()) {
    QDialog::accept();
  } else {
    focusRow(engine_.FailedRow());
  }
}

int RunPropertiesDialog(int node, int row) {
  PropertiesDialog dialog(theSettings, QApplication::activeWindow());
  return dialog.DoModalAt(node, row);
}
