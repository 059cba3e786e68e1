// Running programs from tests, and the readers no one here wrote (openpyxl through Debian's
// python, LibreOffice) that check what the engine writes.
#pragma once

#include <string>
#include <vector>

namespace belvora::testing {

// Debian's interpreter, which has openpyxl; the first python3 on PATH may not.
inline constexpr const char* kPython = "/usr/bin/python3";

// Runs argv[0] (looked up on PATH) without a shell and returns its exit status (127 when it
// cannot be started, 128 + signal when killed); stdout goes to `output` and stderr, kept apart
// so that warnings do not mix into what is parsed, to `errors` (else to the test's stderr).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::string* errors = nullptr);

// Whether an executable of that name is in one of the system's program folders.
bool HaveProgram(const std::string& program);
// Whether /usr/bin/python3 can import openpyxl.
bool HaveOpenpyxl();
// Whether /usr/bin/python3 can import scipy.stats.
bool HaveScipy();
// Whether LibreOffice's soffice is installed.
bool HaveSoffice();

} // namespace belvora::testing
