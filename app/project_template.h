#pragma once

#include <string>
#include <vector>

// The Scratch project that goes with the robot, opened by the window's "Launch Scratch".
inline constexpr const char* TEMPLATE_FILE_NAME = "Zembrolitavance Template.sb2";

// The template to open, as an absolute path: the copy in the current working directory when
// there is one, otherwise the first copy found in fallbackDirs; "" when there is none.
[[nodiscard]] std::string FindProjectTemplate(const std::vector<std::string>& fallbackDirs);

// Where an installed program finds its own copy: the data folder of its installation prefix,
// then the program's folder (the build tree keeps the template beside the program).
[[nodiscard]] std::vector<std::string> InstalledTemplateDirs();
