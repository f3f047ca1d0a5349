#include "project_template.h"

#include <filesystem>
#include <system_error>

namespace {

// Paths travel as UTF-8 text; on Windows a path's plain string() would be in the system's code
// page instead, and a folder such as C:\Users\Zoë would not survive the trip.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::u8string(text.begin(), text.end());
}

bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string FindProjectTemplate(const std::vector<std::string>& fallbackDirs) {
    std::error_code error;
    const std::filesystem::path workingDir = std::filesystem::current_path(error);
    if (!error && IsFile(workingDir / TEMPLATE_FILE_NAME)) {
        return Utf8(workingDir / TEMPLATE_FILE_NAME);
    }
    for (const std::string& dir : fallbackDirs) {
        std::filesystem::path candidate = PathFromUtf8(dir) / TEMPLATE_FILE_NAME;
        if (IsFile(candidate)) return Utf8(std::filesystem::absolute(candidate, error));
    }
    return {};
}

std::vector<std::string> InstalledTemplateDirs() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path programDir = program.parent_path();
    return {(programDir.parent_path() / "share" / "norvane").string(), programDir.string()};
}
