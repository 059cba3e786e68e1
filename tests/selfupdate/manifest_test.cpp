// Reading the manifest, the build number, the lists, and the names a manifest may use.
#include "selfupdate/manifest.h"
#include "support/errors.h"

#include <gtest/gtest.h>
#include <string>

namespace belvora {
namespace {

// Words may be parted by dots, underscores, commas or dashes, and empty words are not counted, so
// the fourth word of "1..0.4.7" is still 7. Blanks around the word and a leading plus are
// accepted. A missing fourth word, a word with letters in it ("7x") or one too large for an int
// gives 0, and a fifth word is ignored.
TEST(VersionBuild, TakesTheFourthWordAsANumber) {
    const struct {
        const char* text;
        int build;
    } cases[] = {
        {"1.0.4.6", 6},           {"1.0.4.7", 7},   {"1.0.5.0", 0},   {"2.0.0.5", 5},
        {"1_0_4_9", 9},           {"1,0,4,9", 9},   {"1-0-4-12", 12}, {"1..0.4.7", 7},
        {".1.0.4.7", 7},          {"1.0.4. 7 ", 7}, {"1.0.4", 0},     {"", 0},
        {"1.0.4.x", 0},           {"1.0.4.7x", 0},  {"1.0.4.7.9", 7}, {"1.0.4.+7", 7},
        {"1.0.4.99999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionBuild(c.text), c.build) << c.text;
    // Only the build decides.
    EXPECT_LT(VersionBuild("1.0.4.6"), VersionBuild("1.0.4.7"));
    EXPECT_FALSE(VersionBuild("1.0.4.6") < VersionBuild("2.0.0.5"));
}

TEST(ReadUpdateVersion, ReadsBothSectionsIgnoringCase) {
    const std::string manifest = "[globaloptions]\n"
                                 "DeleteBefore=g1.txt\ndeleteafter=g2.txt\n"
                                 "ExecBefore=ga\nEXECAFTER=gb\n"
                                 "[Belvora-CLI]\n"
                                 "verid=1.0.4.7\nDescription=Версия 7\n"
                                 "DownloadUrl=https://host/p.upd\nOriginalFileName=setup.run\n"
                                 "ChecksumCRC32=cbf43926\nDeleteBefore=a;b\nDeleteAfter=c\n"
                                 "ExecBefore=x\nExecAfter=y\nSHA256=00ff\n"
                                 "[belvora-loader]\nVerId=9.9.9.9\n";
    const TqSU_VerData data = ReadUpdateVersionText(manifest, "belvora-cli", "1.0.0.1");
    EXPECT_EQ(data.VerId, "1.0.4.7");
    EXPECT_EQ(data.Description, "Версия 7");
    EXPECT_EQ(data.DownloadUrl, "https://host/p.upd");
    EXPECT_EQ(data.OriginalFileName, "setup.run");
    EXPECT_EQ(data.ChecksumCRC32, "cbf43926");
    EXPECT_EQ(data.GlobalDeleteBefore, "g1.txt");
    EXPECT_EQ(data.GlobalDeleteAfter, "g2.txt");
    EXPECT_EQ(data.GlobalExecBefore, "ga");
    EXPECT_EQ(data.GlobalExecAfter, "gb");
    EXPECT_EQ(data.DeleteBefore, "a;b");
    EXPECT_EQ(data.DeleteAfter, "c");
    EXPECT_EQ(data.ExecBefore, "x");
    EXPECT_EQ(data.ExecAfter, "y");
    EXPECT_EQ(data.Sha256, "00ff");

    // No section, or no VerId: the running version, so nothing is offered.
    const TqSU_VerData missing = ReadUpdateVersionText(manifest, "other", "1.0.0.1");
    EXPECT_EQ(missing.VerId, "1.0.0.1");
    EXPECT_EQ(missing.DownloadUrl, "");
    // The global lists are filled in even when the program has no section of its own.
    EXPECT_EQ(missing.GlobalExecBefore, "ga");
}

TEST(ReadUpdateVersion, RefusesSectionsThatDifferOnlyInCase) {
    // Names are matched without regard to case, so two such sections would both answer one
    // request. The third manifest clashes in [x] and [X], which nobody asked for: the whole
    // manifest is examined, not just the sections in use.
    for (const char* manifest : {"[belvora-cli]\nVerId=1.0.0.6\n[Belvora-CLI]\nVerId=1.0.0.7\n",
                                 "[GlobalOptions]\nExecBefore=a\n[GLOBALOPTIONS]\nExecBefore=b\n",
                                 "[x]\n[belvora-cli]\nVerId=1.0.0.6\n[X]\n"}) {
        SCOPED_TRACE(manifest);
        EXPECT_THROW(ReadUpdateVersionText(manifest, "belvora-cli", "1.0.0.1"), Error);
    }
    try {
        ReadUpdateVersionText("[belvora-cli]\n[Belvora-CLI]\n", "belvora-cli", "1.0.0.1");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Разделы [belvora-cli] и [Belvora-CLI] описания обновлений "
                                   "различаются только регистром букв.");
    }
    // A shared beginning is no clash: "belvora-cli" and "belvora-loader" are different names.
    EXPECT_EQ(ReadUpdateVersionText("[belvora-cli]\nVerId=1.0.0.6\n[belvora-loader]\n",
                                    "belvora-cli", "1.0.0.1")
                  .VerId,
              "1.0.0.6");
}

// Only a version after the running one in the order of all four numbers is offered; numbers
// are digits only, so that no spelling of an old version passes as another.
TEST(IsNewerVersion, ComparesAllFourNumbersOfStrictVersions) {
    const struct {
        const char* current;
        const char* offered;
        bool newer;
    } orders[] = {
        {"1.0.0.5", "1.0.0.6", true},  {"1.0.4.6", "1.0.5.0", true},
        {"1.0.4.6", "2.0.0.5", true},  {"1.0.4.6", "1_0_4_9", true},
        {"1.0.4.6", "1,0,4,7", true},  {"1.0.4.6", "1-0-4-7", true},
        {"2.0.0.1", "1.0.0.9", false}, {"1.0.0.5", "0.0.0.6", false},
        {"1.0.0.5", "1.0.0.5", false}, {"1.2.0.0", "1.1.99.99", false},
        {"1.0.0.9", "1.0.0.10", true}, {"0.0.0.0", "4294967295.0.0.0", true},
    };
    for (const auto& c : orders) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.offered);
        EXPECT_EQ(IsNewerVersion(c.current, c.offered), c.newer);
    }
    // Several of these are readable to VersionBuild, such as an empty word or a plus sign, but are
    // refused here. Leading zeros, a blank inside, a full-width digit, too few or too many numbers
    // and 4294967296, one past the 32-bit range, are refused as well. IsNewerVersion throws for
    // them rather than answering false.
    for (const char* bad :
         {"1.0.0.+6", "1.0.0.0006", "1.0.0.06", "1.0.0", "1.0.0.6.1", "1..0.0.6", "1.0.0.-6", "",
          " ", "1.0.0.6a", "1.0.0. 6", "1.0.0.4294967296", ".1.0.0.6", "1.0.0.6.", "１.0.0.6"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseVersionNumbers(bad).has_value());
        EXPECT_THROW(IsNewerVersion("1.0.0.5", bad), Error);
    }
    EXPECT_EQ(ParseVersionNumbers(" 1.0.4.7 "), (VersionNumbers{1, 0, 4, 7}));
}

TEST(SplitUpdateList, TrimsAndSkipsEmptyItems) {
    // The text splits into five pieces, of which the second is empty and the fourth is a blank;
    // both are dropped. Masks stay as written and are not expanded at this stage.
    EXPECT_EQ(SplitUpdateList(" a.txt ;;\tsub/b*.dat ; ;c"),
              (std::vector<std::string>{"a.txt", "sub/b*.dat", "c"}));
    EXPECT_TRUE(SplitUpdateList(" ; ").empty());
}

// An offer that passes the check, so that a case which spoils one field is refused for that field
// alone. The digest has 64 hex digits, the length of a SHA-256 sum; the cases below shorten it to
// 63 or put a "g" in it.
TqSU_VerData GoodOffer() {
    TqSU_VerData data;
    data.VerId = "1.0.4.7";
    data.DownloadUrl = "https://host/p.upd";
    data.OriginalFileName = "setup.run";
    data.Sha256 = std::string(64, 'a');
    data.DeleteBefore = "old.txt; sub/*.tmp";
    data.ExecBefore = "prepare";
    return data;
}

TEST(CheckOfferedUpdate, RefusesWhatWouldLeaveItsFolders) {
    EXPECT_NO_THROW(CheckOfferedUpdate(GoodOffer(), "belvora-cli"));
    // Each case changes a fresh copy of the good offer. The lambdas capture nothing, which lets
    // them convert to the plain function pointer. A null message means that only the refusal
    // matters, not its wording. In a list one bad item is enough: "a.txt;../x" is refused, and the
    // message quotes just "../x".
    const struct {
        const char* name;
        void (*change)(TqSU_VerData&);
        const char* message;
    } cases[] = {
        {"no SHA256", [](TqSU_VerData& d) { d.Sha256.clear(); },
         "Для обновления не задана контрольная сумма SHA256 (раздел [belvora-cli])."},
        {"short SHA256", [](TqSU_VerData& d) { d.Sha256 = std::string(63, 'a'); },
         "Неверная контрольная сумма SHA256 в разделе [belvora-cli]."},
        {"SHA256 not hex", [](TqSU_VerData& d) { d.Sha256[10] = 'g'; },
         "Неверная контрольная сумма SHA256 в разделе [belvora-cli]."},
        {"OriginalFileName with /", [](TqSU_VerData& d) { d.OriginalFileName = "a/setup.run"; },
         "Недопустимое имя файла в описании обновления (OriginalFileName): \"a/setup.run\"."},
        {"OriginalFileName ..", [](TqSU_VerData& d) { d.OriginalFileName = ".."; }, nullptr},
        {"OriginalFileName empty", [](TqSU_VerData& d) { d.OriginalFileName.clear(); }, nullptr},
        {"DeleteBefore ..", [](TqSU_VerData& d) { d.DeleteBefore = "a.txt;../x"; },
         "Недопустимое имя файла в описании обновления (DeleteBefore): \"../x\"."},
        {"DeleteAfter inner ..", [](TqSU_VerData& d) { d.DeleteAfter = "sub/../../x"; }, nullptr},
        {"global DeleteBefore absolute",
         [](TqSU_VerData& d) { d.GlobalDeleteBefore = "/etc/passwd"; },
         "Недопустимое имя файла в описании обновления (GlobalOptions DeleteBefore): "
         "\"/etc/passwd\"."},
        {"ExecBefore with folder", [](TqSU_VerData& d) { d.ExecBefore = "sub/run"; }, nullptr},
        {"global ExecAfter ..", [](TqSU_VerData& d) { d.GlobalExecAfter = ".."; }, nullptr},
        {"quote in a name", [](TqSU_VerData& d) { d.ExecAfter = "a\"b"; }, nullptr},
        {"VerId with /", [](TqSU_VerData& d) { d.VerId = "1.0.4.7/../../x"; }, nullptr},
        {"DeleteAfter everything", [](TqSU_VerData& d) { d.DeleteAfter = "old.txt;*"; },
         "Недопустимое имя файла в описании обновления (DeleteAfter): \"*\"."},
        {"DeleteBefore every name", [](TqSU_VerData& d) { d.DeleteBefore = "*.*"; }, nullptr},
        {"global DeleteAfter wildcards", [](TqSU_VerData& d) { d.GlobalDeleteAfter = "?*.*"; },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqSU_VerData data = GoodOffer();
        c.change(data);
        try {
            CheckOfferedUpdate(data, "belvora-cli");
            // ADD_FAILURE records the failure without throwing, so the handler below does not
            // swallow it and the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

} // namespace
} // namespace belvora
