#include <windows.h>

#include "poll_answer_bound.h"

bool RunningUnderWine() {
    // Wine's ntdll exports its version; Windows' never does.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
