# cmake-format and cmake-lint settings: the width and indent of the C++ sources' own style.
with section("parse"):
    additional_commands = {
        "qt_add_resources": {
            "pargs": {"nargs": 2},
            "kwargs": {"PREFIX": 1, "BASE": 1, "FILES": "+"},
        },
        "gtest_discover_tests": {
            "pargs": {"nargs": 1},
            "kwargs": {"PROPERTIES": "+", "DISCOVERY_TIMEOUT": 1, "EXTRA_ARGS": "+"},
        },
    }

with section("format"):
    line_width = 100
    tab_size = 2
    dangle_parens = False
    # Short lists such as sizes or sources stay on one line when they fit.
    max_pargs_hwrap = 12
    max_rows_cmdline = 3

with section("markup"):
    enable_markup = False
