#include "win32_norvane_view.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "norvane_dlg.h"
#include "wide_text_windows.h"

namespace {

constexpr int MAIN_DIALOG_TEMPLATE = 102;
constexpr int ABOUT_DIALOG_TEMPLATE = 100;
constexpr int ABOUT_MENU_STRING = 101;
constexpr int COPY_LOG_MENU_STRING = 103;
constexpr int OPEN_LOG_FOLDER_MENU_STRING = 104;
constexpr int APP_ICON = 128;
constexpr int DEVICE_ICON = 130;
constexpr int DEVICE_IMAGE_SIZE = 32;
constexpr int DEVICE_ICON_SPACING = 85;
// Wakes the window's thread for the calls posted to it.
constexpr UINT WM_RUN_POSTED = WM_APP + 1;

HICON LoadIconOfSize(HINSTANCE instance, int id, int sizeMetricX, int sizeMetricY) {
    return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON,
                                           ::GetSystemMetrics(sizeMetricX),
                                           ::GetSystemMetrics(sizeMetricY), LR_DEFAULTCOLOR));
}

INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// The commands this program added to the system menu; none for the system's own.
std::optional<WindowCommand> OurSystemMenuCommand(unsigned command) {
    switch (command) {
        case Win32NorvaneView::IDM_ABOUTBOX:
            return WindowCommand::AboutRequested;
        case Win32NorvaneView::IDM_COPYLOG:
            return WindowCommand::CopyLogRequested;
        case Win32NorvaneView::IDM_OPENLOGFOLDER:
            return WindowCommand::OpenLogFolderRequested;
        default:
            return std::nullopt;
    }
}

}  // namespace

Win32NorvaneView::Win32NorvaneView(HINSTANCE resources)
    : instance(resources),
      appIcon(LoadIconOfSize(resources, APP_ICON, SM_CXICON, SM_CYICON)),
      smallIcon(LoadIconOfSize(resources, APP_ICON, SM_CXSMICON, SM_CYSMICON)) {}

Win32NorvaneView::~Win32NorvaneView() {
    if (appIcon != nullptr) ::DestroyIcon(appIcon);
    if (smallIcon != nullptr) ::DestroyIcon(smallIcon);
}

void Win32NorvaneView::RunModal() {
    (void)::DialogBoxParamW(instance, MAKEINTRESOURCEW(MAIN_DIALOG_TEMPLATE), nullptr,
                            &Win32NorvaneView::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Win32NorvaneView::DialogProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<Win32NorvaneView*>(lParam)->InitDialog(window);
        // The focus goes to the first enabled tab stop: the list while Connect is disabled.
        return TRUE;
    }
    auto* view = reinterpret_cast<Win32NorvaneView*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (view == nullptr) return FALSE;
    return view->HandleMessage(message, wParam, lParam);
}

void Win32NorvaneView::InitDialog(HWND window) {
    dialog = window;
    destroyed = false;

    if (const HMENU systemMenu = ::GetSystemMenu(window, FALSE); systemMenu != nullptr) {
        AddLogCommands(systemMenu);
        wchar_t aboutText[64] = {};
        if (::LoadStringW(instance, ABOUT_MENU_STRING, aboutText, 64) > 0) {
            ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

    // The list view owns its image list and destroys it with itself.
    const HWND list = Control(IDC_DEVICES);
    const HIMAGELIST images =
        ::ImageList_Create(DEVICE_IMAGE_SIZE, DEVICE_IMAGE_SIZE, ILC_COLOR32, 0, 0);
    if (const HICON deviceIcon = LoadIconOfSize(instance, DEVICE_ICON, SM_CXICON, SM_CYICON)) {
        ::ImageList_AddIcon(images, deviceIcon);
        ::DestroyIcon(deviceIcon);
    }
    ::SendMessageW(list, LVM_SETICONSPACING, 0,
                   MAKELPARAM(DEVICE_ICON_SPACING, DEVICE_ICON_SPACING));
    ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));

    // The state the logic set before the dialog existed.
    ::SetWindowTextW(Control(IDC_CONNECT), connectCaption.c_str());
    ::EnableWindow(Control(IDC_CONNECT), connectEnabled);
    ::EnableWindow(list, listEnabled);
    for (std::size_t i = 0; i < items.size(); ++i) InsertListItem(static_cast<int>(i), items[i]);
    ::SetWindowTextW(Control(IDC_STATUS), statusLine.c_str());
    logPane.Attach(Control(IDC_LOG));

    std::scoped_lock guard(postLock);
    postTarget = window;
    if (!posted.empty()) ::PostMessageW(window, WM_RUN_POSTED, 0, 0);
}

void Win32NorvaneView::AddLogCommands(HMENU systemMenu) {
    bool first = true;
    for (const auto& [command, text] :
         {std::pair{IDM_COPYLOG, COPY_LOG_MENU_STRING},
          std::pair{IDM_OPENLOGFOLDER, OPEN_LOG_FOLDER_MENU_STRING}}) {
        wchar_t caption[64] = {};
        if (::LoadStringW(instance, text, caption, 64) <= 0) continue;
        if (std::exchange(first, false)) ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(systemMenu, MF_STRING, command, caption);
    }
}

INT_PTR Win32NorvaneView::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_CONNECT:
                    if (HIWORD(wParam) == BN_CLICKED && handlers != nullptr) {
                        handlers->OnConnectClicked();
                    }
                    return TRUE;
                case IDC_LAUNCH:
                    if (HIWORD(wParam) == BN_CLICKED && handlers != nullptr) {
                        handlers->OnLaunchClicked();
                    }
                    return TRUE;
                case IDCANCEL:  // Escape, the close box, Alt+F4 and Close in the system menu
                    ::EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    // Enter with no enabled push button to press leaves the window open.
                    return TRUE;
            }
        case WM_NOTIFY:
            // No notice needs an answer of ours; the controls' own defaults stand.
            OnListNotice(*reinterpret_cast<const NMHDR*>(lParam));
            return FALSE;
        case WM_SYSCOMMAND:
            // Windows keeps the low four bits of a system command for itself.
            if (const auto command =
                    OurSystemMenuCommand(static_cast<unsigned>(wParam) & 0xFFF0u)) {
                if (handlers != nullptr) handlers->OnSysCommand(*command);
                return TRUE;
            }
            return FALSE;  // move, minimise, restore and close work as usual
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(appIcon);
        case WM_RUN_POSTED:
            RunPostedCalls();
            return TRUE;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && handlers != nullptr) handlers->OnActivate();
            return FALSE;
        case WM_DESTROY: {
            {
                std::scoped_lock guard(postLock);
                postTarget = nullptr;
                posted.clear();
            }
            // The controls still exist: the last lines still reach the pane.
            if (!destroyed && handlers != nullptr) {
                destroyed = true;
                handlers->OnDestroy();
            }
            logPane.Attach(nullptr);
            dialog = nullptr;
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void Win32NorvaneView::OnListNotice(const NMHDR& notice) {
    if (notice.idFrom != IDC_DEVICES || notice.code != LVN_ITEMCHANGED || handlers == nullptr ||
        removingItem) {
        return;
    }
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(notice);
    if ((change.uChanged & LVIF_STATE) == 0 ||
        ((change.uOldState ^ change.uNewState) & LVIS_SELECTED) == 0) {
        return;
    }
    // Moving from one item to another comes as two notices; the window follows the list's
    // selection once it has changed, which is the one the user sees.
    const HWND list = Control(IDC_DEVICES);
    const auto selected = static_cast<int>(
        ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (selected < 0) {
        (void)handlers->OnDeviceItemChanging(false, -1);
        return;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = selected;
    ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    (void)handlers->OnDeviceItemChanging(true, static_cast<int>(item.lParam));
}

void Win32NorvaneView::SetConnectCaption(const std::string& caption) {
    connectCaption = WideFromUtf8(caption);
    if (dialog != nullptr) ::SetWindowTextW(Control(IDC_CONNECT), connectCaption.c_str());
}

void Win32NorvaneView::EnableConnectButton(bool enabled) {
    connectEnabled = enabled;
    if (dialog != nullptr) ::EnableWindow(Control(IDC_CONNECT), enabled);
}

void Win32NorvaneView::SetStatusLine(const std::string& line) {
    statusLine = WideFromUtf8(line);
    if (dialog != nullptr) ::SetWindowTextW(Control(IDC_STATUS), statusLine.c_str());
}

void Win32NorvaneView::EnableDeviceList(bool enabled) {
    listEnabled = enabled;
    if (dialog != nullptr) ::EnableWindow(Control(IDC_DEVICES), enabled);
}

void Win32NorvaneView::DeleteAllDeviceItems() {
    items.clear();
    if (dialog != nullptr) ::SendMessageW(Control(IDC_DEVICES), LVM_DELETEALLITEMS, 0, 0);
}

void Win32NorvaneView::InsertDeviceItem(int position, const std::string& name, int itemData) {
    const Item item{WideFromUtf8(name), itemData};
    const auto at = std::min(static_cast<std::size_t>(std::max(position, 0)), items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), item);
    if (dialog != nullptr) InsertListItem(static_cast<int>(at), item);
}

void Win32NorvaneView::InsertListItem(int position, const Item& item) {
    LVITEMW entry{};
    entry.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    entry.iItem = position;
    entry.pszText = const_cast<wchar_t*>(item.name.c_str());
    entry.iImage = 0;
    entry.lParam = item.itemData;
    ::SendMessageW(Control(IDC_DEVICES), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry));
}

int Win32NorvaneView::PositionOfItem(int itemData) const {
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = itemData;
    return static_cast<int>(::SendMessageW(Control(IDC_DEVICES), LVM_FINDITEMW,
                                           static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(&find)));
}

bool Win32NorvaneView::RemoveDeviceItem(int itemData) {
    std::erase_if(items, [itemData](const Item& item) { return item.itemData == itemData; });
    if (dialog == nullptr) return false;
    const int position = PositionOfItem(itemData);
    if (position < 0) return false;
    const HWND list = Control(IDC_DEVICES);
    const bool wasSelected =
        (::SendMessageW(list, LVM_GETITEMSTATE, position, LVIS_SELECTED) & LVIS_SELECTED) != 0;
    // The list deselects the item before it deletes it; the user changed nothing, so that
    // notice is not theirs to tell.
    removingItem = true;
    ::SendMessageW(list, LVM_DELETEITEM, position, 0);
    removingItem = false;
    return wasSelected;
}

void Win32NorvaneView::RenameDeviceItem(int itemData, const std::string& name) {
    for (Item& item : items) {
        if (item.itemData == itemData) item.name = WideFromUtf8(name);
    }
    if (dialog == nullptr) return;
    const int position = PositionOfItem(itemData);
    if (position < 0) return;
    std::wstring text = WideFromUtf8(name);
    LVITEMW entry{};
    entry.pszText = text.data();
    ::SendMessageW(Control(IDC_DEVICES), LVM_SETITEMTEXTW, position,
                   reinterpret_cast<LPARAM>(&entry));
}

void Win32NorvaneView::SelectDeviceItem(int position) {
    if (dialog == nullptr) return;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(Control(IDC_DEVICES), LVM_SETITEMSTATE, position,
                   reinterpret_cast<LPARAM>(&state));
}

void Win32NorvaneView::RunAboutBox() {
    (void)::DialogBoxParamW(instance, MAKEINTRESOURCEW(ABOUT_DIALOG_TEMPLATE), dialog, AboutProc,
                            0);
}

bool Win32NorvaneView::CopyLogToClipboard() {
    if (dialog == nullptr) return false;
    const HWND edit = Control(IDC_LOG);
    const int length = ::GetWindowTextLengthW(edit);
    // The clipboard takes the text in memory of its own, which it owns once it is set.
    const HGLOBAL memory =
        ::GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
    if (memory == nullptr) return false;
    auto* text = static_cast<wchar_t*>(::GlobalLock(memory));
    if (text == nullptr) {
        ::GlobalFree(memory);
        return false;
    }
    ::GetWindowTextW(edit, text, length + 1);
    ::GlobalUnlock(memory);
    if (!::OpenClipboard(dialog)) {
        ::GlobalFree(memory);
        return false;
    }
    const bool placed = ::EmptyClipboard() && ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    ::CloseClipboard();
    if (!placed) ::GlobalFree(memory);
    return placed;
}

bool Win32NorvaneView::OpenWithAssociatedProgram(const std::string& path) {
    const std::wstring file = WideFromUtf8(path);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Other failures are the shell's to tell: it shows its own message for them.
    return result != SE_ERR_NOASSOC;
}

void Win32NorvaneView::RunOnWindowThread(std::function<void()> call) {
    std::scoped_lock guard(postLock);
    const bool wasEmpty = posted.empty();
    posted.push_back(std::move(call));
    // One wake-up for a batch: the window takes everything waiting when it wakes.
    if (postTarget != nullptr && wasEmpty) ::PostMessageW(postTarget, WM_RUN_POSTED, 0, 0);
}

void Win32NorvaneView::RunPostedCalls() {
    std::deque<std::function<void()>> calls;
    {
        std::scoped_lock guard(postLock);
        calls.swap(posted);
    }
    for (std::function<void()>& call : calls) call();
}

void Win32NorvaneView::RequestClose() {
    std::scoped_lock guard(postLock);
    if (postTarget != nullptr) ::PostMessageW(postTarget, WM_COMMAND, IDCANCEL, 0);
}

void Win32NorvaneView::LogPaneEdit::Attach(HWND editControl) {
    edit = editControl;
    if (edit == nullptr || waiting.empty()) return;
    ShowAppendedText({});
}

void Win32NorvaneView::LogPaneEdit::ShowAppendedText(const std::string& text) {
    if (edit == nullptr) {
        waiting += WideFromUtf8(text);
        return;
    }
    const int length = ::GetWindowTextLengthW(edit);
    std::wstring whole(static_cast<std::size_t>(length) + 1, L'\0');
    ::GetWindowTextW(edit, whole.data(), length + 1);
    whole.resize(static_cast<std::size_t>(length));
    whole += std::exchange(waiting, {});
    whole += WideFromUtf8(text);
    ::SetWindowTextW(edit, whole.c_str());
    // Setting the text scrolled the pane back to the top: bring its end into view.
    const auto lines = ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    ::SendMessageW(edit, EM_LINESCROLL, 0, lines - 1);
    ::InvalidateRect(edit, nullptr, TRUE);
}
