#include "qt_norvane_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>

#include "about_dlg.h"
#include "desktop_programs.h"
#include "norvane_dlg.h"
#include "norvane_icons.h"
#include "qt_dialog_units.h"
#include "qt_log_pane.h"

namespace {

constexpr int DEVICE_IMAGE_SIZE = 32;
constexpr int DEVICE_ICON_SPACING = 85;
constexpr const char* ABOUT_MENU_TEXT = "&About Norvane...";
constexpr const char* COPY_LOG_MENU_TEXT = "Co&py log";
constexpr const char* OPEN_LOG_FOLDER_MENU_TEXT = "Open log &folder";

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtNorvaneWindow::QtNorvaneWindow(QWidget* parent)
    // A window of its own (with a taskbar button): title, menu, minimise and close, no
    // maximise; the size is fixed below.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      // Created in tab order; the log pane takes no tab stop.
      connectButton(new QPushButton(QStringLiteral("Connect"), this)),
      deviceList(new QListWidget(this)),
      logPane(new QtLogPane(this)),
      launchButton(new QPushButton(QStringLiteral("Launch Scratch"), this)),
      statusLine(new QLabel(this)) {
    hasProgramFor = DesktopHasProgramFor;
    openFile = OpenWithDesktop;
    setWindowTitle(QStringLiteral("Norvane"));
    setWindowIcon(ApplicationIcon());

    connectButton->setDefault(true);
    connectButton->setEnabled(false);

    deviceList->setViewMode(QListView::IconMode);
    deviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceList->setIconSize(QSize(DEVICE_IMAGE_SIZE, DEVICE_IMAGE_SIZE));
    deviceList->setGridSize(QSize(DEVICE_ICON_SPACING, DEVICE_ICON_SPACING));
    deviceList->setMovement(QListView::Static);
    deviceList->setResizeMode(QListView::Adjust);
    deviceList->setFlow(QListView::LeftToRight);
    deviceList->setWrapping(true);
    deviceList->setWordWrap(true);
    deviceList->setSortingEnabled(false);
    deviceList->setTextElideMode(Qt::ElideRight);

    logPane->setFocusPolicy(Qt::ClickFocus);

    // A device's name is the user's to choose: shown as it is, never read as markup. A long
    // one wraps onto the line's second row.
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setWordWrap(true);
    statusLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    setTabOrder(connectButton, deviceList);
    setTabOrder(deviceList, launchButton);

    LayOutControls();

    connect(connectButton, &QPushButton::clicked, this, [this] {
        if (handlers != nullptr) handlers->OnConnectClicked();
    });
    connect(launchButton, &QPushButton::clicked, this, [this] {
        if (handlers != nullptr) handlers->OnLaunchClicked();
    });
    connect(deviceList, &QListWidget::itemSelectionChanged, this,
            &QtNorvaneWindow::SelectionChanged);

    // Linux window managers keep their window menus to themselves, so the About command sits
    // in the window's own context menu.
    auto* about = new QAction(QString::fromLatin1(ABOUT_MENU_TEXT), this);
    connect(about, &QAction::triggered, this, [this] {
        if (handlers != nullptr) handlers->OnSysCommand(WindowCommand::AboutRequested);
    });
    AddLogActions();
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void QtNorvaneWindow::AddLogActions() {
    const auto command = [this](const char* text, WindowCommand sent) {
        auto* action = new QAction(QString::fromLatin1(text), this);
        connect(action, &QAction::triggered, this, [this, sent] {
            if (handlers != nullptr) handlers->OnSysCommand(sent);
        });
        addAction(action);
    };
    command(COPY_LOG_MENU_TEXT, WindowCommand::CopyLogRequested);
    command(OPEN_LOG_FOLDER_MENU_TEXT, WindowCommand::OpenLogFolderRequested);
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
}

void QtNorvaneWindow::LayOutControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    connectButton->setGeometry(DialogRect(units, 23, 182, 156, 14));
    deviceList->setGeometry(DialogRect(units, 7, 7, 190, 170));
    logPane->setGeometry(DialogRect(units, 200, 7, 162, 209));
    launchButton->setGeometry(DialogRect(units, 23, 202, 156, 14));
    statusLine->setGeometry(DialogRect(units, 7, 223, 355, 16));
    setFixedSize(DialogRect(units, 0, 0, 369, 246).size());
}

void QtNorvaneWindow::SelectionChanged() {
    if (handlers == nullptr) return;
    // The window follows the list's final selection.
    const QList<QListWidgetItem*> selected = deviceList->selectedItems();
    if (selected.isEmpty()) {
        (void)handlers->OnDeviceItemChanging(false, -1);
    } else {
        (void)handlers->OnDeviceItemChanging(true, selected.front()->data(Qt::UserRole).toInt());
    }
}

void QtNorvaneWindow::SetConnectCaption(const std::string& caption) {
    connectButton->setText(FromUtf8(caption));
}

void QtNorvaneWindow::EnableConnectButton(bool enabled) {
    connectButton->setEnabled(enabled);
}

void QtNorvaneWindow::SetStatusLine(const std::string& line) {
    statusLine->setText(FromUtf8(line));
    // Whole, for a name too long for the line's two rows. A tooltip takes text that looks like
    // HTML as HTML, and a device's name may look so: it is made HTML that shows the line as is.
    statusLine->setToolTip(Qt::convertFromPlainText(statusLine->text()));
}

void QtNorvaneWindow::EnableDeviceList(bool enabled) {
    deviceList->setEnabled(enabled);
}

void QtNorvaneWindow::DeleteAllDeviceItems() {
    deviceList->clear();
}

void QtNorvaneWindow::InsertDeviceItem(int position, const std::string& name, int itemData) {
    auto* item = new QListWidgetItem(DeviceIcon(), FromUtf8(name));
    item->setData(Qt::UserRole, itemData);
    item->setToolTip(item->text());
    deviceList->insertItem(position, item);
}

QListWidgetItem* QtNorvaneWindow::ItemWithData(int itemData) const {
    for (int row = 0; row < deviceList->count(); ++row) {
        QListWidgetItem* item = deviceList->item(row);
        if (item->data(Qt::UserRole).toInt() == itemData) return item;
    }
    return nullptr;
}

bool QtNorvaneWindow::RemoveDeviceItem(int itemData) {
    QListWidgetItem* item = ItemWithData(itemData);
    if (item == nullptr) return false;
    const bool wasSelected = item->isSelected();
    // The user changed nothing: the list's own notices of the removal are not theirs to tell.
    const QSignalBlocker quiet(deviceList);
    delete item;
    // The list would hand the selection to a neighbour the user never chose.
    if (wasSelected) deviceList->clearSelection();
    return wasSelected;
}

void QtNorvaneWindow::RenameDeviceItem(int itemData, const std::string& name) {
    if (QListWidgetItem* item = ItemWithData(itemData); item != nullptr) {
        item->setText(FromUtf8(name));
        item->setToolTip(item->text());
    }
}

void QtNorvaneWindow::SelectDeviceItem(int position) {
    deviceList->setCurrentRow(position);
}

LogPaneView& QtNorvaneWindow::LogPane() {
    return *logPane;
}

void QtNorvaneWindow::RunAboutBox() {
    CAboutDlg about(this);
    about.exec();
}

bool QtNorvaneWindow::CopyLogToClipboard() {
    // Qt takes the clipboard over from whoever held it; there is nothing to wait for.
    QGuiApplication::clipboard()->setText(logPane->toPlainText());
    return true;
}

bool QtNorvaneWindow::OpenWithAssociatedProgram(const std::string& path) {
    const QString file = FromUtf8(path);
    if (hasProgramFor && !hasProgramFor(file)) return false;
    return openFile && openFile(file);
}

void QtNorvaneWindow::RunModal() {
    exec();
}

void QtNorvaneWindow::RunOnWindowThread(std::function<void()> call) {
    // The window is the call's context: Qt drops the call if the window goes first.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void QtNorvaneWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && handlers != nullptr) {
        handlers->OnActivate();
    }
}

void QtNorvaneWindow::done(int result) {
    QDialog::done(result);
    if (destroyed) return;
    destroyed = true;
    if (handlers != nullptr) handlers->OnDestroy();
}
