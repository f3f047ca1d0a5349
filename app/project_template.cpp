#include "project_template.h"

#include <filesystem>
#include <system_error>

namespace {

bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string FindProjectTemplate(const std::vector<std::string>& fallbackDirs) {
    std::error_code error;
    const std::filesystem::path workingDir = std::filesystem::current_path(error);
    if (!error && IsFile(workingDir / TEMPLATE_FILE_NAME)) {
        return (workingDir / TEMPLATE_FILE_NAME).string();
    }
    for (const std::string& dir : fallbackDirs) {
        std::filesystem::path candidate = std::filesystem::path(dir) / TEMPLATE_FILE_NAME;
        if (IsFile(candidate)) return std::filesystem::absolute(candidate, error).string();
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
