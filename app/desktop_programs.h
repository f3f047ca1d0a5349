#pragma once

#include <QString>

// The desktop's programs for a file, as "Launch Scratch" uses them. Both start a program of the
// desktop's (xdg-mime, xdg-open) with the signals at their defaults: Norvane blocks SIGINT and
// SIGTERM to read them from a descriptor, and a child that kept them blocked could not be
// stopped by Ctrl+C or an ordinary kill.

// Whether the desktop has a default program for the file's type, as xdg-open would pick it.
// When the question cannot be asked (no xdg-mime), the answer is yes and opening the file tells.
[[nodiscard]] bool DesktopHasProgramFor(const QString& path);

// Opens the file with the desktop's default program, without waiting for it; false when the
// opener could not be started.
[[nodiscard]] bool OpenWithDesktop(const QString& path);
