#include "app/qt/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/childframe.h"
#include "app/commandroute.h"
#include "app/imagewnd.h"
#include "app/inputstate.h"
#include "app/qt/histogramwindow.h"
#include "app/qt/imageview.h"
#include "app/qt/pagesetup.h"
#include "app/qt/sliders.h"
#include "app/qt/statuspanes.h"
#include "app/settingsaccess.h"
#include "app/shellstate.h"
#include "image/colorspace.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"
#include "platform/qt/keymap.h"
#include "platform/qt/keyfilter.h"
#include "platform/qt/qtplatform.h"

void MdiClient::paintEvent(QPaintEvent* e) {
  // The settings' frame colour, read at every paint so that changed settings show at once.
  QColor c(SettingsGet<std::int32_t>(so::kFrameRed) & 0xff, SettingsGet<std::int32_t>(so::kFrameGreen) & 0xff,
           SettingsGet<std::int32_t>(so::kFrameBlue) & 0xff);
  if (background().color() != c || background().style() != Qt::SolidPattern) setBackground(c);
  QMdiArea::paintEvent(e);
}

QIcon programIcon() {
  // A white V on a deep blue tile, drawn at the sizes title bars and task lists ask for.
  QIcon icon;
  for (int side : {16, 24, 32, 48}) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 70, 170));
    p.drawRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
    p.setPen(QPen(Qt::white, side / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF v[] = {{side * 0.25, side * 0.25}, {side * 0.5, side * 0.75}, {side * 0.75, side * 0.25}};
    p.drawPolyline(v, 3);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QString programName() {
  const std::string_view name = res::loadString(127);
  return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

MainWindow::MainWindow(const std::string& programFolder)
    : frame_(std::make_unique<CMainFrame>(this, programFolder)) {
  setObjectName("MainWindow");
  setWindowTitle(programName());
  setWindowIcon(programIcon());
  mdi_ = new MdiClient(this);
  mdi_->setObjectName("MdiClient");
  // The area's own rule stands: a window activated while the active one is maximised is shown
  // maximised and the one before is restored, so the buttons that a maximised window puts in the
  // menu bar always belong to the window in front.
  setCentralWidget(mdi_);
  buildMenus();
  buildStatusBar();
  RegisterProgressDisplay(progress_);
  SetSlidersHost(qtSlidersHost());
  SetPrintHost(qtPrintHost());
  // The histogram window exists hidden for the life of the main window.
  new HistogramWindow(theHistogramDlg, this);
  SetMessageSinks(
      [](const std::string& text) { platform::messageBox(text); },
      [](const std::string& report) {
        platform::ui().message(report, "Memory Status", platform::Icon::Info);
      });
  frame_->SetStatusPaneTitles();
  qApp->installEventFilter(this);
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow*) {
    refreshMenus();
    scheduleWindowUpdate();
  });
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  // The image windows go first (those waiting for their deferred deletion too), then the frame:
  // settings written, folder cleaned.
  for (ImageView* v : findChildren<ImageView*>()) v->detachMain();
  for (QMdiSubWindow* s : mdi_->findChildren<QMdiSubWindow*>()) delete s;
  RegisterProgressDisplay(nullptr);
  SetSlidersHost(nullptr);
  SetPrintHost(nullptr);
  SetMessageSinks(nullptr, nullptr);
  frame_.reset();
}

namespace {

// The title of the Cond menu while conditional operations are off: the words in red on a
// 62 x 15 picture, in the menu bar's font, made smaller only when the words would not fit.
QIcon condOffIcon(const QFont& menuFont) {
  static const QIcon icon = [&menuFont] {
    QPixmap pm(62, 15);
    pm.fill(Qt::transparent);
    const QString words = QStringLiteral("Cond(Off)");
    QFont font = menuFont;
    if (font.pixelSize() <= 0) font.setPixelSize(QFontMetrics(font).height());
    while (font.pixelSize() > 6) {
      const QFontMetrics m(font);
      if (m.horizontalAdvance(words) <= pm.width() && m.height() <= pm.height()) break;
      font.setPixelSize(font.pixelSize() - 1);
    }
    QPainter p(&pm);
    p.setFont(font);
    p.setPen(QColor(255, 0, 0));
    p.drawText(pm.rect(), Qt::AlignCenter, words);
    return QIcon(pm);
  }();
  return icon;
}

// The menu bar's titles: one shown by a picture (the Cond menu's) is drawn at the picture's own
// size, where the style would shrink it to a small icon.
class MenuBarStyle : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type == CT_MenuBarItem && item && !item->icon.isNull()) {
      return QProxyStyle::sizeFromContents(type, option, size.expandedTo(pictureSize(item->icon)), widget);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuBarItem || !item || item->icon.isNull()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // The title's background (and its highlight while open) as the style draws it, then the
    // picture over it.
    QStyleOptionMenuItem plain = *item;
    plain.icon = QIcon();
    plain.text.clear();
    QProxyStyle::drawControl(element, &plain, painter, widget);
    const QSize size = pictureSize(item->icon);
    const QPixmap picture = item->icon.pixmap(size, widget ? widget->devicePixelRatioF() : 1.0);
    painter->drawPixmap(QStyle::alignedRect(item->direction, Qt::AlignCenter, size, item->rect), picture);
  }

 private:
  static QSize pictureSize(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QSize() : sizes.first();
  }
};

}  // namespace

void MainWindow::buildMenus() {
  auto* style = new MenuBarStyle;
  style->setParent(menuBar());
  menuBar()->setStyle(style);
  QMenu* level[3] = {nullptr, nullptr, nullptr};
  int top = 0;
  for (const res::MenuRow& row : res::mainMenu()) {
    QString text = QString::fromUtf8(row.text);
    if (row.kind == res::POPUP) {
      QMenu* m = row.depth == 0 ? menuBar()->addMenu(text) : level[row.depth - 1]->addMenu(text);
      m->setObjectName(row.depth == 0 ? QStringLiteral("menu%1").arg(top) : QString("submenu"));
      if (row.depth == 0) popups_[top++] = m;
      level[row.depth] = m;
      connect(m, &QMenu::aboutToShow, this, [this, m] { updateMenu(m); });
      continue;
    }
    QMenu* parent = level[row.depth - 1];
    if (row.kind == res::SEPARATOR) {
      parent->addSeparator();
      continue;
    }
    QAction* a = parent->addAction(text);
    a->setData(row.id);
    actions_.emplace(row.id, a);
    int id = row.id;
    connect(a, &QAction::triggered, this, [this, id] {
      // Whether the command becomes the F2 operation is whether Ctrl is down at the choice,
      // wherever the key's press or release went: after a menu closed with Escape the menu
      // bar has the keyboard, and an open menu takes the release, so the image window may have
      // seen neither.
      if (!workerBusy) ctrlAssign = (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
      execute(id);
    });
  }
  connect(popups_[res::MenuWindow], &QMenu::aboutToShow, this, [this] { fillWindowMenu(popups_[res::MenuWindow]); });
}

namespace {

// The widest texts each status pane shows: its heading and the longest forms of its contents.
QStringList paneTexts(int pane) {
  QStringList texts{QString::fromLatin1(kPaneTitles[pane])};
  int count = 0;
  const ColorSpaceInfo* spaces = ColorSpaces(count);
  switch (pane) {
    case 0: texts << QStringLiteral("  88888 X 88888"); break;
    case 1:
      for (int k = 0; k < count; ++k) texts << QString::fromLatin1(spaces[k].name);
      break;
    case 2:
      // All four channels enabled; an L1, L2 or Linf layer shows its space's name as channel 3.
      for (int k = 0; k < count; ++k) {
        QString all;
        for (const char* letter : spaces[k].letters) all += QString::fromLatin1(letter ? letter : "");
        texts << all << all + QString::fromLatin1(spaces[k].name);
      }
      break;
    case 3: texts << QStringLiteral("Layer 1 of 1") << QStringLiteral("Layer 1 of 2") << QStringLiteral("Layer 2 of 2"); break;
    case 4:
      // A click's read-out on a four-channel picture of the largest size, its values below 1000.
      texts << QStringLiteral("  (88888, 88888) [888, 888, 888] (888.88, 888.88, 888.88, 888.88)");
      break;
    default: break;
  }
  return texts;
}

}  // namespace

void MainWindow::buildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("StatusBar");
  auto* row = new StatusRow(bar);
  for (int i = 0; i < 5; ++i) {
    panes_[i] = new StatusPane(4170 + i, kPaneWidths[i], row);
    panes_[i]->fitTexts(paneTexts(i));
    row->addPane(panes_[i]);
  }
  progress_ = new ProgressPane(row);
  progress_->fitTexts(paneTexts(5));
  panes_[5] = progress_;
  row->addPane(progress_);
  bar->addWidget(row, 1);
}

std::vector<QAction*> MainWindow::actionsFor(int id) const {
  std::vector<QAction*> out;
  auto range = actions_.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

QString MainWindow::paneText(int pane) const { return panes_[pane]->text(); }

void MainWindow::updateMenu(QMenu* menu) {
  CChildFrame* active = activeFrame();
  for (QAction* a : menu->actions()) {
    if (a->menu() || a->isSeparator() || !a->data().isValid()) continue;
    int id = a->data().toInt();
    CmdUI ui = CommandState(id, active);
    a->setEnabled(ui.enabled);
    if (ui.check >= 0) {
      a->setCheckable(true);
      a->setChecked(ui.check == 1);
    }
    if (ui.hasText) a->setText(QString::fromStdString(ui.text));
  }
}

void MainWindow::fillWindowMenu(QMenu* menu) {
  for (QAction* a : windowListActions_) {
    menu->removeAction(a);
    delete a;
  }
  windowListActions_.clear();
  QList<QMdiSubWindow*> list = mdi_->subWindowList();
  if (list.isEmpty()) return;
  windowListActions_.push_back(menu->addSeparator());
  int n = 1;
  for (QMdiSubWindow* s : list) {
    QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(n++).arg(s->windowTitle()));
    a->setCheckable(true);
    a->setChecked(s == mdi_->currentSubWindow());
    connect(a, &QAction::triggered, this, [this, s] { mdi_->setActiveSubWindow(s); });
    windowListActions_.push_back(a);
  }
}

CChildFrame* MainWindow::activeFrame() const {
  // The current sub-window stays current while a dialog or a tool window is active.
  QMdiSubWindow* s = mdi_->currentSubWindow();
  if (!s) return nullptr;
  auto* v = qobject_cast<ImageView*>(s->widget());
  return v ? &v->frame() : nullptr;
}

bool MainWindow::executeFor(int id, CChildFrame* frame) {
  // The commands that run while the worker thread is busy (focus, refresh) leave its
  // Ctrl+Break latch alone.
  platform::UiBusy busy(workerBusy);
  return ExecuteCommand(id, frame ? frame : activeFrame());
}

bool MainWindow::showsStatusOf(const CImageWnd& w) const {
  const CChildFrame* active = activeFrame();
  return !active || &active->m_wndView == &w;
}

void MainWindow::childDestroyed(ImageView* view) {
  if (closePending_) {
    if (!workerThread) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  // The window that is active now took the focus while the closed one still lived (a minimised
  // one took none: its frame keeps the keyboard), and the closed one's end has put the panes'
  // headings back: it takes the focus in the program's terms now, and writes its status.
  QMdiSubWindow* s = mdi_->currentSubWindow();
  auto* active = s ? qobject_cast<ImageView*>(s->widget()) : nullptr;
  if (active && active != view) active->frame().OnSetFocus();
}

void MainWindow::activatePreviousOf(QMdiSubWindow* closing) {
  // Of the windows still shown, the one the user was in last before the closing one; minimised
  // windows count too. Activated before the closing window gives up the keyboard, so the
  // keyboard does not pass to the window next in the focus chain.
  if (mdi_->currentSubWindow() != closing) return;
  const QList<QMdiSubWindow*> history = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (*it != closing && !(*it)->isHidden()) {
      mdi_->setActiveSubWindow(*it);
      return;
    }
  }
}

void MainWindow::setPaneText(int pane, const std::string& text) {
  if (pane < 0 || pane > 5) return;
  QString t = QString::fromStdString(text);
  if (pane == 5) {
    progress_->setPaneText(t);
  } else {
    panes_[pane]->showText(t);
  }
}

void MainWindow::invalidateStatusBar() { statusBar()->update(); }

void MainWindow::beginWaitCursor() {
  if (waitCursors_++ == 0) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void MainWindow::showNow() {
  // The window system's answer to what was sent (the cursor, the closed dialog) is awaited and the
  // paints it asks for are made. Only while a command holds the user's input back: the events
  // handled here then run nothing of the user's.
  if (platform::uiBusy()) QGuiApplication::sync();
}

void MainWindow::endWaitCursor() {
  if (waitCursors_ > 0 && --waitCursors_ == 0) QGuiApplication::restoreOverrideCursor();
}

bool MainWindow::createChildWindow(bool maximized) {
  // While the active window is maximised a new one opens maximised too, in its place.
  const QMdiSubWindow* active = mdi_->currentSubWindow();
  if (active && active->isMaximized() && !active->isHidden()) maximized = true;
  auto* child = new ChildWindow(this);
  mdi_->addSubWindow(child);
  connect(child, &QMdiSubWindow::windowStateChanged, this, &MainWindow::scheduleWindowUpdate);
  connect(child, &QWidget::windowTitleChanged, this, &MainWindow::scheduleWindowUpdate);
  // A new normal window opens at the next place of a cascade over the whole client area; a
  // maximised one goes there when it is restored.
  const int k = static_cast<int>(mdi_->subWindowList().size()) - 1;
  child->setGeometry(cascadePlace(child, mdi_->viewport()->rect(), k));
  if (maximized) {
    child->showMaximized();
  } else {
    child->showNormal();
  }
  child->view()->setFocus();
  // The command line runs at the first focus of the first window; the focus may never come
  // (no window manager, focus-stealing prevention), so the first window also asks for it.
  if (frameCount == 1) child->view()->postCommand(4180);
  return true;
}

void MainWindow::scheduleWindowUpdate() {
  // The area raises a window it activates or maximises, and a maximised window writes its name
  // into this title, after the signals that bring us here: the corrections come after them.
  if (windowUpdatePending_) return;
  windowUpdatePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        windowUpdatePending_ = false;
        raiseIcons();
        updateTitle();
        // A window restored or maximised from its icon keeps the keyboard in its frame: its
        // image window takes it, as on any other activation. And the active window writes its
        // titles and status, however it became active.
        QMdiSubWindow* s = mdi_->currentSubWindow();
        if (s && !s->isMinimized() && QApplication::focusWidget() == s && s->widget()) s->widget()->setFocus();
        if (CChildFrame* active = activeFrame()) active->m_wndView.UpdateMenuAndStatus();
      },
      Qt::QueuedConnection);
}

void MainWindow::updateTitle() {
  // The program's name, and the active image window's: in brackets while that window is
  // maximised (its title bar is then part of the menu bar), plain while it is not.
  QString title = programName();
  if (QMdiSubWindow* s = mdi_->currentSubWindow(); s && !s->isHidden() && !s->windowTitle().isEmpty()) {
    title += s->isMaximized() ? QStringLiteral(" - [%1]").arg(s->windowTitle()) : " - " + s->windowTitle();
  }
  if (windowTitle() == title) return;
  // A maximised image window that sees the title change writes its own form again: the change
  // is not shown to it (see eventFilter).
  settingTitle_ = true;
  setWindowTitle(title);
  settingTitle_ = false;
}

void MainWindow::raiseIcons() {
  // A minimised window is reached by its icon: no other window, a maximised one least of all,
  // covers the icons.
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (s->isMinimized() && !s->isHidden()) s->raise();
  }
}

void MainWindow::hideMain() { hide(); }
void MainWindow::showMainMaximized() { showMaximized(); }
void MainWindow::postCloseMain() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }
void MainWindow::invalidate() {
  mdi_->viewport()->update();
  update();
}

void MainWindow::refreshMenus() {
  for (QMenu* m : popups_) {
    if (m) updateMenu(m);
  }
}

void MainWindow::showAbout() {
  QDialog dlg(this);
  dlg.setObjectName("dlg100");
  dlg.setWindowTitle("About Viqworks");
  auto* layout = new QVBoxLayout(&dlg);
  auto* icon = new QLabel(&dlg);
  icon->setPixmap(windowIcon().pixmap(32, 32));
  layout->addWidget(icon);
  layout->addWidget(new QLabel("Viqworks", &dlg));
  layout->addWidget(new QLabel("Version 5.7", &dlg));
  layout->addWidget(new QLabel("An image-processing workstation.", &dlg));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  layout->addWidget(buttons);
  platform::execDialog(dlg);
}

QRect MainWindow::cascadePlace(const QWidget* child, const QRect& area, int k) {
  // Three quarters of the area, each window a title bar lower and to the right of the one
  // before, starting again at the top left once a quarter of the area is used.
  const int step = std::max(1, child->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, child));
  const int w = std::max(1, area.width() * 3 / 4), h = std::max(1, area.height() * 3 / 4);
  const int x = area.width() >= 4 * step ? k * step % (area.width() / 4) : 0;
  const int y = area.height() >= 4 * step ? k * step % (area.height() / 4) : 0;
  return QRect(area.left() + x, area.top() + y, w, h);
}

void MainWindow::arrangeWindows(int id) {
  if (id == res::ID_WINDOW_ARRANGE) {
    arrangeIcons();
    return;
  }
  if (id != res::ID_WINDOW_CASCADE && id != res::ID_WINDOW_TILE_HORZ) return;
  // The minimised windows stay minimised in their rows along the bottom; the others share the
  // area above them, the top window of the stack first.
  const QRect area = arrangeIcons();
  // A maximised window is restored first, which activates it and brings it to the top of the
  // stack; the window the user was in is then activated again, which puts it back on top with
  // the keyboard (so it comes in front of a cascade, and F2 goes to it).
  QMdiSubWindow* active = mdi_->currentSubWindow();
  for (QMdiSubWindow* s : mdi_->subWindowList()) {
    if (s->isVisible() && s->isMaximized()) s->showNormal();
  }
  if (active && active->isVisible() && mdi_->currentSubWindow() != active) mdi_->setActiveSubWindow(active);
  QList<QMdiSubWindow*> windows;
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::StackingOrder)) {
    if (s->isVisible() && !s->isMinimized()) windows.prepend(s);
  }
  const int n = static_cast<int>(windows.size());
  if (id == res::ID_WINDOW_CASCADE) {
    // The bottom window of the stack at the top left, each one above it a step lower and to
    // the right.
    for (int i = 0; i < n; ++i) windows[i]->setGeometry(cascadePlace(windows[i], area, n - 1 - i));
    return;
  }
  if (n == 0) return;
  // Tile: columns of windows side by side, each full width of its column; wide windows above
  // one another, so two windows share the height. The last column takes the rest.
  const int columns = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n))));
  int rows = n / columns;
  int i = 0;
  for (int c = 0; c < columns; ++c) {
    if (c == columns - 1) rows = n - i;
    const int x0 = area.left() + area.width() * c / columns, x1 = area.left() + area.width() * (c + 1) / columns;
    for (int r = 0; r < rows; ++r, ++i) {
      const int y0 = area.top() + area.height() * r / rows, y1 = area.top() + area.height() * (r + 1) / rows;
      windows[i]->setGeometry(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
    }
  }
}

QRect MainWindow::arrangeIcons() {
  // The minimised windows in a row along the bottom of the client area, left to right in
  // creation order; a full row moves the next ones a row higher.
  const QRect area = mdi_->viewport()->rect();
  int x = 0;
  int bottom = area.bottom() + 1;
  int rowHeight = 0;
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::CreationOrder)) {
    if (!s->isMinimized()) continue;
    const QSize size = s->size();
    if (x > 0 && x + size.width() > area.width()) {
      x = 0;
      bottom -= rowHeight;
      rowHeight = 0;
    }
    s->move(x, bottom - size.height());
    x += size.width();
    rowHeight = std::max(rowHeight, size.height());
  }
  // What the rows leave above them; all of the area when they would leave nothing.
  const int top = bottom - rowHeight;
  return top > area.top() ? QRect(area.left(), area.top(), area.width(), top - area.top()) : area;
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Windows whose command runs on the worker thread stop it first; the close comes back when
  // the thread has ended.
  mdi_->closeAllSubWindows();
  if (!mdi_->subWindowList().isEmpty() || workerThread) {
    closePending_ = true;
    e->ignore();
    return;
  }
  closePending_ = false;
  closed_ = true;
  e->accept();
  Q_EMIT mainClosed();
}

void MainWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // A maximised image window writes its own form of the title when it is maximised, restored
  // or renamed, whichever window is active.
  if (e->type() == QEvent::WindowTitleChange) scheduleWindowUpdate();
}

bool MainWindow::acceleratorFor(QKeyEvent* k, int* id) const {
  int key = k->key();
  if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta) return false;
  platform::VirtualKey v = platform::virtualKeyOf(*k);
  if (v.vk) {
    if (int found = res::acceleratorFor(v.vk, v.mods)) {
      *id = found;
      return true;
    }
  }
  QString t = k->text();
  if (t.size() == 1 && t[0].unicode() < 128 && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    if (int found = res::acceleratorForChar(static_cast<char>(t[0].unicode()))) {
      *id = found;
      return true;
    }
  }
  return false;
}

void MainWindow::setMenuCaptions(const MenuCaptions& c) {
  auto title = [this](res::MenuId id, const std::string& text) {
    popups_[id]->menuAction()->setText(QString::fromStdString(text));
  };
  title(res::MenuLayer, c.layer);
  title(res::MenuMask, c.mask);
  title(res::MenuPaint, c.paint);
  QAction* cond = popups_[res::MenuCond]->menuAction();
  if (c.condOn) {
    cond->setIcon(QIcon());
    cond->setText("Cond( On)");
  } else {
    cond->setText(QString());
    cond->setIcon(condOffIcon(menuBar()->font()));
  }
  title(res::MenuOptions, "Options");
  title(res::MenuAutoQ, c.autoQuery);
  title(res::MenuProg, "Prog");
  title(res::MenuWindow, "Window");
  title(res::MenuHelp, "Help");
  title(res::MenuNoOp, c.operation);
}

void MainWindow::openMenu(int menuId) {
  if (menuId < 0 || menuId >= res::MenuCount) return;
  // Opened once the command that asked for it has returned.
  QMetaObject::invokeMethod(
      this,
      [this, menuId] {
        if (menuBar()->isVisible()) menuBar()->setActiveAction(popups_[menuId]->menuAction());
        menuClickPending = false;
      },
      Qt::QueuedConnection);
}

void MainWindow::setFullScreen(bool on) {
  if (on) {
    savedGeometry_ = saveGeometry();
    statusBarWasShown_ = statusBar()->isVisible();
    statusBar()->hide();
    menuBar()->hide();
    fullScreenChild_ = mdi_->currentSubWindow();
    if (fullScreenChild_) {
      childWasMaximized_ = fullScreenChild_->isMaximized();
      childGeometry_ = fullScreenChild_->geometry();
      fullScreenChild_->setWindowFlag(Qt::FramelessWindowHint, true);
      fullScreenChild_->showMaximized();
    }
    showFullScreen();
    return;
  }
  menuBar()->show();
  if (statusBarWasShown_) statusBar()->show();
  showNormal();
  restoreGeometry(savedGeometry_);
  if (fullScreenChild_) {
    fullScreenChild_->setWindowFlag(Qt::FramelessWindowHint, false);
    if (childWasMaximized_) {
      fullScreenChild_->showMaximized();
    } else {
      fullScreenChild_->showNormal();
      fullScreenChild_->setGeometry(childGeometry_);
    }
  }
  fullScreenChild_ = nullptr;
}

void MainWindow::popDownOnHover(const QPoint& pos) {
  if (!menuClickPending && SettingsFlag(so::kAutoMenu)) {
    // The titles of the first 18 menus; the recent-operation menu opens by a click only.
    for (int id = 0; id < res::MenuNoOp; ++id) {
      QAction* a = popups_[id]->menuAction();
      QRect r = menuBar()->actionGeometry(a);
      if (r.adjusted(1, 1, -1, -1).contains(pos)) {
        // Opened as a click would open it: after the menu bar has had this move.
        if (!popups_[id]->isVisible()) {
          QMetaObject::invokeMethod(
              this, [this, a] { menuBar()->setActiveAction(a); }, Qt::QueuedConnection);
        }
        break;
      }
    }
  }
  menuClickPending = false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  QEvent::Type t = e->type();
  if (t == QEvent::WindowTitleChange && watched == this && settingTitle_) return true;
  if (t == QEvent::MouseMove && watched == menuBar() && !platform::uiBusy()) {
    popDownOnHover(static_cast<QMouseEvent*>(e)->position().toPoint());
    return false;
  }
  if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride) return false;
  if (platform::uiBusy() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  int id = 0;
  if (!acceleratorFor(k, &id)) return false;
  if (t == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  execute(id);
  return true;
}
