// Searches and batch operations on real trees: masks, recursion, links, copies with retries,
// moves that remove emptied folders, deletes that stay inside the folder given.
#include "fileops/batch_operations.h"
#include "fileops_testing.h"
#include "settings_override.h"
#include "support/system_helpers.h"
#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using testing::MessageRecorder;
using testing::ReadFile;
using testing::TempDir;
using testing::TransactionNames;
using testing::WriteFile;

class BatchOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { settings_.NumberFormat({"\u00a0", ","}); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The names found, relative to the temporary folder.
    std::vector<std::string> Relative(const TQFileList& list) const {
        std::vector<std::string> names;
        const std::string base = dir_.path().string() + "/";
        for (int i = 0; i < list.Count(); ++i) {
            const std::string& name = list.Item(i).Name;
            names.push_back(name.starts_with(base) ? name.substr(base.size()) : name);
        }
        return names;
    }

    TQTransaction Find(const std::string& folder, const std::string& masks, bool recursive,
                       bool dirsFirst, TQFileList& list, std::uint8_t policy = 0) {
        TQTransaction transaction;
        FindFilesOp(folder, masks, file_attr::kAnyFile, recursive, dirsFirst, list, policy, {}, {},
                    transaction);
        return transaction;
    }

    TQOperation CopyFiles(const std::string& source, const std::string& target,
                          const std::string& masks, TQfoOptions options, bool move = false,
                          std::uint8_t logFlags = 0) {
        TQOperation operation;
        CopyFilesOp(source, target, masks, move, options, 0, logFlags, nullptr, 64, 100, 1, 0, {},
                    {}, {}, {}, {}, operation);
        return operation;
    }

    TQOperation DeleteFiles(const std::string& path, TQfoOptions options) {
        TQOperation operation;
        DeleteFilesOp(path, options, 0, 0, 1, 0, {}, {}, {}, operation);
        return operation;
    }

    TempDir dir_;
    testing::SettingsOverride settings_;
};

TEST_F(BatchOperationsTest, MissingFolderFollowsTheNotFoundPolicy) {
    const TQMsgType kinds[] = {TQMsgType::INFO, TQMsgType::WARNING, TQMsgType::ERROR};
    for (std::uint8_t policy = 0; policy < 3; ++policy) {
        TQFileList list;
        TQTransaction t = Find(Path("Missing"), "*.*", false, true, list, policy);
        EXPECT_EQ(t.Kind, kinds[policy]);
        EXPECT_EQ(t.Text, "Каталог \"" + Path("Missing") + "\" не найден!");
        EXPECT_EQ(t.Name, "Поиск файлов \"*.*\" в каталоге \"" + Path("Missing") + "\"");

        ListDirectoriesOp(Path("Missing"), file_attr::kAnyFile, list, true, true, policy, {}, {},
                          t);
        EXPECT_EQ(t.Kind, kinds[policy]);
        EXPECT_EQ(t.Text, "Каталог \"" + Path("Missing") + "\" не найден!");
    }
    fs::create_directories(dir_ / "empty");
    TQFileList list;
    EXPECT_EQ(Find(Path("empty"), "*", false, true, list, 2).Kind, TQMsgType::ERROR);
}

TEST_F(BatchOperationsTest, MasksAreSplitTrimmedAndListedOnce) {
    WriteFile(dir_ / "d/a.txt", "x");
    WriteFile(dir_ / "d/b.log", "x");
    WriteFile(dir_ / "d/c.dat", "x");
    WriteFile(dir_ / "d/B.TXT", "x");
    TQFileList list;
    MessageRecorder messages;
    TQTransaction t;
    FindFilesOp(Path("d"), "*.txt; *.log ;a.*", file_attr::kAnyFile, false, true, list, 0,
                messages.Handler(), {}, t);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d/a.txt", "d/b.log"}));
    EXPECT_EQ(t.Kind, TQMsgType::INFO);
    EXPECT_EQ(t.Text, "Найдено 2 файл(ов) и (или) каталог(ов).");
    EXPECT_EQ(messages.CountStartingWith("3 HEADER Поиск файлов \"*.log\" в каталоге"), 1);
}

TEST_F(BatchOperationsTest, RecursionListsFoldersBeforeOrAfterTheirContents) {
    WriteFile(dir_ / "d/a.txt", "x");
    WriteFile(dir_ / "d/sub/b.txt", "x");
    WriteFile(dir_ / "d/sub/deeper/c.txt", "x");
    WriteFile(dir_ / "d/other/x.bin", "x");
    TQFileList list;
    Find(Path("d"), "*.txt", false, true, list);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d/a.txt"}));
    Find(Path("d"), "*", false, true, list);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d/a.txt"}))
        << "no folder without recursion";

    Find(Path("d"), "*", true, true, list);
    EXPECT_EQ(Relative(list),
              (std::vector<std::string>{"d/a.txt", "d/other/", "d/other/x.bin", "d/sub/",
                                        "d/sub/b.txt", "d/sub/deeper/", "d/sub/deeper/c.txt"}));
    Find(Path("d"), "s*", true, false, list);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d/sub/b.txt", "d/sub/deeper/c.txt",
                                                        "d/sub/deeper/", "d/sub/"}))
        << "a matching folder is taken whole, the others are not entered";

    TQTransaction t;
    ListDirectoriesOp(Path("d"), file_attr::kAnyFile, list, true, true, 0, {}, {}, t);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d", "d/other", "d/sub", "d/sub/deeper"}));
    EXPECT_EQ(t.Text, "Найдено 4 каталог(ов).");
    EXPECT_EQ(t.Name, "Просмотр каталога " + Path("d"));
    ListDirectoriesOp(Path("d"), file_attr::kAnyFile, list, true, false, 0, {}, {}, t);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d/other", "d/sub/deeper", "d/sub", "d"}));
    ListDirectoriesOp(Path("d"), file_attr::kAnyFile, list, false, false, 0, {}, {}, t);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"d"}));
}

TEST_F(BatchOperationsTest, ExpandDirsTakesWildcardsInAnyComponent) {
    fs::create_directories(dir_ / "users/ann/data");
    fs::create_directories(dir_ / "users/bob/data");
    fs::create_directories(dir_ / "users/cid/other");
    WriteFile(dir_ / "users/file/data", "x");
    fs::create_directory_symlink(dir_ / "users/ann", dir_ / "users/link");
    TQTransaction t;
    TransactionInit("x", t);
    TDirList dirs;
    ExpandDirs(Path("users/*/data"), file_attr::kAnyFile, t, {}, dirs);
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (TDirList{Path("users/ann/data"), Path("users/bob/data")}))
        << "links found by a wildcard are not followed";
    ExpandDirs(Path("users/link/data"), file_attr::kAnyFile, t, {}, dirs);
    EXPECT_EQ(dirs, (TDirList{Path("users/link/data")})) << "a link the caller names is";
    ExpandDirs(Path("users/none/*"), file_attr::kAnyFile, t, {}, dirs);
    EXPECT_TRUE(dirs.empty());
    ExpandDirs("/", file_attr::kAnyFile, t, {}, dirs);
    EXPECT_EQ(dirs, TDirList{"/"});
}

TEST_F(BatchOperationsTest, SymbolicLinkLoopIsListedOnceAndNeverEntered) {
    WriteFile(dir_ / "tree/a/file.txt", "x");
    fs::create_directory_symlink(dir_ / "tree", dir_ / "tree/a/up");
    fs::create_directory_symlink(dir_ / "tree/a/self", dir_ / "tree/a/self"); // loops on itself
    TQFileList list;
    const TQTransaction t = Find(Path("tree"), "*", true, true, list);
    EXPECT_EQ(t.Kind, TQMsgType::INFO);
    EXPECT_EQ(Relative(list),
              (std::vector<std::string>{"tree/a/", "tree/a/file.txt", "tree/a/self", "tree/a/up"}));
    EXPECT_EQ(list.Item(3).IsFile, 1);
    TQTransaction listing;
    ListDirectoriesOp(Path("tree"), file_attr::kAnyFile, list, true, true, 0, {}, {}, listing);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"tree", "tree/a"}));
}

TEST_F(BatchOperationsTest, TargetFolderForKeepsThePathBelowTheRoot) {
    struct Case {
        const char* root;
        const char* item;
        bool flat, multiple;
        const char* target;
    };
    const Case cases[] = {
        {"/s", "/s/a.txt", false, true, "/t/"},
        {"/s/", "/s/sub/deep/a.txt", false, true, "/t/sub/deep/"},
        {"/s", "/s/sub/", false, true, "/t/sub/"},
        {"/s", "/s/sub/a.txt", true, true, "/t/"},
        {"/s", "/s/sub/a.txt", true, false, "/t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TargetFolderFor(c.root, "/t", c.item, c.flat, c.multiple), c.target) << c.item;
}

TEST_F(BatchOperationsTest, CopyRecreatesTheTreeAndSummarisesIt) {
    WriteFile(dir_ / "src/a.txt", std::string(1536, 'a'));
    WriteFile(dir_ / "src/sub/b.txt", std::string(1536, 'b'));
    WriteFile(dir_ / "src/sub/deep/c.txt", std::string(1536, 'c'));
    WriteFile(dir_ / "src/skip.log", "x");
    std::vector<std::pair<int, int>> counts;
    TQOperation operation;
    CopyFilesOp(
        Path("src"), Path("dst"), "*.txt;sub", false, foRecursive | foForceDirs, 0, 0, nullptr, 64,
        100, 1, 0, {}, {},
        [&](std::uint8_t, int done, int total) { counts.emplace_back(done, total); }, {}, {},
        operation);
    EXPECT_EQ(operation.Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "dst/a.txt"), std::string(1536, 'a'));
    EXPECT_EQ(ReadFile(dir_ / "dst/sub/b.txt"), std::string(1536, 'b'));
    EXPECT_EQ(ReadFile(dir_ / "dst/sub/deep/c.txt"), std::string(1536, 'c'));
    EXPECT_FALSE(fs::exists(dir_ / "dst/skip.log"));
    EXPECT_EQ(operation.Name,
              "Копирование \"*.txt;sub\" из \"" + Path("src") + "\" в \"" + Path("dst") + "\"");
    EXPECT_EQ(operation.Total, 5);
    EXPECT_EQ(operation.Done, 5);
    EXPECT_EQ(operation.Text, "Всего - 5, обработано - 5 ( 4,50 Kb ), пропущено - 0, "
                              "предупреждений - 0, ошибок - 0.");
    EXPECT_EQ(counts.front(), std::make_pair(0, 5));
    EXPECT_EQ(counts.back(), std::make_pair(5, 5));
    EXPECT_EQ(operation.Transactions.front().Kind, TQMsgType::INFO); // the search

    const TQOperation again = CopyFiles(Path("src"), Path("dst"), "*.txt", foRecursive);
    EXPECT_EQ(again.Skipped, 1) << "an existing target is kept without foOverwrite";
}

TEST_F(BatchOperationsTest, ASingleFileGoesUnderTheNameTheTargetGives) {
    WriteFile(dir_ / "src/a.txt", "one");
    TQOperation operation = CopyFiles(Path("src"), Path("out/renamed.dat"), "a.txt", foForceDirs);
    EXPECT_EQ(operation.Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "out/renamed.dat"), "one");

    WriteFile(dir_ / "src/b.txt", "two");
    operation = CopyFiles(Path("src"), Path("many/names.dat"), "*.txt", foForceDirs);
    EXPECT_EQ(ReadFile(dir_ / "many/names.dat/b.txt"), "two") << "two files: a folder";
}

TEST_F(BatchOperationsTest, MoveRemovesTheSourceFoldersItEmptied) {
    WriteFile(dir_ / "src/a/1.txt", "1");
    WriteFile(dir_ / "src/a/2.txt", "2");
    WriteFile(dir_ / "src/a/inner/3.txt", "3");
    WriteFile(dir_ / "src/b/4.txt", "4");
    WriteFile(dir_ / "src/top.txt", "t");
    MessageRecorder messages;
    TQOperation operation;
    CopyFilesOp(Path("src"), Path("dst"), "*", true, foRecursive | foForceDirs, 0, 0, nullptr, 64,
                100, 1, 0, {}, messages.Handler(), {}, {}, {}, operation);
    EXPECT_EQ(operation.Kind, TQMsgType::OK) << TransactionText(operation);
    for (const char* name : {"a/1.txt", "a/2.txt", "a/inner/3.txt", "b/4.txt", "top.txt"})
        EXPECT_TRUE(fs::exists(dir_ / "dst" / name)) << name;
    EXPECT_TRUE(fs::exists(dir_ / "src"));
    EXPECT_TRUE(fs::is_empty(dir_ / "src")) << "every emptied folder went";
    EXPECT_EQ(operation.Name,
              "Перемещение \"*\" из \"" + Path("src") + "\" в \"" + Path("dst") + "\"");
    int removals = 0;
    for (const auto& t : operation.Transactions)
        removals += t.Name.starts_with("Удаление каталога") && t.Kind == TQMsgType::OK ? 1 : 0;
    EXPECT_EQ(removals, 3);
    // A folder goes as soon as the next item lies elsewhere: "a/inner" before "b" is moved.
    const auto names = TransactionNames(operation);
    const auto inner =
        std::find(names.begin(), names.end(), "Удаление каталога \"" + Path("src/a/inner") + "\"");
    const auto b = std::find_if(names.begin(), names.end(), [](const std::string& name) {
        return name.find("4.txt") != std::string::npos;
    });
    EXPECT_LT(inner, b);
}

TEST_F(BatchOperationsTest, RetriedItemCarriesAttemptSuffixesAndPauses) {
    settings_.TickSource([now = std::uint32_t{0}]() mutable { return now += 1000; });
    WriteFile(dir_ / "src/f.txt", "late");
    // Unreadable for the first two attempts: gone after the search, back after two pauses.
    MessageRecorder messages;
    int pauses = 0;
    const TQMsgEvent onMessage = [&](std::uint8_t level, double time, TQMsgType kind,
                                     const std::string& text) {
        messages.Handler()(level, time, kind, text);
        if (text.starts_with("Во время выполнения") && ++pauses == 2)
            fs::rename(dir_ / "away.txt", dir_ / "src/f.txt");
    };
    const TQCountEvent onCount = [&](std::uint8_t, int done, int) {
        if (done == 0)
            fs::rename(dir_ / "src/f.txt", dir_ / "away.txt");
    };
    TQOperation operation;
    CopyFilesOp(Path("src"), Path("dst"), "*.txt", false, foRetry | foForceDirs, 0, 0, nullptr, 64,
                100, 3, 1, {}, onMessage, onCount, {}, {}, operation);
    EXPECT_EQ(operation.Kind, TQMsgType::OK);
    EXPECT_EQ(ReadFile(dir_ / "dst/f.txt"), "late");
    ASSERT_EQ(operation.Transactions.size(), 4u);
    const auto& tries = operation.Transactions;
    EXPECT_EQ(tries[1].Kind, TQMsgType::ERROR);
    EXPECT_EQ(tries[2].Kind, TQMsgType::ERROR);
    EXPECT_EQ(tries[3].Kind, TQMsgType::OK);
    EXPECT_FALSE(tries[1].Name.ends_with(")"));
    EXPECT_TRUE(tries[2].Name.ends_with(" (попытка 2)"));
    EXPECT_TRUE(tries[3].Name.ends_with(" (попытка 3)"));
    EXPECT_EQ(operation.Errors, 0) << "errors that are retried do not count";
    EXPECT_EQ(operation.Done, 1);
    EXPECT_EQ(messages.CountStartingWith(
                  "3 HEADER Во время выполнения операции произошла ошибка! Повторная попытка ( 1 "
                  ") будет предпринята через 1 секунд..."),
              1);
    EXPECT_EQ(messages.CountStartingWith("3 HEADER Во время выполнения операции произошла "
                                         "ошибка! Повторная попытка ( 2 )"),
              1);
}

TEST_F(BatchOperationsTest, ItemThatKeepsFailingEndsAfterItsAttempts) {
    struct Case {
        std::uint8_t retryCount;
        std::size_t attempts;
    };
    for (const Case c : {Case{3, 3}, Case{255, 255}}) {
        TempDir each;
        WriteFile(each / "src/f.txt", "x");
        const TQCountEvent onCount = [&](std::uint8_t, int done, int) {
            if (done == 0)
                fs::remove(each / "src/f.txt");
        };
        TQOperation operation;
        CopyFilesOp((each / "src").string(), (each / "dst").string(), "*", false,
                    foRetry | foForceDirs, 0, 0, nullptr, 64, 100, c.retryCount, 0, {}, {}, onCount,
                    {}, {}, operation);
        EXPECT_EQ(operation.Transactions.size(), 1 + c.attempts) << int(c.retryCount);
        EXPECT_EQ(operation.Errors, 1);
        EXPECT_EQ(operation.Kind, TQMsgType::ERROR);
        EXPECT_TRUE(operation.Transactions.back().Name.ends_with(" (попытка " +
                                                                 std::to_string(c.attempts) + ")"));
    }
}

TEST_F(BatchOperationsTest, AbortDuringThePauseStopsTheItem) {
    WriteFile(dir_ / "src/f.txt", "x");
    bool pausing = false;
    const TQMsgEvent onMessage = [&](std::uint8_t, double, TQMsgType, const std::string& text) {
        pausing = pausing || text.starts_with("Во время выполнения");
    };
    const TQCountEvent onCount = [&](std::uint8_t, int done, int) {
        if (done == 0)
            fs::remove(dir_ / "src/f.txt");
    };
    TQOperation operation;
    CopyFilesOp(
        Path("src"), Path("dst"), "*", false, foRetry | foForceDirs, 0, 0, nullptr, 64, 100, 5, 600,
        {}, onMessage, onCount, {}, [&](bool& abort) { abort = pausing; }, operation);
    EXPECT_EQ(operation.Kind, TQMsgType::STOP);
    EXPECT_EQ(operation.Transactions.back().Kind, TQMsgType::STOP);
    EXPECT_EQ(operation.Text, "Операция прервана по команде пользователя или системы!");
}

TEST_F(BatchOperationsTest, FirstFinalErrorStopsTheCopyWhenAsked) {
    WriteFile(dir_ / "src/a.txt", "a");
    WriteFile(dir_ / "src/b.txt", "b");
    const TQCountEvent onCount = [&](std::uint8_t, int done, int) {
        if (done == 0)
            fs::remove(dir_ / "src/a.txt");
    };
    for (std::uint8_t flags : {std::uint8_t{0}, log_flags::kStopOnError}) {
        TempDir target;
        WriteFile(dir_ / "src/a.txt", "a");
        TQOperation operation;
        CopyFilesOp(Path("src"), target.path().string(), "*", false, 0, 0, flags, nullptr, 64, 100,
                    1, 0, {}, {}, onCount, {}, {}, operation);
        EXPECT_EQ(operation.Kind, TQMsgType::ERROR);
        EXPECT_EQ(fs::exists(target / "b.txt"), flags == 0) << int(flags);
    }
}

TEST_F(BatchOperationsTest, LinksInTheTreeAreCopiedOnlyWhenTheyPointInside) {
    WriteFile(dir_ / "outside/secret.txt", "secret");
    WriteFile(dir_ / "src/real.txt", "real");
    fs::create_symlink(dir_ / "src/real.txt", dir_ / "src/inside.txt");
    fs::create_symlink(dir_ / "outside/secret.txt", dir_ / "src/escape.txt");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "src/folder");
    const TQOperation operation =
        CopyFiles(Path("src"), Path("dst"), "*", foRecursive | foForceDirs);
    EXPECT_EQ(ReadFile(dir_ / "dst/inside.txt"), "real");
    EXPECT_FALSE(fs::exists(dir_ / "dst/escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "dst/folder"));
    EXPECT_FALSE(fs::exists(dir_ / "dst/secret.txt"));
    EXPECT_EQ(operation.Skipped, 2);
    EXPECT_EQ(operation.Done, 2);
}

TEST_F(BatchOperationsTest, SelfUpdateCopyReplacesChangedFilesAndSkipsIdenticalOnes) {
    WriteFile(dir_ / "work/prog.exe", "new program");
    WriteFile(dir_ / "work/lib/data.bin", "same");
    WriteFile(dir_ / "app/prog.exe", "old program");
    fs::create_directories(dir_ / "app/lib");
    fs::copy_file(dir_ / "work/lib/data.bin", dir_ / "app/lib/data.bin");
    FileTime time = 0;
    GetFileWriteTime(Path("work/lib/data.bin"), time);
    SetFileTimesByName(Path("app/lib/data.bin"), 0, time);
    const TQfoOptions options = 0x1C7D3;
    TQOperation operation;
    CopyFilesOp(Path("work/"), Path("app/"), "*.*", false, options, 2, 9, nullptr, 1024, 100, 1, 1,
                {}, {}, {}, {}, {}, operation);
    EXPECT_EQ(operation.Kind, TQMsgType::OK) << TransactionText(operation);
    EXPECT_EQ(ReadFile(dir_ / "app/prog.exe"), "new program");
    EXPECT_EQ(operation.Skipped, 2) << "the existing folder and the identical file";
    EXPECT_EQ(operation.Done, 1);
    for (const auto& t : operation.Transactions) {
        if (t.Name.find("data.bin") != std::string::npos) {
            EXPECT_EQ(t.Text, "Файл с заданными свойствами уже существует.");
        }
    }

    TQOperation empty;
    CopyFilesOp(Path("none/"), Path("app/"), "*.*", false, options, 2, 9, nullptr, 1024, 100, 1, 1,
                {}, {}, {}, {}, {}, empty);
    EXPECT_EQ(empty.Kind, TQMsgType::ERROR) << "a copy that found nothing";
}

TEST_F(BatchOperationsTest, DeleteTakesFilesFirstAndSkipsFoldersWhenAsked) {
    WriteFile(dir_ / "d/keep/a.txt", "x");
    WriteFile(dir_ / "d/keep/sub/b.txt", "x");
    WriteFile(dir_ / "d/c.txt", "x");
    TQOperation operation = DeleteFiles(Path("d/keep"), foSkipDirs);
    EXPECT_EQ(operation.Total, 0) << "without foRecursive the folder is not listed";
    EXPECT_TRUE(fs::exists(dir_ / "d/keep/a.txt"));

    operation = DeleteFiles(Path("d/keep"), foRecursive | foSkipDirs);
    EXPECT_FALSE(fs::exists(dir_ / "d/keep/a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "d/keep/sub/b.txt"));
    EXPECT_TRUE(fs::is_directory(dir_ / "d/keep/sub"));
    EXPECT_TRUE(fs::exists(dir_ / "d/c.txt"));
    EXPECT_EQ(operation.Skipped, 2);
    for (const auto& t : operation.Transactions) {
        if (t.Kind == TQMsgType::SKIP) {
            EXPECT_EQ(t.Text, "Каталог игнорирован");
        }
    }

    operation = DeleteFiles(Path("d"), foRecursive);
    EXPECT_EQ(operation.Kind, TQMsgType::OK) << TransactionText(operation);
    EXPECT_FALSE(fs::exists(dir_ / "d"));
    EXPECT_EQ(operation.Name, "Удаление \"" + Path("d") + "\"");
}

TEST_F(BatchOperationsTest, DeleteNeverLeavesTheFolderGiven) {
    WriteFile(dir_ / "outside/keep.txt", "keep");
    WriteFile(dir_ / "work/a.txt", "x");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "work/link");
    WriteFile(dir_ / "sibling.txt", "keep");

    // A link to a folder is removed as a link; what it points to stays.
    TQOperation operation = DeleteFiles(Path("work"), foRecursive);
    EXPECT_EQ(operation.Kind, TQMsgType::OK) << TransactionText(operation);
    EXPECT_FALSE(fs::exists(dir_ / "work"));
    EXPECT_EQ(ReadFile(dir_ / "outside/keep.txt"), "keep");

    // "." and ".." as the name part, and masks that reach into another folder, find nothing.
    fs::create_directories(dir_ / "work");
    for (const std::string& path : {Path("work/.."), Path("work/.")}) {
        operation = DeleteFiles(path, foRecursive);
        EXPECT_EQ(ReadFile(dir_ / "sibling.txt"), "keep") << path;
        EXPECT_EQ(ReadFile(dir_ / "outside/keep.txt"), "keep") << path;
    }
    EXPECT_TRUE(fs::exists(dir_ / "work"));
    WriteFile(dir_ / "work/x.txt", "x");
    TQFileList list;
    Find(Path("work"), "../*;x.txt", true, false, list);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"work/x.txt"}));
    operation = DeleteFiles(Path("work/.."), foRecursive | foEmptyDirsOnly);
    EXPECT_TRUE(fs::exists(dir_ / "work/x.txt"));
}

TEST_F(BatchOperationsTest, DeleteEmptyFoldersOnly) {
    fs::create_directories(dir_ / "d/empty/inner");
    WriteFile(dir_ / "d/full/file.txt", "x");
    const TQOperation operation = DeleteFiles(Path("d"), foRecursive | foEmptyDirsOnly);
    EXPECT_EQ(operation.Name, "Удаление пустых каталогов \"" + Path("d") + "\"");
    EXPECT_FALSE(fs::exists(dir_ / "d/empty"));
    EXPECT_TRUE(fs::exists(dir_ / "d/full/file.txt"));
    EXPECT_EQ(operation.Done, 2);
    EXPECT_EQ(operation.Skipped, 2) << "d/full and d itself are not empty";
}

} // namespace
} // namespace belvora
