// Whole updates of a program folder against the replica serving a signed update set over
// HTTPS: the offer, the installation, and every refusal with the folder left as it was.
#include "archive_replica.h"
#include "scraping/http_fetch.h"
#include "scripted_ui_host.h"
#include "selfupdate/install_files.h"
#include "selfupdate/self_update.h"
#include "selfupdate/update_windows.h"
#include "selfupdate/version_record.h"
#include "settings_override.h"
#include "support/errors.h"
#include "support/system_helpers.h"
#include "support/ui_port.h"
#include "temp_dir.h"
#include "update_set.h"
#include "update_set_builder.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using replica::ArchiveReplica;
using replica::ReplicaOptions;
using testing::FolderSnapshot;
using testing::ManifestSection;

constexpr BoxStyle kErrorStyle{BoxButtons::Ok, BoxIcon::Stop};

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike. Tests that need to know the difference ask fs::exists; the one for StartProgramAnew uses
// the likeness to poll for a file that is not there yet.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are made as needed and old content is cut off. The stream is a temporary, so it
// is flushed and closed by the end of the statement and a child process or the server can read the
// file straight afterwards. No execute permission is set; tests that run the file add it
// themselves.
void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Answers the new-version dialog and records what the windows were shown.
class AnsweringWindows : public UpdateWindowsHost {
public:
    // The host is registered for the whole process and must be taken out again before this object
    // dies, or the update code would be left with a dangling pointer. Two of these objects must
    // therefore not overlap.
    AnsweringWindows() { SetUpdateWindowsHost(this); }
    ~AnsweringWindows() override { SetUpdateWindowsHost(nullptr); }
    bool ShowInformer(const std::string& current, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override {
        // The call is recorded before the answer is given, so a declined offer is still visible in
        // informers. The returned value plays the user's choice.
        informers.push_back({current, offered.Description, description});
        return accept;
    }
    void CreateProgress(const std::string& text, int steps, bool) override {
        progress.push_back(text + " / " + std::to_string(steps));
    }
    void SetProgressPosition(int position) override { lastPosition = position; }
    void DestroyProgress() override {
        // Logging the position at closing shows how far a run got: "closed at 5" after "/ 5" is a
        // finished check, while "closed at 2" is one that broke off early.
        progress.push_back("closed at " + std::to_string(lastPosition));
    }

    struct Informer {
        std::string current;
        std::string offered;
        std::vector<std::string> description;
    };
    bool accept = true;
    std::vector<Informer> informers;
    std::vector<std::string> progress;
    int lastPosition = 0;
};

// A program folder with a program file and a data file, an update set on the replica, and
// the manifest built from the offer each test shapes.
class SelfUpdateTest : public ::testing::Test {
public:
    SelfUpdateTest() : server_(ReplicaOptions{.https = true}) {}

    // The refusals test calls this again for each case after stopping the server, so it restores
    // the files, the offer and the global section itself instead of relying on a new fixture. The
    // server starts first because the offer's download address is built from the server's own.
    void SetUp() override {
        server_.Start();
        updates_ = &server_.ServeUpdateSet(set_.path());
        HttpSettings http = GetHttpSettings();
        http.caFile = server_.CaFile();
        settings_.Http(http);
        program_ = folder_ / "belvora-cli";
        WriteFile(program_, "old program");
        WriteFile(folder_ / "data.txt", "old data");
        WriteFile(folder_ / "obsolete.txt", "to go");
        // The package has to exist before the offer is put together, since both checksums are
        // computed from the file on disk. A test that writes another package afterwards must call
        // RepinPackage and then Publish, or the download no longer matches the manifest.
        WriteSelfExtracting({{"belvora-cli", "new program"}, {"sub/new.txt", "new file"}});
        global_.clear();
        offer_ = {{"VerId", Newer()},
                  {"Description", "Версия с новыми играми"},
                  {"DownloadUrl", Url("package.upd")},
                  {"OriginalFileName", "setup.run"},
                  {"ChecksumCRC32", testing::Crc32Of(set_ / "package.upd")},
                  {"SHA256", testing::Sha256Of(set_ / "package.upd")},
                  {"DeleteBefore", "obsolete.txt"}};
        // The Russian text ends its first line with CR LF; the dialog is expected to receive two
        // lines without the CR.
        WriteFile(set_ / "UpdDescr" / ("UpdDescr_RUS_" + Newer() + ".txt"),
                  "Что нового:\r\nновые игры");
        WriteFile(set_ / "UpdDescr" / ("UpdDescr_" + Newer() + ".txt"), "plain");
    }

    static std::string Newer() {
        const std::string current = GetProgramVersion();
        return current.substr(0, current.rfind('.') + 1) +
               std::to_string(VersionBuild(current) + 1);
    }

    std::string Url(const std::string& name) const {
        return server_.BaseUrl() + std::string(replica::kUpdateSetPrefix) + name;
    }
    std::string ManifestUrl() const { return Url("MirellLoaders_AU.cfg"); }

    void WriteSelfExtracting(const std::map<std::string, std::string>& files, int exitCode = 0) {
        testing::WriteSelfExtractingPackage(set_ / "package.upd", files, exitCode);
    }
    // An existing key keeps its place in the section and a new one goes to the end. The change
    // reaches the server only with the next Publish.
    void SetOffer(const std::string& key, const std::string& value) {
        for (auto& [k, v] : offer_)
            if (k == key) {
                v = value;
                return;
            }
        offer_.emplace_back(key, value);
    }
    void RepinPackage() {
        SetOffer("ChecksumCRC32", testing::Crc32Of(set_ / "package.upd"));
        SetOffer("SHA256", testing::Sha256Of(set_ / "package.upd"));
    }

    // Writes the manifest and its signature; sign = false leaves the signature out.
    std::string Publish(bool sign = true, const testing::UpdateKeyPair* signer = nullptr) {
        std::vector<ManifestSection> sections = {{"GlobalOptions", global_},
                                                 {"belvora-cli", offer_}};
        const std::string text = testing::ManifestText(sections);
        WriteFile(set_ / "MirellLoaders_AU.cfg", text);
        // A signature from an earlier Publish would otherwise stay beside the new manifest, and
        // the case without a signature would test a wrong one instead of a missing one.
        fs::remove(set_ / "MirellLoaders_AU.cfg.sig");
        // The signature covers exactly the text just written. Check passes the public half of
        // key_, so any other signer produces a manifest that must be refused.
        if (sign)
            WriteFile(set_ / "MirellLoaders_AU.cfg.sig", (signer ? *signer : key_).Sign(text));
        return text;
    }

    // The program folder is taken from program_, so a test can move the update elsewhere by
    // changing that member first. Language 1049 selects the UpdDescr_RUS_ file.
    std::uint8_t Check(bool silent = false, int languageId = 1049) {
        return CheckForUpdates(ManifestUrl(), silent, languageId,
                               UpdateTarget{program_, key_.PublicKeyBase64()});
    }

    // Files the routine leaves behind that it should not.
    void ExpectNoLeftovers() {
        // symlink_status looks at the name itself, so a dangling link left behind is reported too,
        // where a plain exists would follow it and see nothing.
        for (const char* name : {"SelfUpdates.inf", "SelfUpdates.inf.sig", "SelfUpdate"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name))) << name;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("UpdDescr_")) << entry.path();
    }

    std::string LastBoxText() const {
        return host_.boxes.empty() ? std::string() : host_.boxes.back().text;
    }

public:
    // The members are public because the refusal cases reach them through a SelfUpdateTest
    // reference from inside a derived test class, which C++ does not allow for protected members.
    ArchiveReplica server_;
    // Points into server_, and is set again whenever SetUp starts the server anew.
    replica::UpdateSet* updates_ = nullptr;
    testing::TempDir folder_;
    testing::TempDir set_;
    testing::SettingsOverride settings_;
    testing::UpdateKeyPair key_;
    testing::ScriptedUiHost host_;
    AnsweringWindows windows_;
    fs::path program_;
    std::vector<std::pair<std::string, std::string>> offer_;
    std::vector<std::pair<std::string, std::string>> global_;
};

TEST_F(SelfUpdateTest, InstallsAnAcceptedUpdate) {
    Publish();
    // A silent check still asks before installing and still reports the success. What silence
    // leaves out is shown by the tests for "nothing found" and for an unreachable server.
    EXPECT_EQ(Check(true), kUpdateInstalled);

    EXPECT_EQ(ReadFile(program_), "new program");
    EXPECT_EQ(ReadFile(folder_ / "sub" / "new.txt"), "new file");
    EXPECT_EQ(ReadFile(folder_ / "data.txt"), "old data");
    EXPECT_FALSE(fs::exists(folder_ / "obsolete.txt"));
    ExpectNoLeftovers();

    ASSERT_EQ(windows_.informers.size(), 1u);
    EXPECT_EQ(windows_.informers[0].current, GetProgramVersion());
    EXPECT_EQ(windows_.informers[0].offered, "Версия с новыми играми");
    EXPECT_EQ(windows_.informers[0].description,
              (std::vector<std::string>{"Что нового:", "новые игры"}));
    // Two progress windows follow one another, 5 steps for the check and 14 for the installation.
    // Both must be closed at their last step, and the first before the second opens.
    EXPECT_EQ(windows_.progress,
              (std::vector<std::string>{
                  "Поиск доступных обновлений... / 5", "closed at 5",
                  "Загрузка и установка обновления \"" + Newer() + "\"... / 14", "closed at 14"}));
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, "Установка обновления \"Версия с новыми играми\" успешно "
                                   "выполнена.\r\rДля завершения установки необходимо "
                                   "перезапустить программу!");
    EXPECT_EQ(updates_->ServedCount("package.upd"), 1);
}

TEST_F(SelfUpdateTest, DescriptionFallsBackByLanguage) {
    Publish();
    // Declining ends each round at the dialog, so the description has been shown but the folder is
    // ready for the next case.
    windows_.accept = false;
    // The order of preference is the file with the language's letters, then the one with its
    // number, then the one without a language, and last a fixed text. For 1033 and 0 the set has
    // no file of their own, so they get "plain"; for 1049 without the RUS file the numbered one
    // wins over the plain one.
    const struct {
        int languageId;
        std::vector<std::string> files; // removed before the check
        std::string expected;
    } cases[] = {
        {1049, {}, "Что нового:"},
        {1033, {}, "plain"},
        {0, {}, "plain"},
        {1049, {"UpdDescr_RUS_"}, "numeric"},
        {1049,
         {"UpdDescr_RUS_", "UpdDescr_1049_", "UpdDescr_"},
         "< Описание обновления не доступно >"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languageId);
        // All three files are written anew in each round because the previous case may have
        // removed some of them.
        WriteFile(set_ / "UpdDescr" / ("UpdDescr_RUS_" + Newer() + ".txt"), "Что нового:");
        WriteFile(set_ / "UpdDescr" / ("UpdDescr_1049_" + Newer() + ".txt"), "numeric");
        WriteFile(set_ / "UpdDescr" / ("UpdDescr_" + Newer() + ".txt"), "plain");
        for (const std::string& prefix : c.files)
            fs::remove(set_ / "UpdDescr" / (prefix + Newer() + ".txt"));
        windows_.informers.clear();
        EXPECT_EQ(Check(true, c.languageId), kUpdateNothing);
        ASSERT_EQ(windows_.informers.size(), 1u);
        EXPECT_EQ(windows_.informers[0].description, std::vector<std::string>{c.expected});
        ExpectNoLeftovers();
    }
}

TEST_F(SelfUpdateTest, OffersOnlyANewerBuildWithAnAddress) {
    const auto before = FolderSnapshot(folder_.path());
    const std::string current = GetProgramVersion();
    const std::string prefix = current.substr(0, current.rfind('.') + 1);
    const struct {
        std::string verId;
        std::string url;
    } cases[] = {
        {current, Url("package.upd")},
        {prefix + "0", Url("package.upd")},
        // An older version with a higher build number is a rollback, not an update.
        {"0.0.0." + std::to_string(VersionBuild(current) + 1), Url("package.upd")},
        {Newer(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verId + " " + c.url);
        SetOffer("VerId", c.verId);
        SetOffer("DownloadUrl", c.url);
        Publish();
        host_.boxes.clear();
        // The loud check answers that nothing was found, the silent one says nothing at all. Both
        // must leave the folder as it was, without the temporary manifest.
        EXPECT_EQ(Check(false), kUpdateNothing);
        EXPECT_EQ(LastBoxText(), "Обновлений не найдено!");
        host_.boxes.clear();
        EXPECT_EQ(Check(true), kUpdateNothing);
        EXPECT_TRUE(host_.boxes.empty());
        EXPECT_TRUE(windows_.informers.empty());
        EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    }
}

TEST_F(SelfUpdateTest, DeclinedUpdateChangesNothing) {
    Publish();
    windows_.accept = false;
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(Check(false), kUpdateNothing);
    EXPECT_EQ(windows_.informers.size(), 1u);
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    // The package is fetched only after the user agrees, so a declined offer costs no download.
    EXPECT_EQ(updates_->ServedCount("package.upd"), 0);
}

// Each refusal: its message, result 2, and the program folder byte for byte as before.
TEST_F(SelfUpdateTest, RefusalsLeaveTheProgramFolderUnchanged) {
    testing::UpdateKeyPair stranger;
    const std::string check = "Ошибка поиска обновлений!\r\r";
    const std::string install = "Ошибка установки обновления!\r\r";
    // The message depends on the address, which is known only when the case runs, hence a function
    // instead of a fixed string. The opening words tell the stage: signature, missing digest and
    // forbidden names fail in the check, before the dialog; the download address, checksum and
    // package contents fail in the installation.
    auto badSignature = [check](SelfUpdateTest& t) {
        return check + "Подпись файла обновлений \"" + t.ManifestUrl() +
               "\" неверна или отсутствует.";
    };
    const struct {
        const char* name;
        std::function<void(SelfUpdateTest&)> arrange;
        std::function<std::string(SelfUpdateTest&)> message;
    } cases[] = {
        {"tampered manifest",
         [](SelfUpdateTest& t) {
             const std::string text = t.Publish();
             std::string changed = text;
             // Both strings have 12 characters, so the manifest keeps its length and form, and
             // just the signature can give the change away.
             changed.replace(changed.find("obsolete.txt"), 12, "data.txt;aaa");
             WriteFile(t.set_ / "MirellLoaders_AU.cfg", changed);
         },
         badSignature},
        {"signed by another key", [&](SelfUpdateTest& t) { t.Publish(true, &stranger); },
         badSignature},
        {"missing signature", [](SelfUpdateTest& t) { t.Publish(false); }, badSignature},
        {"tampered package",
         [](SelfUpdateTest& t) {
             // The package is replaced after Publish, so the signed manifest still carries the
             // checksums of the earlier one. Calling RepinPackage here would turn the case into a
             // valid update.
             t.Publish();
             t.WriteSelfExtracting({{"belvora-cli", "evil program"}});
         },
         [&](SelfUpdateTest&) {
             return install + "Неверная контрольная сумма скачанного файла.";
         }},
        {"tampered package, CRC-32 left out",
         [](SelfUpdateTest& t) {
             t.SetOffer("ChecksumCRC32", "");
             t.Publish();
             t.WriteSelfExtracting({{"belvora-cli", "evil program"}});
         },
         [&](SelfUpdateTest&) {
             return install + "Неверная контрольная сумма скачанного файла.";
         }},
        {"no SHA256",
         [](SelfUpdateTest& t) {
             t.SetOffer("SHA256", "");
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return check + "Для обновления не задана контрольная сумма SHA256 (раздел "
                            "[belvora-cli]).";
         }},
        {"http download address",
         [](SelfUpdateTest& t) {
             // The refusal concerns the scheme, so nothing has to listen at this address.
             t.SetOffer("DownloadUrl", "http://127.0.0.1:1/package.upd");
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return install + "Адрес \"http://127.0.0.1:1/package.upd\" отклонён: файлы "
                              "обновления загружаются только по защищённому соединению "
                              "(https://).";
         }},
        {"DeleteBefore with ..",
         [](SelfUpdateTest& t) {
             // The first item is allowed, yet the whole offer is refused; the good part of a list
             // is not carried out.
             t.SetOffer("DeleteBefore", "obsolete.txt;../victim.txt");
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return check + "Недопустимое имя файла в описании обновления (DeleteBefore): "
                            "\"../victim.txt\".";
         }},
        {"OriginalFileName with /",
         [](SelfUpdateTest& t) {
             t.SetOffer("OriginalFileName", "../setup.run");
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return check + "Недопустимое имя файла в описании обновления (OriginalFileName): "
                            "\"../setup.run\".";
         }},
        {"symbolic link pointing outside",
         [](SelfUpdateTest& t) {
             // The "->" prefix makes the package builder write a symbolic link instead of a file.
             // The checksums are renewed so that the package gets past them and the link itself is
             // what stops the update.
             t.WriteSelfExtracting({{"belvora-cli", "new program"}, {"data.txt", "->/etc/passwd"}});
             t.RepinPackage();
             t.Publish();
         },
         [&](SelfUpdateTest& t) {
             return install + "Распакованный файл \"" +
                    (t.folder_ / "SelfUpdate" / "data.txt").string() +
                    "\" не является обычным файлом или папкой (символическая ссылка?).";
         }},
        {"ExecBefore names a program the package lacks",
         [](SelfUpdateTest& t) {
             // The package unpacks correctly but holds no such program. This has to be noticed
             // before any file is copied, since the folder must come out unchanged.
             t.SetOffer("ExecBefore", "prepare");
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return install + "Программа \"prepare\" из списка ExecBefore не найдена среди "
                              "распакованных файлов.";
         }},
        {"ExecAfter name longer than a file name may be",
         [](SelfUpdateTest& t) {
             // 300 characters exceed the 255 a file name may have on Linux. The lookup then fails
             // with a different system error than for a missing file, but the user is to see the
             // same "not found" message.
             t.global_ = {{"ExecAfter", std::string(300, 'a')}};
             t.Publish();
         },
         [&](SelfUpdateTest&) {
             return install + "Программа \"" + std::string(300, 'a') +
                    "\" из списка GlobalOptions ExecAfter не найдена среди распакованных файлов.";
         }},
        {"installer that unpacks nothing",
         [](SelfUpdateTest& t) {
             t.WriteSelfExtracting({});
             t.RepinPackage();
             t.Publish();
         },
         [&](SelfUpdateTest& t) {
             return install + "Файл \"" + (t.folder_ / "SelfUpdate" / "*.*").string() +
                    "\" не найден!";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh server and freshly written files. The snapshot is taken
        // before arrange, which touches only the update set, so it describes the program folder as
        // the update finds it.
        server_.Stop();
        SetUp();
        const auto before = FolderSnapshot(folder_.path());
        host_.boxes.clear();
        c.arrange(*this);
        EXPECT_EQ(Check(false), kUpdateFailed);
        ASSERT_FALSE(host_.boxes.empty());
        EXPECT_EQ(host_.boxes.back().style, kErrorStyle);
        EXPECT_EQ(LastBoxText(), c.message(*this));
        EXPECT_EQ(FolderSnapshot(folder_.path()), before);
        EXPECT_TRUE(fs::exists("/etc/passwd"));
    }
}

TEST_F(SelfUpdateTest, DamagedDownloadsAreRetriedThreeTimes) {
    Publish();
    // Two damaged answers and one good one: the third attempt succeeds, so the package was served
    // three times.
    updates_->DamageNext("package.upd", 2);
    EXPECT_EQ(Check(true), kUpdateInstalled);
    EXPECT_EQ(updates_->ServedCount("package.upd"), 3);
    EXPECT_EQ(ReadFile(program_), "new program");

    WriteFile(program_, "old program");
    // Now all three attempts get damaged bytes and the update gives up. The count runs on from the
    // first half of the test, 3 + 3 = 6; a fourth attempt would have made it 7 and would have
    // succeeded.
    updates_->DamageNext("package.upd", 3);
    const auto before = FolderSnapshot(folder_.path());
    host_.boxes.clear();
    EXPECT_EQ(Check(true), kUpdateFailed);
    EXPECT_EQ(updates_->ServedCount("package.upd"), 6);
    EXPECT_EQ(LastBoxText(),
              "Ошибка установки обновления!\r\rНеверная контрольная сумма скачанного файла.");
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    ExpectNoLeftovers();
}

TEST_F(SelfUpdateTest, NoServerIsASilentCheckError) {
    Publish();
    // The address is taken while the server still runs, because it is needed after the stop.
    const std::string url = ManifestUrl();
    server_.Stop();
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(CheckForUpdates(url, true, 1049, UpdateTarget{program_, key_.PublicKeyBase64()}),
              kUpdateFailed);
    // Silence covers errors of the check alone. A failed installation still shows its box under
    // Check(true), as the damaged downloads above do.
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_EQ(windows_.progress.back(), "closed at 2");
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);

    EXPECT_EQ(CheckForUpdates(url, false, 1049, UpdateTarget{program_, ""}), kUpdateFailed);
    EXPECT_EQ(LastBoxText(), "Ошибка поиска обновлений!\r\rНе задан открытый ключ проверки "
                             "обновлений (UpdatePublicKey).");
}

TEST_F(SelfUpdateTest, RunsTheListsInTheirOrder) {
    // Each helper appends its name to a log in the program folder.
    auto helper = [&](const std::string& name) {
        // The log has an absolute path, so the lines meet in one file whatever folder a helper is
        // started in.
        return "#!/bin/sh\necho " + name + " >> '" + (folder_ / "order.log").string() + "'\n";
    };
    WriteSelfExtracting({{"belvora-cli", "new program"},
                         {"a", helper("a")},
                         {"b", helper("b")},
                         {"c", helper("c")},
                         {"d", helper("d")}});
    RepinPackage();
    // Both sections fill both lists, which gives four places in the order: global before, own
    // before, global after, own after. DeleteAfter names the helpers themselves, so it can only be
    // carried out once "c" and "d" have run; an earlier deletion would leave the log short.
    global_ = {{"ExecBefore", "a"}, {"ExecAfter", "c"}, {"DeleteAfter", "a;b;c;d"}};
    SetOffer("ExecBefore", "b");
    SetOffer("ExecAfter", "d");
    Publish();
    EXPECT_EQ(Check(true), kUpdateInstalled);
    EXPECT_EQ(ReadFile(folder_ / "order.log"), "a\nb\nc\nd\n");
    EXPECT_FALSE(fs::exists(folder_ / "a"));
}

// Only backups of the program's own files go: the program file's and those of the files an
// update installed; other programs' files of the same shape stay.
TEST_F(SelfUpdateTest, CleanupRemovesOwnBackupsOnly) {
    // A backup's name carries the mark after the last dot: "x.exe" gives "x.~exe" and
    // "sub/new.txt" gives "sub/new.~~txt", while a program without an extension gives
    // "belvora-cli.~", with more tildes or a digit behind it.
    const char* ownBackups[] = {"belvora-cli.~", "belvora-cli.~1", "belvora-cli.~~", "x.~exe",
                                "sub/new.~~txt"};
    // These resemble backups but belong to no installed file, such as "other.~exe", or have a
    // different shape, such as "belvora-cli.~1~" with its closing tilde. Deleting them would
    // destroy other programs' locks and copies.
    const char* othersFiles[] = {".~lock.draws.xlsx#", "notes.txt.~1~",   "budget.~xlsx",
                                 "other.~exe",         "belvora-cli.~1~", "draws.xlsx.~1"};
    auto arrange = [&] {
        for (const char* name : ownBackups)
            WriteFile(folder_ / name, "backup");
        for (const char* name : othersFiles)
            WriteFile(folder_ / name, "keep");
        WriteFile(folder_ / "draws.xlsx", "workbook");
        // A folder whose name fits the pattern must survive: only files are removed.
        fs::create_directories(folder_ / "belvora-cli.~dir");
    };
    arrange();
    // Before any update only the program file's own backups are known.
    CleanupBackupFiles(program_);
    EXPECT_FALSE(fs::exists(folder_ / "belvora-cli.~"));
    EXPECT_FALSE(fs::exists(folder_ / "belvora-cli.~1"));
    // "x.~exe" stays for now because no update has installed an x.exe yet, so nothing ties it to
    // the program.
    EXPECT_TRUE(fs::exists(folder_ / "x.~exe"));

    // An update that installs x.exe and sub/new.txt makes their backups known.
    WriteSelfExtracting({{"belvora-cli", "new program"}, {"x.exe", "x"}, {"sub/new.txt", "n"}});
    RepinPackage();
    Publish();
    ASSERT_EQ(Check(true), kUpdateInstalled);
    // The first cleanup removed some of the backups, so all of them are laid out again before the
    // second one.
    arrange();
    CleanupBackupFiles(program_);
    for (const char* name : ownBackups)
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    for (const char* name : othersFiles)
        EXPECT_EQ(ReadFile(folder_ / name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(folder_ / "belvora-cli.~dir"));
    EXPECT_EQ(ReadFile(folder_ / "draws.xlsx"), "workbook");
}

TEST_F(SelfUpdateTest, FailingInstallerStopsBeforeTheCopy) {
    // The package unpacks its file and then exits with 3. A nonzero exit counts as failure even
    // though usable files lie in the work folder, and they must not be copied.
    WriteSelfExtracting({{"belvora-cli", "new program"}}, 3);
    RepinPackage();
    Publish();
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(Check(true), kUpdateFailed);
    // The text is the system's last error, as for any failed step of the installer.
    EXPECT_TRUE(LastBoxText().starts_with("Ошибка установки обновления!\r\r")) << LastBoxText();
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    ExpectNoLeftovers();
}

TEST_F(SelfUpdateTest, DeleteListsStayInTheProgramFolder) {
    testing::TempDir outside;
    WriteFile(outside / "victim.txt", "keep");
    // The link lies inside the program folder but leads out of it, so a check of the name's text
    // alone would let "link/victim.txt" through.
    fs::create_directory_symlink(outside.path(), folder_ / "link");
    WriteFile(folder_ / "sub" / "a.tmp", "a");
    WriteFile(folder_ / "sub" / "b.tmp", "b");
    WriteFile(folder_ / "sub" / "keep.dat", "c");
    fs::create_directories(folder_ / "sub" / "dir.tmp");
    DeleteUpdateFiles(folder_.path(), "link/*.txt; link/victim.txt; nothing.*; sub/*.tmp");
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(folder_ / "sub" / "a.tmp"));
    EXPECT_FALSE(fs::exists(folder_ / "sub" / "b.tmp"));
    EXPECT_TRUE(fs::exists(folder_ / "sub" / "keep.dat"));
    EXPECT_TRUE(fs::is_directory(folder_ / "sub" / "dir.tmp"));
    // Names that were never allowed are skipped here too.
    DeleteUpdateFiles(folder_.path(), (outside / "victim.txt").string() + ";../" +
                                          outside.path().filename().string() + "/victim.txt");
    EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
}

// Whatever a signed manifest says, the user's settings, tasks, window state, workbooks and
// hidden files stay; a mask of wildcards alone is refused before anything is fetched.
TEST_F(SelfUpdateTest, DeleteItemsNeverTakeTheUsersFiles) {
    // "Keno.XLSM" is in capitals and "sub/report.xlsx" lies in a subfolder, so the protection has
    // to ignore case and hold below the top level as well.
    const char* users[] = {"belvora-loader.cfg", "belvora-loader.ini", "belvora-loader.frm",
                           "draws.xlsx",         "Keno.XLSM",          ".~lock.draws.xlsx#",
                           "sub/report.xlsx"};
    for (const char* name : users)
        WriteFile(folder_ / name, "user's");
    SetOffer("DeleteAfter", "*.xlsx;*.XLSM;*.cfg;belvora-loader.ini;*.frm;.~lock*;sub/*;data.*");
    Publish();
    EXPECT_EQ(Check(true), kUpdateInstalled);
    for (const char* name : users)
        EXPECT_EQ(ReadFile(folder_ / name), "user's") << name;
    EXPECT_FALSE(fs::exists(folder_ / "data.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "sub" / "new.txt"));

    // Blanks around the mask do not hide it, and "?*" or "**" count as wildcards alone just as "*"
    // does. The offer is still newer after the installation above, so the refusal comes from the
    // list and not from the version.
    for (const char* everything : {"*", "*.*", " * ", "**", "?*"}) {
        SCOPED_TRACE(everything);
        SetOffer("VerId", Newer());
        SetOffer("DeleteAfter", everything);
        Publish();
        const auto before = FolderSnapshot(folder_.path());
        host_.boxes.clear();
        EXPECT_EQ(Check(false), kUpdateFailed);
        EXPECT_NE(LastBoxText().find("(DeleteAfter)"), std::string::npos) << LastBoxText();
        EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    }
}

TEST_F(SelfUpdateTest, FailedCopyReportsTheOperation) {
    // A file stands where the package has a folder.
    WriteFile(folder_ / "sub", "a file");
    Publish();
    EXPECT_EQ(Check(true), kUpdateFailed);
    const std::string text = LastBoxText();
    // The rest of the text comes from the system and may differ between machines, so only its
    // opening and the separator are compared.
    EXPECT_TRUE(text.starts_with("Ошибка установки обновления!\r\r")) << text;
    EXPECT_NE(text.find(" - "), std::string::npos) << text;
    // The user's file is not replaced by the package's folder of the same name.
    EXPECT_EQ(ReadFile(folder_ / "sub"), "a file");
    ExpectNoLeftovers();
}

TEST_F(SelfUpdateTest, ManifestFromAFolder) {
    Publish();
    // The package is taken from the folder too.
    SetOffer("DownloadUrl", (set_ / "package.upd").string());
    Publish();
    // The signature and the description are found beside the manifest by path, just as they are
    // beside its address on the server.
    EXPECT_EQ(CheckForUpdates((set_ / "MirellLoaders_AU.cfg").string(), true, 1049,
                              UpdateTarget{program_, key_.PublicKeyBase64()}),
              kUpdateInstalled);
    EXPECT_EQ(windows_.informers.at(0).description,
              (std::vector<std::string>{"Что нового:", "новые игры"}));
    EXPECT_EQ(ReadFile(program_), "new program");
    ExpectNoLeftovers();
}

// A package that is a plain script: what it does in the work folder is up to each test.
void WriteInstaller(const fs::path& package, const std::string& body) {
    // The closing "exit 0" makes the installer succeed even when a command in the body failed. A
    // body that needs a failure to count has to exit by itself, as the hard link test does.
    WriteFile(package, "#!/bin/sh\n" + body + "exit 0\n");
}

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing the string, adding an escaped quote and opening it again: a'b becomes
// 'a'\''b'.
std::string ShellQuoted(const fs::path& path) {
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Another local user must not get a file of its own into the installation: the work folder is
// private, and one another user made is refused rather than used or emptied.
TEST_F(SelfUpdateTest, AnotherUserCannotReachTheWorkFolder) {
    // Both setpriv and chown to another user need root, so the test is skipped for an ordinary
    // user rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root";
    // A program folder others may enter, as an installed one is; the update runs at umask 0.
    fs::permissions(folder_.path(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
    // The installer writes the real program, then tries as user 65534 to overwrite it and to add a
    // second file. The shell fills in $PWD before the other user's shell starts, so both paths
    // lead to the work folder. The expected failures are hidden and do not change the installer's
    // exit code.
    WriteInstaller(set_ / "package.upd",
                   "printf 'new program' > belvora-cli\n"
                   "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                   "\"printf evil > '$PWD/belvora-cli'; printf evil > '$PWD/planted'\" "
                   "2>/dev/null\n");
    RepinPackage();
    Publish();
    // With umask 0 no permission bits are masked off, so the work folder is private only if the
    // update sets its mode itself. The old mask is put back before the first expectation.
    const mode_t umask = ::umask(0);
    const std::uint8_t result = Check(true);
    ::umask(umask);
    EXPECT_EQ(result, kUpdateInstalled) << LastBoxText();
    EXPECT_EQ(ReadFile(program_), "new program");
    EXPECT_FALSE(fs::exists(folder_ / "planted"));

    // A work folder that another user owns is neither emptied nor worked in.
    WriteFile(program_, "old program");
    // The folder is filled first and handed over afterwards. The update runs as root and could
    // empty it all the same, so the refusal must come from looking at the owner.
    fs::create_directory(folder_ / "SelfUpdate");
    WriteFile(folder_ / "SelfUpdate" / "belvora-cli", "evil");
    ASSERT_EQ(::chown((folder_ / "SelfUpdate").c_str(), 65534, 65534), 0);
    host_.boxes.clear();
    EXPECT_EQ(Check(false), kUpdateFailed);
    EXPECT_EQ(LastBoxText(), "Ошибка установки обновления!\r\rРабочая папка обновления \"" +
                                 (folder_ / "SelfUpdate").string() +
                                 "\" принадлежит другому пользователю или доступна другим.");
    EXPECT_EQ(ReadFile(program_), "old program");
    EXPECT_EQ(ReadFile(folder_ / "SelfUpdate" / "belvora-cli"), "evil");
}

// Paths go to programs as whole arguments: a quote and a blank in the program folder's name
// neither cut the installer's path nor start another program.
TEST_F(SelfUpdateTest, QuotesInTheProgramFolderStartNothingElse) {
    // This is the program that would start if the path were pasted into a quoted command line: the
    // quote in the folder name x" y would end the path at "x". It leaves a log so that such a
    // start is noticed.
    WriteFile(folder_ / "x",
              "#!/bin/sh\necho split >> " + ShellQuoted(folder_ / "split.log") + "\n");
    fs::permissions(folder_ / "x", fs::perms::owner_exec, fs::perm_options::add);
    const fs::path odd = folder_ / "x\" y";
    // Check now works on the folder with the odd name, while "x" and its log stay one level above
    // it.
    program_ = odd / "belvora-cli";
    WriteFile(program_, "old program");
    WriteFile(odd / "obsolete.txt", "to go");
    Publish();
    EXPECT_EQ(Check(true), kUpdateInstalled) << LastBoxText();
    EXPECT_EQ(ReadFile(program_), "new program");
    EXPECT_FALSE(fs::exists(folder_ / "split.log"));
}

// A file of the package that has another name outside the work folder could carry any file
// of the machine into the program folder.
TEST_F(SelfUpdateTest, HardLinkedFilesAreRefused) {
    testing::TempDir outside;
    const fs::path secret = outside / "secret";
    WriteFile(secret, "secret");
    // The mode is set to read-only for the owner so that it can be compared afterwards. A hard
    // link shares its inode with the secret, so a permission change made through data.txt would
    // change the secret as well.
    fs::permissions(secret, fs::perms::owner_read, fs::perm_options::replace);
    // If the link cannot be made, for example because the two folders are on different file
    // systems, the installer exits with 1 and the test fails on the message instead of passing
    // without a link.
    WriteInstaller(set_ / "package.upd", "printf 'new program' > belvora-cli\nln " +
                                             ShellQuoted(secret) + " data.txt || exit 1\n");
    RepinPackage();
    Publish();
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(Check(false), kUpdateFailed);
    EXPECT_EQ(LastBoxText(), "Ошибка установки обновления!\r\rРаспакованный файл \"" +
                                 (folder_ / "SelfUpdate" / "data.txt").string() +
                                 "\" имеет несколько имён (жёсткая ссылка).");
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read);
    EXPECT_EQ(ReadFile(secret), "secret");
    ExpectNoLeftovers();
}

// What an earlier run left in the work folder never joins an update, however it is made.
TEST_F(SelfUpdateTest, StaleWorkFolderGoesWhole) {
    auto leaveStaleFolder = [&] {
        const fs::path work = folder_ / "SelfUpdate";
        WriteFile(work / "old" / "stale.txt", "stale");
        // Without write permission on "old" an ordinary user cannot delete stale.txt, so the
        // cleanup has to change the folder's mode first.
        fs::permissions(work / "old", fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        // A tree whose paths are longer than PATH_MAX.
        int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // Each level adds "/d", two characters, so 2200 levels make a path of about 4400, beyond
        // the 4096 of PATH_MAX. The tree can therefore only be built and removed step by step from
        // open folders, not by full path.
        for (int depth = 0; depth < 2200; ++depth) {
            ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
            // The next level is opened before its parent is closed, since it can be reached only
            // through the parent. One descriptor is carried down, so the depth does not use up the
            // process's limit.
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
        }
        const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(fd);
    };
    // With nothing unpacked, the old files must not count as unpacked.
    leaveStaleFolder();
    WriteSelfExtracting({});
    RepinPackage();
    Publish();
    EXPECT_EQ(Check(false), kUpdateFailed);
    // The message says that nothing was unpacked, which proves that the stale files were gone
    // before the installer's result was looked at.
    EXPECT_EQ(LastBoxText(), "Ошибка установки обновления!\r\rФайл \"" +
                                 (folder_ / "SelfUpdate" / "*.*").string() + "\" не найден!");
    ExpectNoLeftovers();

    leaveStaleFolder();
    WriteSelfExtracting({{"belvora-cli", "new program"}});
    RepinPackage();
    Publish();
    EXPECT_EQ(Check(true), kUpdateInstalled) << LastBoxText();
    EXPECT_EQ(ReadFile(program_), "new program");
    // Had the leftovers stayed in the work folder, they would have been copied beside the new
    // program here.
    EXPECT_FALSE(fs::exists(folder_ / "old"));
    EXPECT_FALSE(fs::exists(folder_ / "d"));
    ExpectNoLeftovers();
}

// One update of a folder at a time: a second one finds it locked and changes nothing.
TEST_F(SelfUpdateTest, SecondUpdateAtOnceIsTurnedAway) {
    Publish();
    // A flock belongs to the open file description, so this separate descriptor blocks the update
    // even though both are in the same process. It stands for a second running update.
    const int held = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(Check(false), kUpdateFailed);
    EXPECT_EQ(LastBoxText(), "Ошибка поиска обновлений!\r\rОбновление программы уже выполняется "
                             "(папка \"" +
                                 folder_.path().string() + "\" занята другим обновлением).");
    EXPECT_EQ(FolderSnapshot(folder_.path()), before);
    EXPECT_EQ(updates_->ServedCount("package.upd"), 0);
    ::close(held);
    // Closing the descriptor gives up the lock, and the same offer now installs. The refusal was
    // about the lock and nothing else.
    EXPECT_EQ(Check(true), kUpdateInstalled);
}

// The installation killed while it stages or while it renames: the next check rolls the
// first back and finishes the second, so the folder is never a mix of old and new.
TEST_F(SelfUpdateTest, InstallationKilledMidwayIsSettledByTheNextCheck) {
    // Killed at "staged" with index 1, the installation has not got past preparing its copies, so
    // only the old state can be restored. Killed at "renamed" with index 0, it has begun to
    // replace files, and the remaining ones are ready to follow. The last field says which content
    // the next check must leave.
    const struct {
        const char* step;
        std::size_t index;
        bool newAfterwards;
    } kills[] = {{"staged", 1, false}, {"renamed", 0, true}};
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.step);
        WriteFile(program_, "old program");
        WriteFile(folder_ / "data.txt", "old data");
        fs::remove_all(folder_ / "sub");
        const fs::path work = folder_ / "SelfUpdate";
        fs::create_directory(work);
        // The work folder is made by hand here and must be as private as one the update creates.
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        WriteFile(work / "belvora-cli", "new program");
        WriteFile(work / "data.txt", "new data");
        WriteFile(work / "sub" / "new.txt", "new file");

        const pid_t child = ::fork();
        // The installation runs in a child so that SIGKILL can stop it without any cleanup, as a
        // real kill would. The child must never return into the test: exceptions are swallowed and
        // _exit skips the fixture's destructors, which would otherwise remove the folders the
        // parent still uses.
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int programFd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY);
            const int workFd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
            try {
                InstallUnpackedFiles(workFd, work, programFd, folder_.path(),
                                     [&](std::string_view step, std::size_t index) {
                                         if (step == kill.step && index == kill.index)
                                             ::raise(SIGKILL);
                                     });
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child whose hook never matched would exit normally. Requiring the signal keeps the
        // test from passing after a complete installation.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Nothing newer is offered; the check settles the folder all the same.
        SetOffer("VerId", GetProgramVersion());
        Publish();
        host_.boxes.clear();
        // The result is "nothing" although files may have changed: settling an interrupted
        // installation is not counted as an update.
        EXPECT_EQ(Check(false), kUpdateNothing) << LastBoxText();
        const std::string expectedProgram = kill.newAfterwards ? "new program" : "old program";
        EXPECT_EQ(ReadFile(program_), expectedProgram);
        EXPECT_EQ(ReadFile(folder_ / "data.txt"), kill.newAfterwards ? "new data" : "old data");
        EXPECT_EQ(fs::exists(folder_ / "sub" / "new.txt"), kill.newAfterwards);
        // The whole tree is searched, since a staged copy may lie in a subfolder such as "sub".
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path()))
            EXPECT_EQ(entry.path().string().find("selfupdate-new"), std::string::npos)
                << entry.path();
        EXPECT_TRUE(fs::exists(work)) << "left for the installation to clear";
    }
}

// The check as a whole has its own cap, far below the request time-out, so that a slow
// update server cannot hold up the program's start.
TEST_F(SelfUpdateTest, TheWholeCheckHasItsOwnCap) {
    Publish();
    HttpSettings http = GetHttpSettings();
    // The request time-out is raised far above the test's length so that it cannot be what ends
    // the check.
    http.requestTimeoutSec = 300;
    settings_.Http(http);
    server_.SetDelayMs(20000);
    const auto started = std::chrono::steady_clock::now();
    UpdateTarget target{program_, key_.PublicKeyBase64()};
    target.checkTimeoutSec = 2;
    EXPECT_EQ(CheckForUpdates(ManifestUrl(), true, 1049, target), kUpdateFailed);
    // The server answers after 20 seconds and the cap is 2. Fifteen leaves room for a slow machine
    // but still proves that the check did not wait for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_TRUE(windows_.informers.empty());
    server_.SetDelayMs(0);
}

// A package is no page: the page cap does not apply to it, its own does.
TEST_F(SelfUpdateTest, PackagesHaveTheirOwnCap) {
    // Bytes that do not compress, so that the package is as large as its content.
    std::string content(300000, '\0');
    std::uint32_t state = 12345;
    for (char& c : content) {
        // A fixed starting state gives the same bytes on every run. The top byte is taken because
        // the low bits of such a generator repeat after short periods and would compress.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    WriteSelfExtracting({{"belvora-cli", content}});
    RepinPackage();
    Publish();
    // If the package were packed smaller than expected, the page limit of 4096 might not be
    // exceeded and the test would show nothing.
    ASSERT_GT(fs::file_size(set_ / "package.upd"), 200000u);
    HttpSettings http = GetHttpSettings();
    http.maxBodyBytes = 4096;
    settings_.Http(http);
    EXPECT_EQ(Check(true), kUpdateInstalled) << LastBoxText();
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes of binary content
    // twice.
    EXPECT_TRUE(ReadFile(program_) == content);

    WriteFile(program_, "old program");
    UpdateTarget small{program_, key_.PublicKeyBase64()};
    // The same package now meets its own limit of 4096, and the error has to name the setting that
    // governs it, MaxPackageSize.
    small.maxPackageBytes = 4096;
    host_.boxes.clear();
    EXPECT_EQ(CheckForUpdates(ManifestUrl(), true, 1049, small), kUpdateFailed);
    EXPECT_TRUE(LastBoxText().starts_with("Ошибка установки обновления!")) << LastBoxText();
    EXPECT_NE(LastBoxText().find("больше 4096 байт (параметр MaxPackageSize)"), std::string::npos)
        << LastBoxText();
    EXPECT_EQ(ReadFile(program_), "old program");

    // A description is read up to a megabyte, and fetched no further.
    // The error names that limit, not a setting that has no part in it.
    const fs::path big = folder_ / "big.txt";
    // The file has 1048577 bytes, one more than the limit, and is fetched both by address and by
    // path because the limit applies to either source.
    WriteFile(set_ / "big.txt", std::string((1 << 20) + 1, 'd'));
    for (const std::string& source : {Url("big.txt"), (set_ / "big.txt").string()}) {
        SCOPED_TRACE(source);
        try {
            FetchUpdateFile(source, big.string(), kMaxManifestBytes);
            ADD_FAILURE() << "fetched whole";
        } catch (const Error& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("1048576 байт"), std::string::npos) << text;
            EXPECT_NE(text.find("предел размера файла описания обновлений, 1 МиБ"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("MaxPageSize"), std::string::npos) << text;
        }
        // A fetch that breaks off must not leave the part it has read under the target name.
        EXPECT_FALSE(fs::exists(big));
    }
    // So does the check's error for a manifest over it.
    WriteFile(set_ / "MirellLoaders_AU.cfg", std::string((1 << 20) + 1, ';'));
    host_.boxes.clear();
    EXPECT_EQ(Check(false), kUpdateFailed);
    EXPECT_TRUE(LastBoxText().starts_with("Ошибка поиска обновлений!")) << LastBoxText();
    EXPECT_NE(LastBoxText().find("больше 1048576 байт (предел размера файла описания "
                                 "обновлений, 1 МиБ)"),
              std::string::npos)
        << LastBoxText();
}

// The free space a file system reports, as a test sets it: the program folder and the work
// folder each have their own.
class FreeSpaceScope {
public:
    FreeSpaceScope(const fs::path& programFolder, std::int64_t programFree, std::int64_t workFree) {
        struct stat program {};
        EXPECT_EQ(::stat(programFolder.c_str(), &program), 0);
        // The query receives only a descriptor, so the program folder is recognised by device and
        // inode; any other descriptor is answered with the work folder's amount. Values are
        // captured by copy because the query outlives the constructor.
        SetFreeSpaceQuery([=](int fd) {
            struct stat info {};
            ::fstat(fd, &info);
            return info.st_ino == program.st_ino && info.st_dev == program.st_dev ? programFree
                                                                                  : workFree;
        });
    }
    // The query is global, so it is cleared here; otherwise later tests would go on seeing the
    // invented amounts.
    ~FreeSpaceScope() { SetFreeSpaceQuery({}); }
};

// Too little room for the package (its announced size, or the largest allowed when no size is
// announced) or for the copy: a clear error naming the folder and both amounts, and the
// program folder as it was.
TEST_F(SelfUpdateTest, TooLittleFreeSpaceStopsTheInstallation) {
    Publish();
    const auto packageSize = static_cast<std::int64_t>(fs::file_size(set_ / "package.upd"));
    // The cap lies above the package's size, so the package is never refused for being too large
    // and the free space is what decides.
    const std::int64_t cap = packageSize + 5000;
    const std::string work = (folder_ / "SelfUpdate").string();
    const fs::path pipe = set_ / "endless.upd";
    // A named pipe has no size to announce, so the update has to reckon with the largest package
    // allowed.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The amounts sit at the edge: one byte less than needed in the first two cases. For the copy
    // the need is the sum of the unpacked files, 11 + 8 = 19 bytes, against 5 free. The download
    // count tells the stage: three attempts when the announced package does not fit, none from the
    // server for the pipe, and one when only the copy fails.
    const struct {
        const char* name;
        std::string downloadUrl;
        std::int64_t programFree;
        std::int64_t workFree;
        std::string expected;
        int downloads;
    } cases[] = {
        {"package announced", Url("package.upd"), 1 << 30, packageSize - 1,
         "Недостаточно места на диске в \"" + work + "\": нужно " + std::to_string(packageSize) +
             " байт, свободно " + std::to_string(packageSize - 1) + " байт.",
         3},
        {"no size announced", pipe.string(), 1 << 30, cap - 1,
         "Недостаточно места на диске в \"" + work + "\": нужно " + std::to_string(cap) +
             " байт, свободно " + std::to_string(cap - 1) + " байт.",
         0},
        {"copy", Url("package.upd"), 5, 1 << 30,
         "Недостаточно места на диске в \"" + folder_.path().string() + "\": нужно " +
             std::to_string(std::string("new program").size() + std::string("new file").size()) +
             " байт, свободно 5 байт.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetOffer("DownloadUrl", c.downloadUrl);
        Publish();
        const FreeSpaceScope space(folder_.path(), c.programFree, c.workFree);
        const auto before = FolderSnapshot(folder_.path());
        // The server's count adds up over the cases, so each case is judged by the difference.
        const int servedBefore = updates_->ServedCount("package.upd");
        UpdateTarget target{program_, key_.PublicKeyBase64()};
        target.maxPackageBytes = cap;
        host_.boxes.clear();
        EXPECT_EQ(CheckForUpdates(ManifestUrl(), true, 1049, target), kUpdateFailed);
        EXPECT_EQ(LastBoxText(), "Ошибка установки обновления!\r\r" + c.expected);
        EXPECT_EQ(FolderSnapshot(folder_.path()), before);
        EXPECT_EQ(updates_->ServedCount("package.upd") - servedBefore, c.downloads);
        ExpectNoLeftovers();
    }
}

// An installation cut off once its files were staged or in place is finished by the next
// check, and its ExecAfter and DeleteAfter items are done then, once.
TEST_F(SelfUpdateTest, AfterItemsOfACutOffInstallationRunOnceWhenItIsFinished) {
    const struct {
        const char* step;
        bool killAtRename;
    } cuts[] = {{"while renaming", true}, {"after the files were in place", false}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.step);
        WriteFile(program_, "old program");
        WriteFile(folder_ / "obsolete.txt", "to go");
        // The log and the work folder of the previous cut are removed, because a log left over
        // would look as if the helper had already run.
        fs::remove(folder_ / "after.log");
        fs::remove_all(folder_ / "SelfUpdate");
        const fs::path work = folder_ / "SelfUpdate";
        fs::create_directory(work);
        fs::permissions(work, fs::perms::owner_all, fs::perm_options::replace);
        WriteFile(work / "belvora-cli", "new program");
        WriteFile(work / "after.sh",
                  "#!/bin/sh\necho ran >> '" + (folder_ / "after.log").string() + "'\n");
        fs::permissions(work / "after.sh", fs::perms::owner_all, fs::perm_options::replace);
        // The steps are handed to InstallUnpackedFiles along with the files, so that a later check
        // can still carry them out after this process is gone. The caller here never performs them
        // itself.
        const std::vector<AfterInstallStep> after = {{AfterInstallStep::kRun, "after.sh"},
                                                     {AfterInstallStep::kDelete, "obsolete.txt"}};

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int programFd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY);
            const int workFd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
            try {
                InstallUnpackedFiles(
                    workFd, work, programFd, folder_.path(),
                    [&](std::string_view step, std::size_t index) {
                        if (cut.killAtRename && step == "renamed" && index == 0)
                            ::raise(SIGKILL);
                    },
                    after);
            } catch (...) {
            }
            // Cut off before the after items.
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Putting the files in place does not run the items, so the "ran" seen later can come only
        // from the next check.
        EXPECT_FALSE(fs::exists(folder_ / "after.log"));

        SetOffer("VerId", GetProgramVersion());
        Publish();
        // The first check finishes the installation and does the items; the second must find
        // nothing left to do. The log is appended to, so a repeated run would show as a second
        // "ran".
        for (int check = 1; check <= 2; ++check) {
            SCOPED_TRACE(check);
            host_.boxes.clear();
            EXPECT_EQ(Check(false), kUpdateNothing) << LastBoxText();
            EXPECT_EQ(ReadFile(program_), "new program");
            EXPECT_EQ(ReadFile(folder_ / "after.log"), "ran\n");
            EXPECT_FALSE(fs::exists(folder_ / "obsolete.txt"));
        }
    }
}

// A signature as base64 tools write it, wrapped in lines, is the same signature.
TEST_F(SelfUpdateTest, WrappedSignatureIsAccepted) {
    const std::string text = Publish();
    const std::string signature = key_.Sign(text);
    // 76 and 64 are the line lengths of MIME and PEM. With 7 the breaks fall inside base64's
    // groups of four and are written as CR LF, so line ends have to be dropped before decoding.
    for (const std::size_t width : {std::size_t{76}, std::size_t{64}, std::size_t{7}}) {
        SCOPED_TRACE(width);
        std::string wrapped;
        for (std::size_t i = 0; i < signature.size(); i += width)
            wrapped += signature.substr(i, width) + (width == 7 ? "\r\n" : "\n");
        WriteFile(set_ / "MirellLoaders_AU.cfg.sig", wrapped);
        windows_.accept = false;
        host_.boxes.clear();
        EXPECT_EQ(Check(false), kUpdateNothing) << LastBoxText();
        // The dialog appears only for a manifest whose signature was accepted, so one entry is the
        // proof; declining it leaves the folder ready for the next width.
        EXPECT_EQ(windows_.informers.size(), 1u);
        windows_.informers.clear();
    }
}

// A cut-off check leaves temporary files; the next one removes them, and nothing else.
TEST_F(SelfUpdateTest, NextCheckRemovesTheLeftoversOfACutOffOne) {
    // A leftover is known by its whole shape: a leading dot, the name of a file the check fetches,
    // and a suffix of six letters or digits. Each kept name misses one part: dashes in the suffix,
    // an unrelated name, or no leading dot.
    const char* leftovers[] = {".SelfUpdates.inf.AbC123", ".SelfUpdates.inf.sig.x9Yz0Q",
                               ".UpdDescr_1.0.0.6.txt.Q1w2E3"};
    const char* kept[] = {".SelfUpdates.inf.a-b-c1", ".other.AbC123", "SelfUpdates.inf.AbC123"};
    for (const char* name : leftovers)
        WriteFile(folder_ / name, "left");
    for (const char* name : kept)
        WriteFile(folder_ / name, "kept");
    SetOffer("VerId", GetProgramVersion());
    Publish();
    EXPECT_EQ(Check(true), kUpdateNothing);
    for (const char* name : leftovers)
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    for (const char* name : kept)
        EXPECT_EQ(ReadFile(folder_ / name), "kept") << name;
}

// The installer and the helper programs end with the update that started them.
TEST(RunProgram, TiedProgramEndsWithItsCaller) {
    testing::TempDir dir;
    const fs::path script = dir / "installer";
    // The number is written to another name and then moved, so the test cannot read a half-written
    // file. "exec" replaces the shell with sleep, which keeps the process number that was written.
    WriteFile(script, "#!/bin/sh\necho $$ > pid.tmp\nmv pid.tmp pid\nexec sleep 60\n");
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
    // A separate caller is needed because it is going to be killed. It waits for the installer in
    // RunProgram, as an update does, and has no chance to end it itself.
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        try {
            ProgramRun run;
            run.arguments = {script.string()};
            run.folder = dir.path().string();
            run.wait = true;
            run.tiedToCaller = true;
            RunProgram(run);
        } catch (...) {
        }
        ::_exit(0);
    }
    // Waits up to 10 seconds, 200 rounds of 50 ms, for the installer to have started.
    for (int i = 0; i < 200 && !fs::exists(dir / "pid"); ++i)
        ::usleep(50000);
    const pid_t installer = std::stoi(ReadFile(dir / "pid"));
    EXPECT_EQ(::getpgid(installer), installer) << "leads a process group of its own";
    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    auto running = [&] {
        const std::string stat = ReadFile("/proc/" + std::to_string(installer) + "/stat");
        // The program's name stands in parentheses and may contain some itself, so the last one is
        // looked for; the state letter follows it after a blank. "Z" is a process that has ended
        // but has not been collected, and a missing file reads as empty, so both count as ended.
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    for (int i = 0; i < 100 && running(); ++i)
        ::usleep(50000);
    EXPECT_FALSE(running());
    // Keeps a failed test from leaving the sleep running for the rest of its minute.
    if (running())
        ::kill(installer, SIGKILL);
}

TEST(StartProgramAnew, StartsTheFileInItsFolderWithoutWaiting) {
    testing::TempDir dir;
    for (const char* name : {"program folder", "x\" y"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        const fs::path program = folder / "belvora loader";
        // The relative name puts started.txt into whatever folder the program runs in, and its
        // content names that folder. The second of sleep gives the test time to see that
        // StartProgramAnew came back first.
        WriteFile(program, "#!/bin/sh\nsleep 1\npwd > started.txt\n");
        fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
        StartProgramAnew(program);
        // Not waited for: the program has not finished yet.
        EXPECT_FALSE(fs::exists(folder / "started.txt"));
        // The shell creates the file before pwd has written to it, so the loop waits for content
        // and not for existence, for up to 5 seconds.
        for (int i = 0; i < 100 && ReadFile(folder / "started.txt").empty(); ++i)
            ::usleep(50000);
        EXPECT_EQ(ReadFile(folder / "started.txt"), folder.string() + "\n");
        // A program that cannot be started is reported to the caller, although a started one is
        // not waited for.
        EXPECT_THROW(StartProgramAnew(folder / "missing"), Error);
    }
}

} // namespace
} // namespace belvora
