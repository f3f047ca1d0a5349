#include <windows.h>
//
#include <commctrl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

std::span<const std::uint8_t> Resource(const wchar_t* type, WORD id) {
    const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = ::LoadResource(nullptr, found);
    return {static_cast<const std::uint8_t*>(::LockResource(loaded)),
            ::SizeofResource(nullptr, found)};
}

// Reads a dialog template (DLGTEMPLATEEX) the way the dialog manager does.
class TemplateReader {
  public:
    explicit TemplateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    T Read() {
        T value{};
        if (at_ + sizeof value > bytes_.size()) {
            failed_ = true;
            return value;
        }
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A name, or an ordinal written as "#N".
    std::wstring ReadNameOrOrdinal() {
        const auto first = Read<std::uint16_t>();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(Read<std::uint16_t>());
        std::wstring text(1, static_cast<wchar_t>(first));
        while (const auto c = Read<std::uint16_t>()) {
            if (failed_) break;
            text += static_cast<wchar_t>(c);
        }
        return text;
    }
    // Class names do not depend on case, and the predefined ones may come as ordinals.
    std::wstring ReadClass() {
        std::wstring name = ReadNameOrOrdinal();
        if (name == L"#128") return L"BUTTON";
        if (name == L"#129") return L"EDIT";
        if (name == L"#130") return L"STATIC";
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
        return name;
    }
    void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

struct Control {
    int id;
    std::wstring windowClass;
    std::wstring text;
    short x, y, cx, cy;
    DWORD style;
    bool operator==(const Control&) const = default;
};

struct Dialog {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring caption;
    std::uint16_t pointSize = 0;
    std::wstring font;
    std::vector<Control> controls;
};

void PrintTo(const Control& c, std::ostream* out) {
    *out << c.id << ' ' << std::string(c.windowClass.begin(), c.windowClass.end()) << " \""
         << std::string(c.text.begin(), c.text.end()) << "\" " << c.x << ',' << c.y << ' ' << c.cx
         << 'x' << c.cy << " style 0x" << std::hex << c.style << std::dec;
}

bool ReadDialog(std::span<const std::uint8_t> bytes, Dialog& dialog) {
    TemplateReader reader(bytes);
    if (reader.Read<std::uint16_t>() != 1 || reader.Read<std::uint16_t>() != 0xFFFF) return false;
    (void)reader.Read<DWORD>();  // help id
    dialog.exStyle = reader.Read<DWORD>();
    dialog.style = reader.Read<DWORD>();
    const auto count = reader.Read<std::uint16_t>();
    dialog.x = reader.Read<short>();
    dialog.y = reader.Read<short>();
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    if (!reader.ReadNameOrOrdinal().empty() || !reader.ReadNameOrOrdinal().empty()) return false;
    dialog.caption = reader.ReadNameOrOrdinal();
    dialog.pointSize = reader.Read<std::uint16_t>();
    (void)reader.Read<std::uint16_t>();  // weight
    (void)reader.Read<std::uint16_t>();  // italic, character set
    dialog.font = reader.ReadNameOrOrdinal();
    for (int i = 0; i < count; ++i) {
        reader.AlignToDword();
        Control control{};
        (void)reader.Read<DWORD>();  // help id
        (void)reader.Read<DWORD>();  // extended style
        control.style = reader.Read<DWORD>();
        control.x = reader.Read<short>();
        control.y = reader.Read<short>();
        control.cx = reader.Read<short>();
        control.cy = reader.Read<short>();
        control.id = static_cast<int>(reader.Read<std::int32_t>());
        control.windowClass = reader.ReadClass();
        control.text = reader.ReadNameOrOrdinal();
        const auto extra = reader.Read<std::uint16_t>();
        for (int k = 0; k < extra; ++k) (void)reader.Read<std::uint8_t>();
        dialog.controls.push_back(std::move(control));
    }
    return !reader.failed();
}

std::array<short, 4> Frame(const Dialog& dialog) {
    return {dialog.x, dialog.y, dialog.cx, dialog.cy};
}

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

TEST(Resources, MainWindowTemplateHasTheLayoutAndStyles) {
    Dialog dialog;
    ASSERT_TRUE(ReadDialog(Resource(RT_DIALOG, 102), dialog));
    EXPECT_EQ(dialog.style,
              static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                 DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(dialog.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(Frame(dialog), (std::array<short, 4>{0, 0, 369, 246}));
    EXPECT_EQ(dialog.caption, L"Norvane");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    // In tab order.
    const std::vector<Control> expected = {
        {1000, L"BUTTON", L"Connect", 23, 182, 156, 14,
         CHILD | BS_DEFPUSHBUTTON | WS_DISABLED | WS_TABSTOP},
        {1002, L"SYSLISTVIEW32", L"", 7, 7, 190, 170,
         CHILD | WS_BORDER | WS_TABSTOP | LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
             LVS_AUTOARRANGE},
        {1003, L"EDIT", L"", 200, 7, 162, 209,
         CHILD | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY |
             ES_WANTRETURN},
        {1004, L"BUTTON", L"Launch Scratch", 23, 202, 156, 14, CHILD | BS_PUSHBUTTON | WS_TABSTOP},
        {1005, L"STATIC", L"", 7, 223, 355, 16, CHILD | SS_LEFT | SS_NOPREFIX},
    };
    EXPECT_EQ(dialog.controls, expected);
}

TEST(Resources, AboutBoxTemplateHasTheLayoutAndStyles) {
    Dialog dialog;
    ASSERT_TRUE(ReadDialog(Resource(RT_DIALOG, 100), dialog));
    EXPECT_EQ(dialog.style, static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                                               DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(Frame(dialog), (std::array<short, 4>{0, 0, 170, 62}));
    EXPECT_EQ(dialog.caption, L"About Norvane");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.font, L"MS Shell Dlg");
    const std::vector<Control> expected = {
        {-1, L"STATIC", L"#128", 14, 14, 21, 20, CHILD | SS_ICON},
        {-1, L"STATIC", L"Norvane, Version 1.0", 42, 14, 114, 8,
         CHILD | SS_LEFT | SS_NOPREFIX | WS_GROUP},
        {-1, L"STATIC", L"Copyright (C) 2026", 42, 26, 114, 8, CHILD | SS_LEFT | WS_GROUP},
        {IDOK, L"BUTTON", L"OK", 113, 41, 50, 14, CHILD | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
    };
    EXPECT_EQ(dialog.controls, expected);
}

TEST(Resources, SystemMenuText) {
    wchar_t text[64] = {};
    ASSERT_GT(::LoadStringW(::GetModuleHandleW(nullptr), 101, text, 64), 0);
    EXPECT_STREQ(text, L"&About Norvane...");
}

// The images of an icon resource, as (width, bits per pixel); 256 pixels are stored as 0.
std::set<std::pair<int, int>> IconImages(WORD id) {
    const std::span<const std::uint8_t> group = Resource(RT_GROUP_ICON, id);
    std::set<std::pair<int, int>> images;
    if (group.size() < 6) return images;
    const std::size_t count = group[4] | (group[5] << 8);
    for (std::size_t i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
        const std::uint8_t* entry = group.data() + 6 + 14 * i;
        images.emplace(entry[0] == 0 ? 256 : entry[0], entry[6] | (entry[7] << 8));
    }
    return images;
}

TEST(Resources, IconsHaveEverySizeAndDepthAndLoad) {
    EXPECT_EQ(IconImages(128), (std::set<std::pair<int, int>>{{16, 4},
                                                              {16, 8},
                                                              {16, 32},
                                                              {32, 4},
                                                              {32, 8},
                                                              {32, 32},
                                                              {48, 4},
                                                              {48, 8},
                                                              {48, 32},
                                                              {256, 32}}));
    EXPECT_EQ(IconImages(130), (std::set<std::pair<int, int>>{{32, 32}}));
    // The system can make icons of them, the largest from its PNG form.
    for (const auto& [id, size] : {std::pair{128, 16}, {128, 48}, {128, 256}, {130, 32}}) {
        SCOPED_TRACE(id * 1000 + size);
        const HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                         IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bitmap{};
        ASSERT_GT(::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask,
                               sizeof bitmap, &bitmap),
                  0);
        EXPECT_EQ(bitmap.bmWidth, size);
        if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(static_cast<HICON>(icon));
    }
}

TEST(Resources, ManifestAsksForCommonControls6AndPerMonitorDpi) {
    const std::span<const std::uint8_t> manifest = Resource(RT_MANIFEST, 1);
    const std::string text(manifest.begin(), manifest.end());
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(text.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(text.find(">true/pm</dpiAware>"), std::string::npos);
}

}  // namespace
