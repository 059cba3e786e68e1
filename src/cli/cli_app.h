// belvora-cli: the command-line front end over the core, for headless machines and scripts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace belvora::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name); output is UTF-8.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace belvora::cli
