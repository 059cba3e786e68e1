// Whole updates of a program folder against the replica serving a signed update set over
// HTTPS: the offer, the installation, and every refusal with the folder left as it was.
#include "archive_replica.h"
#include "scraping/http_fetch.h"
#include "scripted_ui_host.h"
#include "selfupdate/self_update.h"
#include "selfupdate/update_windows.h"
#include "selfupdate/version_record.h"
#include "settings_override.h"
#include "support/errors.h"
#include "support/ui_port.h"
#include "temp_dir.h"
#include "update_set.h"
#include "update_set_builder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using replica::ArchiveReplica;
using replica::ReplicaOptions;
using testing::FolderSnapshot;
using testing::ManifestSection;

constexpr std::uint32_t kErrorStyle = mb::kOk | mb::kIconStop;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Answers the new-version dialog and records what the windows were shown.
class AnsweringWindows : public UpdateWindowsHost {
public:
    AnsweringWindows() { SetUpdateWindowsHost(this); }
    ~AnsweringWindows() override { SetUpdateWindowsHost(nullptr); }
    bool ShowInformer(const std::string& current, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override {
        informers.push_back({current, offered.Description, description});
        return accept;
    }
    void CreateProgress(const std::string& text, int steps, bool) override {
        progress.push_back(text + " / " + std::to_string(steps));
    }
    void SetProgressPosition(int position) override { lastPosition = position; }
    void DestroyProgress() override {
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
        WriteSelfExtracting({{"belvora-cli", "new program"}, {"sub/new.txt", "new file"}});
        offer_ = {{"VerId", Newer()},
                  {"Description", "Версия с новыми играми"},
                  {"DownloadUrl", Url("package.upd")},
                  {"OriginalFileName", "setup.run"},
                  {"ChecksumCRC32", testing::Crc32Of(set_ / "package.upd")},
                  {"SHA256", testing::Sha256Of(set_ / "package.upd")},
                  {"DeleteBefore", "obsolete.txt"}};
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
        fs::remove(set_ / "MirellLoaders_AU.cfg.sig");
        if (sign)
            WriteFile(set_ / "MirellLoaders_AU.cfg.sig", (signer ? *signer : key_).Sign(text));
        return text;
    }

    std::uint8_t Check(bool silent = false, int languageId = 1049) {
        return CheckForUpdates(ManifestUrl(), silent, languageId,
                               UpdateTarget{program_, key_.PublicKeyBase64()});
    }

    // Files the routine leaves behind that it should not.
    void ExpectNoLeftovers() {
        for (const char* name : {"SelfUpdates.inf", "SelfUpdates.inf.sig", "SelfUpdate"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name))) << name;
        for (const auto& entry : fs::directory_iterator(folder_.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("UpdDescr_")) << entry.path();
    }

    std::string LastBoxText() const {
        return host_.boxes.empty() ? std::string() : host_.boxes.back().text;
    }

public:
    ArchiveReplica server_;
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
    windows_.accept = false;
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
        {"99.0.0." + std::to_string(VersionBuild(current)), Url("package.upd")},
        {Newer(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verId + " " + c.url);
        SetOffer("VerId", c.verId);
        SetOffer("DownloadUrl", c.url);
        Publish();
        host_.boxes.clear();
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
    EXPECT_EQ(updates_->ServedCount("package.upd"), 0);
}

// Each refusal: its message, result 2, and the program folder byte for byte as before.
TEST_F(SelfUpdateTest, RefusalsLeaveTheProgramFolderUnchanged) {
    testing::UpdateKeyPair stranger;
    const std::string check = "Ошибка поиска обновлений!\r\r";
    const std::string install = "Ошибка установки обновления!\r\r";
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
             changed.replace(changed.find("obsolete.txt"), 12, "data.txt;aaa");
             WriteFile(t.set_ / "MirellLoaders_AU.cfg", changed);
         },
         badSignature},
        {"signed by another key", [&](SelfUpdateTest& t) { t.Publish(true, &stranger); },
         badSignature},
        {"missing signature", [](SelfUpdateTest& t) { t.Publish(false); }, badSignature},
        {"tampered package",
         [](SelfUpdateTest& t) {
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
             t.WriteSelfExtracting({{"belvora-cli", "new program"}, {"data.txt", "->/etc/passwd"}});
             t.RepinPackage();
             t.Publish();
         },
         [&](SelfUpdateTest& t) {
             return install + "Распакованный файл \"" +
                    (t.folder_ / "SelfUpdate" / "data.txt").string() +
                    "\" не является обычным файлом или папкой (символическая ссылка?).";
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
    updates_->DamageNext("package.upd", 2);
    EXPECT_EQ(Check(true), kUpdateInstalled);
    EXPECT_EQ(updates_->ServedCount("package.upd"), 3);
    EXPECT_EQ(ReadFile(program_), "new program");

    WriteFile(program_, "old program");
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
    const std::string url = ManifestUrl();
    server_.Stop();
    const auto before = FolderSnapshot(folder_.path());
    EXPECT_EQ(CheckForUpdates(url, true, 1049, UpdateTarget{program_, key_.PublicKeyBase64()}),
              kUpdateFailed);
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
        return "#!/bin/sh\necho " + name + " >> '" + (folder_ / "order.log").string() + "'\n";
    };
    WriteSelfExtracting({{"belvora-cli", "new program"},
                         {"a", helper("a")},
                         {"b", helper("b")},
                         {"c", helper("c")},
                         {"d", helper("d")}});
    RepinPackage();
    global_ = {{"ExecBefore", "a"}, {"ExecAfter", "c"}, {"DeleteAfter", "a;b;c;d"}};
    SetOffer("ExecBefore", "b; missing");
    SetOffer("ExecAfter", "d");
    Publish();
    EXPECT_EQ(Check(true), kUpdateInstalled);
    EXPECT_EQ(ReadFile(folder_ / "order.log"), "a\nb\nc\nd\n");
    EXPECT_FALSE(fs::exists(folder_ / "a"));
}

TEST_F(SelfUpdateTest, CleanupRemovesBackupsOnly) {
    WriteFile(folder_ / "belvora-cli.~", "backup");
    WriteFile(folder_ / "x.~exe", "backup");
    fs::create_directories(folder_ / "keep.~dir");
    CleanupBackupFiles(program_);
    EXPECT_FALSE(fs::exists(folder_ / "belvora-cli.~"));
    EXPECT_FALSE(fs::exists(folder_ / "x.~exe"));
    EXPECT_TRUE(fs::exists(folder_ / "keep.~dir"));
    EXPECT_TRUE(fs::exists(folder_ / "data.txt"));
}

TEST_F(SelfUpdateTest, FailingInstallerStopsBeforeTheCopy) {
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

TEST_F(SelfUpdateTest, FailedCopyReportsTheOperation) {
    // A file stands where the package has a folder.
    WriteFile(folder_ / "sub", "a file");
    Publish();
    EXPECT_EQ(Check(true), kUpdateFailed);
    const std::string text = LastBoxText();
    EXPECT_TRUE(text.starts_with("Ошибка установки обновления!\r\r")) << text;
    EXPECT_NE(text.find(" - "), std::string::npos) << text;
    EXPECT_EQ(ReadFile(folder_ / "sub"), "a file");
    ExpectNoLeftovers();
}

TEST_F(SelfUpdateTest, ManifestFromAFolder) {
    Publish();
    // The package is taken from the folder too.
    SetOffer("DownloadUrl", (set_ / "package.upd").string());
    Publish();
    EXPECT_EQ(CheckForUpdates((set_ / "MirellLoaders_AU.cfg").string(), true, 1049,
                              UpdateTarget{program_, key_.PublicKeyBase64()}),
              kUpdateInstalled);
    EXPECT_EQ(windows_.informers.at(0).description,
              (std::vector<std::string>{"Что нового:", "новые игры"}));
    EXPECT_EQ(ReadFile(program_), "new program");
    ExpectNoLeftovers();
}

TEST(StartProgramAnew, StartsTheFileInItsFolderWithoutWaiting) {
    testing::TempDir dir;
    const fs::path folder = dir / "program folder";
    const fs::path program = folder / "belvora loader";
    WriteFile(program, "#!/bin/sh\nsleep 1\npwd > started.txt\n");
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    StartProgramAnew(program);
    // Not waited for: the program has not finished yet.
    EXPECT_FALSE(fs::exists(folder / "started.txt"));
    for (int i = 0; i < 100 && ReadFile(folder / "started.txt").empty(); ++i)
        ::usleep(50000);
    EXPECT_EQ(ReadFile(folder / "started.txt"), folder.string() + "\n");
    EXPECT_THROW(StartProgramAnew(folder / "missing"), Error);
}

} // namespace
} // namespace belvora
