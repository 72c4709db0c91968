#include "properties/qt/propertiesdialog.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTreeWidget>

#include "app/settings/settings.h"
#include "platform/qt/qtplatform.h"

namespace {

// Dialog units as the layout gives them, converted through the font's average character size.
struct DialogUnits {
  double x, y;
  explicit DialogUnits(const QFontMetrics& fm) {
    int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    x = ((width / 26 + 1) / 2) / 4.0;
    y = fm.height() / 8.0;
  }
  // Horizontal and vertical lengths in pixels.
  int h(double units) const { return qRound(units * x); }
  int v(double units) const { return qRound(units * y); }
};

QString q(const std::string& s) { return QString::fromStdString(s); }

int widest(const QFontMetricsF& fm, const QStringList& texts) {
  double w = 0;
  for (const QString& t : texts) w = std::max(w, fm.horizontalAdvance(t));
  return static_cast<int>(std::ceil(w));
}

QStringList qTexts(const std::vector<std::string>& texts) {
  QStringList out;
  for (const std::string& t : texts) out << q(t);
  return out;
}

// An editable drop-down shows its text in a frameless line edit over the style's edit field,
// 2 pixels in from either side, and the cursor after the last character takes one more.
constexpr int kLineEditMargins = 2 * 2 + 1;
// The label boxes' frame is one pixel wide; a box widened for its label keeps 2 dialog units
// of room on either side of it.
constexpr int kLabelFrame = 1;
constexpr int kLabelRoom = 2;

// The width a drop-down needs to show a text of `textWidth` pixels whole in its edit field.
int comboWidthFor(const QComboBox* combo, int textWidth) {
  QStyleOptionComboBox opt;
  opt.initFrom(combo);
  opt.editable = true;
  opt.frame = true;
  opt.rect = QRect(0, 0, 1000, combo->height());
  QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
  return textWidth + kLineEditMargins + opt.rect.width() - field.width();
}

// The width the tree's column needs to show every node whole at its depth.
int treeColumnWidth(QTreeWidget* tree) {
  tree->expandAll();
  // The tree view's own measure (indentation included), public through its base class.
  int width = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0);
  tree->collapseAll();
  return width;
}

}  // namespace

PropertiesDialog::PropertiesDialog(settings& record, QWidget* parent) : QDialog(parent), engine_(record) {
  setWindowTitle("Dialog");
  setModal(true);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("ctl1001");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
  buildTree();
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onNodeChosen(current); });

  for (int i = 0; i < Dialog2::kRows; i++) {
    auto* number = new QLabel(QString::number(i + 1), this);
    number->setAlignment(Qt::AlignRight | Qt::AlignTop);
    numbers_[i] = number;

    auto* label = new QLabel(this);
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
    combos_[i] = combo;
  }

  struct ButtonSpec {
    const char* text;
    int id;
  } buttons[] = {{"OK", 1}, {"Cancel", 2}, {"Restore Defaults", 1042}, {"Restore All Defaults", 1043}};
  for (int k = 0; k < 4; k++) {
    const ButtonSpec& b = buttons[k];
    auto* button = new QPushButton(b.text, this);
    button->setObjectName(QString("ctl%1").arg(b.id));
    button->setAutoDefault(false);
    buttons_[k] = button;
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
  layOut();
}

void PropertiesDialog::layOut() {
  DialogUnits du(fontMetrics());
  QFontMetricsF fm(font());

  // The columns of the layout in dialog units, each widened to the widest text it shows on any page.
  PageTexts texts = AllPageTexts();
  QStringList numbers;
  for (QLabel* n : numbers_) numbers << n->text();
  int treeColumn = treeColumnWidth(tree_);
  int tree = std::max(du.h(116), treeColumn + 2 * tree_->frameWidth() +
                                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree_));
  int number = std::max(du.h(7), widest(fm, numbers));
  int label = std::max(du.h(148), widest(fm, qTexts(texts.labels)) + 2 * (kLabelFrame + du.h(kLabelRoom)));
  int combo = std::max(du.h(93), comboWidthFor(combos_[0], widest(fm, qTexts(texts.values))));
  // Past the screen's width only the tree gives way: its column keeps its width and the tree
  // scrolls sideways.
  int extra = tree - du.h(116) + number - du.h(7) + label - du.h(148) + combo - du.h(93);
  int over = du.h(370) + extra - screen()->availableGeometry().width();
  if (over > 0) {
    int cut = std::min(over, tree - du.h(116));
    tree -= cut;
    extra -= cut;
  }
  tree_->header()->setMinimumSectionSize(treeColumn);

  setFixedSize(du.h(370) + extra, du.v(255));
  tree_->setGeometry(du.h(1), du.v(7), tree, du.v(222));
  // The row numbers end 8 units right of the tree, flush right; the boxes and drop-downs follow.
  int numberRight = du.h(1) + tree + du.h(8) + number - du.h(7);
  int labelLeft = numberRight + du.h(2);
  int comboLeft = labelLeft + label + du.h(1);
  for (int i = 0; i < Dialog2::kRows; i++) {
    numbers_[i]->setGeometry(numberRight - number, du.v(10 + 11 * i), number, du.v(11));
    labels_[i]->setGeometry(labelLeft, du.v(7 + 11 * i), label, du.v(11));
    combos_[i]->setGeometry(comboLeft, du.v(7 + 11 * i), combo, du.v(11) - 1);
  }
  // The buttons spread over the width the columns added, the first one staying in place.
  for (int k = 0; k < 4; k++) {
    buttons_[k]->setGeometry(du.h(7 + 90 * k) + extra * k / 3, du.v(234), du.h(84), du.v(14));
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
  return platform::execDialog(*this) == QDialog::Accepted ? 1 : 2;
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
