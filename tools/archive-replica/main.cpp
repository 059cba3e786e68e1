// archive-replica: serves the generated archive on loopback until SIGINT or SIGTERM.
#include "archive_replica.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using belvora::replica::ArchiveReplica;
using belvora::replica::BodyEncoding;
using belvora::replica::ReplicaOptions;

constexpr std::string_view kUsage =
    "usage: archive-replica [--port N] [--https] [--ca-out FILE] [--seed N] [--upper-case-tags]\n"
    "                       [--nbsp] [--encoding identity|gzip|deflate] [--delay-ms N]\n"
    "                       [--last-draw GAME=N ...] [--update-set DIR] [--log]\n"
    "Prints the base address on one line, then serves until interrupted; --log prints each\n"
    "request with the number of the connection it came on to standard error.\n";

struct UsageError {
    std::string message;
};

template <typename Int> Int ParseInt(std::string_view text, std::string_view option) {
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError{"bad number \"" + std::string(text) + "\" for " + std::string(option)};
    }
    return value;
}

struct Settings {
    ReplicaOptions options;
    std::uint16_t port = 0;
    std::string caOut;
    std::string updateSet;
    int delayMs = 0;
    std::vector<std::pair<std::string, int>> lastDraws;
};

Settings ParseArguments(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw UsageError{std::string(arg) + " needs a value"};
            }
            return argv[++i];
        };
        if (arg == "--port") {
            settings.port = ParseInt<std::uint16_t>(value(), arg);
        } else if (arg == "--https") {
            settings.options.https = true;
        } else if (arg == "--update-set") {
            settings.updateSet = value();
        } else if (arg == "--ca-out") {
            settings.caOut = value();
        } else if (arg == "--seed") {
            settings.options.seed = ParseInt<std::uint32_t>(value(), arg);
        } else if (arg == "--upper-case-tags") {
            settings.options.upperCaseTags = true;
        } else if (arg == "--nbsp") {
            settings.options.nbspInNumbers = true;
        } else if (arg == "--encoding") {
            const std::string_view name = value();
            if (name == "identity") {
                settings.options.encoding = BodyEncoding::Identity;
            } else if (name == "gzip") {
                settings.options.encoding = BodyEncoding::Gzip;
            } else if (name == "deflate") {
                settings.options.encoding = BodyEncoding::Deflate;
            } else {
                throw UsageError{"unknown encoding \"" + std::string(name) + "\""};
            }
        } else if (arg == "--log") {
            settings.options.logRequests = true;
        } else if (arg == "--delay-ms") {
            settings.delayMs = ParseInt<int>(value(), arg);
        } else if (arg == "--last-draw") {
            const std::string_view assignment = value();
            const std::size_t eq = assignment.find('=');
            if (eq == std::string_view::npos || eq == 0) {
                throw UsageError{"--last-draw wants GAME=N"};
            }
            settings.lastDraws.emplace_back(std::string(assignment.substr(0, eq)),
                                            ParseInt<int>(assignment.substr(eq + 1), arg));
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            throw UsageError{"unknown option " + std::string(arg)};
        }
    }
    if (!settings.caOut.empty() && !settings.options.https) {
        throw UsageError{"--ca-out needs --https"};
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        settings = ParseArguments(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "archive-replica: " << error.message << '\n' << kUsage;
        return 2;
    }

    // Blocked before any thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        ArchiveReplica replica(settings.options);
        for (const auto& [game, last] : settings.lastDraws) {
            replica.SetLastDraw(game, last);
        }
        replica.SetDelayMs(settings.delayMs);
        if (!settings.updateSet.empty()) {
            replica.ServeUpdateSet(settings.updateSet);
        }
        replica.Start(settings.port);
        if (!settings.caOut.empty()) {
            std::filesystem::copy_file(replica.CaFile(), settings.caOut,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::cout << replica.BaseUrl() << std::endl;

        int received = 0;
        sigwait(&stopSignals, &received);
        replica.Stop();
    } catch (const std::exception& error) {
        std::cerr << "archive-replica: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
