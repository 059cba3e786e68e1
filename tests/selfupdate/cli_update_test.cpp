// The built belvora-cli updating itself in a temporary program folder: stamped with build N,
// it finds build N+1 on the replica, shows it, installs it only with --yes, and the next run
// removes the backups and finds nothing newer.
#include "archive_replica.h"
#include "selfupdate/version_record.h"
#include "temp_dir.h"
#include "update_set.h"
#include "update_set_builder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct CliRun {
    int exitCode;
    std::string out;
    std::string err;
};

class CliUpdateTest : public ::testing::Test {
protected:
    CliUpdateTest() : server_(replica::ReplicaOptions{.https = true}) {}

    void SetUp() override {
        server_.Start();
        updates_ = &server_.ServeUpdateSet(set_.path());
        program_ = folder_ / "belvora-cli";
        fs::copy_file(BELVORA_CLI_PATH, program_);
        StampVersionRecord(program_, "1.0.0.5");
        // The next build, as the package carries it.
        const fs::path next = output_ / "belvora-cli";
        fs::copy_file(BELVORA_CLI_PATH, next);
        StampVersionRecord(next, "1.0.0.6");
        newProgram_ = ReadFile(next);
        testing::WriteSelfExtractingPackage(
            set_ / "belvora-1.0.0.6.upd", {{"belvora-cli", newProgram_}, {"doc/NEWS.txt", "news"}});
        WriteFile(set_ / "UpdDescr" / "UpdDescr_RUS_1.0.0.6.txt", "Исправления");
        WriteFile(folder_ / "belvora-loader.portable", "");
        WriteFile(folder_ / "belvora-loader.cfg",
                  "[Installation]\nUpdateUrl=" + server_.BaseUrl() + "/\nUpdatePublicKey=" +
                      key_.PublicKeyBase64() + "\nCaFile=" + server_.CaFile() + "\n");
        Publish();
    }

    void Publish() {
        const fs::path package = set_ / "belvora-1.0.0.6.upd";
        const std::string manifest = testing::ManifestText(
            {{"belvora-cli",
              {{"VerId", "1.0.0.6"},
               {"Description", "Сборка 6"},
               {"DownloadUrl", server_.BaseUrl() + "/files/au_loaders/belvora-1.0.0.6.upd"},
               {"OriginalFileName", "setup.run"},
               {"ChecksumCRC32", testing::Crc32Of(package)},
               {"SHA256", testing::Sha256Of(package)}}}});
        WriteFile(set_ / "MirellLoaders_AU.cfg", manifest);
        WriteFile(set_ / "MirellLoaders_AU.cfg.sig", key_.Sign(manifest));
    }

    CliRun RunCli(const std::string& arguments, const std::string& environment = "") {
        const std::string command = environment + " '" + program_.string() + "' " + arguments +
                                    " > '" + (output_ / "out").string() + "' 2> '" +
                                    (output_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(output_ / "out"),
                ReadFile(output_ / "err")};
    }

    replica::ArchiveReplica server_;
    replica::UpdateSet* updates_ = nullptr;
    testing::TempDir folder_;
    testing::TempDir set_;
    testing::TempDir output_;
    testing::UpdateKeyPair key_;
    fs::path program_;
    std::string newProgram_;
};

TEST_F(CliUpdateTest, ShowsThenInstallsThenFindsNothingNewer) {
    const auto before = testing::FolderSnapshot(folder_.path());
    CliRun shown = RunCli("update");
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, "Текущая версия программы: 1.0.0.5\nНовая версия программы: Сборка "
                         "6\nОписание версии:\nИсправления\n");
    EXPECT_EQ(testing::FolderSnapshot(folder_.path()), before);

    CliRun installed = RunCli("update --yes");
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.err.find("Установка обновления \"Сборка 6\" успешно выполнена."),
              std::string::npos)
        << installed.err;
    EXPECT_EQ(ReadFile(folder_ / "doc" / "NEWS.txt"), "news");
    EXPECT_TRUE(ReadFile(program_) == newProgram_);
    for (const char* name :
         {"SelfUpdates.inf", "SelfUpdates.inf.sig", "SelfUpdate", "UpdDescr_1.0.0.6.txt"})
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;

    // The next start removes a backup that a replaced, locked file left behind.
    WriteFile(folder_ / "belvora-cli.~", "backup");
    CliRun again = RunCli("update");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "Обновлений не найдено!\n");
    EXPECT_FALSE(fs::exists(folder_ / "belvora-cli.~"));
    EXPECT_EQ(updates_->ServedCount("belvora-1.0.0.6.upd"), 1);
}

TEST_F(CliUpdateTest, RefusedUpdateExitsOneAndChangesNothing) {
    WriteFile(set_ / "MirellLoaders_AU.cfg", ReadFile(set_ / "MirellLoaders_AU.cfg") + "\n");
    const auto before = testing::FolderSnapshot(folder_.path());
    CliRun refused = RunCli("update --yes");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Ошибка поиска обновлений!"), std::string::npos) << refused.err;
    EXPECT_EQ(testing::FolderSnapshot(folder_.path()), before);
}

TEST_F(CliUpdateTest, UsageAndMissingServer) {
    EXPECT_EQ(RunCli("update extra").exitCode, 2);
    EXPECT_EQ(RunCli("games --yes").exitCode, 2);
    WriteFile(folder_ / "belvora-loader.cfg", "[Installation]\nUpdateUrl=\n");
    CliRun noServer = RunCli("update");
    EXPECT_EQ(noServer.exitCode, 1);
    EXPECT_NE(noServer.err.find("UpdateUrl"), std::string::npos) << noServer.err;
}

// Without the portable marker the folder is an installed program's: the package manager updates
// it, so the command says so, succeeds and asks no server.
TEST_F(CliUpdateTest, AnInstalledProgramLeavesUpdatesToThePackageManager) {
    fs::remove(folder_ / "belvora-loader.portable");
    testing::TempDir home;
    const auto before = testing::FolderSnapshot(folder_.path());
    const std::string environment =
        "HOME='" + home.path().string() + "' XDG_CONFIG_HOME= XDG_STATE_HOME=";
    for (const char* arguments : {"update", "update --yes"}) {
        CliRun run = RunCli(arguments, environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Программа установлена пакетом: обновления устанавливаются менеджером "
                           "пакетов (apt).\n");
    }
    EXPECT_EQ(updates_->ServedCount("MirellLoaders_AU.cfg"), 0);
    EXPECT_EQ(testing::FolderSnapshot(folder_.path()), before);
}

// Without a key nothing could be verified: the command says so, and asks and touches nothing.
TEST_F(CliUpdateTest, NoKeyNoCheck) {
    WriteFile(folder_ / "belvora-loader.cfg", "[Installation]\nUpdateUrl=" + server_.BaseUrl() +
                                                  "/\nCaFile=" + server_.CaFile() + "\n");
    WriteFile(folder_ / "belvora-cli.~1", "backup");
    const auto before = testing::FolderSnapshot(folder_.path());
    CliRun noKey = RunCli("update --yes");
    EXPECT_EQ(noKey.exitCode, 1);
    EXPECT_NE(noKey.err.find("UpdatePublicKey"), std::string::npos) << noKey.err;
    EXPECT_EQ(updates_->ServedCount("MirellLoaders_AU.cfg"), 0);
    EXPECT_EQ(ReadFile(folder_ / "belvora-cli.~1"), "backup");
    // Compared whole but not printed: the program file is megabytes long.
    EXPECT_TRUE(testing::FolderSnapshot(folder_.path()) == before);
}

} // namespace
} // namespace belvora
