// RunProgram as the compat checks use it: under ctest a call of /usr/bin/python3 goes to the
// tests' Python server, and it must give exactly what starting the interpreter gives. The same
// call through /usr/bin/env never goes to the server, so every case runs both ways.
#include "external_tools.h"
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace belvora::testing {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome RunCapturing(std::vector<std::string> argv) {
    Outcome outcome;
    outcome.status = RunProgram(argv, &outcome.out, &outcome.err);
    return outcome;
}

TEST(PythonCalls, GiveWhatTheInterpreterStartedDirectlyGives) {
    if (::access(kPython, X_OK) != 0)
        GTEST_SKIP() << "no " << kPython;
    TempDir dir;
    const std::string script = (dir / "tool.py").string();
    std::ofstream(script) << "import os, sys\n"
                             "print(__name__, os.path.basename(__file__), sys.argv[1:])\n"
                             "print(os.getcwd(), os.environ.get('BELVORA_PROBE'))\n"
                             "print('to stderr', file=sys.stderr)\n"
                             "sys.exit(int(sys.argv[1]))\n";
    ::setenv("BELVORA_PROBE", "проба", 1);
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"a script with its arguments, folder and environment", {script, "4", "a b", "\xff"}},
        {"an exit code and both streams apart",
         {"-c", "import sys; print('out'); print('err', file=sys.stderr); sys.exit(3)"}},
        {"an exit with a message", {"-c", "import sys; sys.exit('bye')"}},
        {"os._exit after a flush", {"-c", "import os; print('x', flush=True); os._exit(5)"}},
        {"a signal", {"-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"}},
        {"an uncaught exception", {"-c", "raise ValueError('broken')"}},
        {"a syntax error", {"-c", "x = ("}},
        {"a failing script", {(dir / "missing.py").string()}},
        {"output larger than a pipe holds", {"-c", "import sys; sys.stdout.write('y' * 3000000)"}},
        {"arguments after -c", {"-c", "import sys; print(sys.argv)", "one", "-two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> direct = {"/usr/bin/env", kPython};
        std::vector<std::string> served = {kPython};
        direct.insert(direct.end(), c.args.begin(), c.args.end());
        served.insert(served.end(), c.args.begin(), c.args.end());
        const Outcome expected = RunCapturing(direct);
        const Outcome got = RunCapturing(served);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
    }
    ::unsetenv("BELVORA_PROBE");

    // ctest runs this with the server up and says so: then the calls above went through it.
    if (std::getenv("BELVORA_EXPECT_PYTHON_SERVER") != nullptr) {
        const Outcome parent = RunCapturing({kPython, "-c", "import os; print(os.getppid())"});
        EXPECT_NE(parent.out, std::to_string(::getpid()) + "\n")
            << "the call did not go through the Python server";
    }
}

} // namespace
} // namespace belvora::testing
