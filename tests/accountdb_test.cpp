// The accountdb commands run in-process with scripted password lines: import, export and merge
// against real database files, the order in which passwords are asked, and messages that never
// show a secret.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "store/account_database.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "tools/accountdb_commands.h"

namespace ob::tool {
namespace {

namespace fs = std::filesystem;

std::string U8(std::u8string_view s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string Utf8Of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Password lines handed out in order; every prompt and all output kept.
class ScriptedConsole final : public Console {
  public:
    explicit ScriptedConsole(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    std::optional<SecureString> ReadSecret(std::string_view prompt) override {
        prompts.emplace_back(prompt);
        if (next_ >= lines_.size()) {
            return std::nullopt;
        }
        return SecureString(lines_[next_++]);
    }
    std::optional<SecureString> ReadLine(std::string_view prompt) override {
        return ReadSecret(prompt);
    }
    void Out(std::string_view s) override { out += s; }
    void Err(std::string_view s) override { err += s; }
    std::size_t Unread() const { return lines_.size() - next_; }

    std::vector<std::string> prompts;
    std::string out, err;

  private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

struct Result {
    int code = -1;
    std::string out, err;
    std::vector<std::string> prompts;
    std::size_t unread = 0;
};

Result Exec(std::vector<std::string> args, std::vector<std::string> lines = {}) {
    ScriptedConsole con(std::move(lines));
    Result r;
    r.code = RunAccountDb(args, con, Language::English);
    r.out = std::move(con.out);
    r.err = std::move(con.err);
    r.prompts = std::move(con.prompts);
    r.unread = con.Unread();
    return r;
}

const std::u8string_view kChromeList =
    u8"name,url,username,password,note\n"
    u8"例子,https://例子.cn/登录,张三,\"p,w\"\"1\",\"备注，\n第二行\"\n"
    u8"bank.example,https://bank.example/,李四,秘密 2,\n"
    u8"只有标题,,王五,pw3,\"a \"\"quoted\"\" note\"\n";

class AccountDbTool : public ::testing::Test {
  protected:
    void SetUp() override {
        SetArgon2CostForTesting(32, 1, 1);  // cheap derivations for passwords set here
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("ob-accountdb-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        CloseDatabase();
        SetArgon2CostForTesting(0, 0, 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A path in the test folder, as the UTF-8 argument the tool gets.
    std::string At(std::u8string_view name) const { return Utf8Of(dir_ / fs::path(name)); }

    // A new database file without access password.
    std::string Created(std::u8string_view name) {
        const std::string p = At(name);
        EXPECT_EQ(Exec({"create", p}).code, kOk);
        return p;
    }
    // A new database with the access password pw holding the accounts of the Chrome list.
    std::string Filled(std::u8string_view name, const std::string& pw,
                       std::u8string_view list = kChromeList) {
        const std::string p = Created(name);
        const std::string csv = At(std::u8string(name) + u8".csv");
        WriteBytes(fs::u8path(csv), U8(list));
        const Result r = Exec({"import", p, csv}, {pw, pw});
        EXPECT_EQ(r.code, kOk) << r.err;
        return p;
    }
    static std::string List(const std::string& p, const std::string& pw) {
        const Result r = Exec({"list", p}, {pw});
        EXPECT_EQ(r.code, kOk) << r.err;
        return r.out;
    }

    fs::path dir_;
};

TEST_F(AccountDbTool, ImportSetsTheFirstPasswordThenAddsEveryRowOnceInOneGo) {
    const std::string db = Created(u8"数据库.edb");
    const std::string csv = At(u8"chrome 导出.csv");
    WriteBytes(fs::u8path(csv), U8(kChromeList));

    Result r = Exec({"import", db, csv}, {U8(u8"新口令abc"), U8(u8"新口令abc")});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("Chrome/Edge (recognised by its header), UTF-8"), std::string::npos);
    EXPECT_NE(r.out.find("imported 3, duplicates skipped 0, invalid 0"), std::string::npos);
    EXPECT_EQ(r.prompts.size(), 2u);
    EXPECT_EQ(IsDatabaseEncrypted(fs::u8path(db)), 1);

    // Listed under the new password, each value as the source held it.
    EXPECT_EQ(List(db, U8(u8"新口令abc")),
              U8(u8"1\thttps://例子.cn/登录\t张三\tp,w\"1\t例子 | 备注，\n第二行\n"
                 u8"2\thttps://bank.example/\t李四\t秘密 2\t\n"
                 u8"3\t只有标题\t王五\tpw3\ta \"quoted\" note\n"));

    // The same list again adds nothing and leaves the file as it is.
    const std::string before = ReadBytes(fs::u8path(db));
    r = Exec({"import", db, csv}, {U8(u8"新口令abc")});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("imported 0, duplicates skipped 3, invalid 0"), std::string::npos);
    EXPECT_EQ(ReadBytes(fs::u8path(db)), before);
}

// Appends one record of raw stored values to the database at p (opened with pw when it has one).
void AddStored(const std::string& p, const std::string& pw, std::array<std::string, 4> values) {
    const fs::path path = fs::u8path(p);
    ASSERT_EQ(pw.empty() ? OpenDatabase(path) : OpenDatabase(path, pw), 1);
    std::vector<FieldValue> r;
    for (const std::string& v : values) {
        r.push_back(FieldValue::OfText(v));
    }
    EXPECT_EQ(AddRecord(r), 1);
    CloseDatabase();
}

TEST_F(AccountDbTool, PasswdReEnciphersEveryValueUnderTheNewPassword) {
    const std::string db = Filled(u8"a.edb", "old-pass");
    const std::string want = List(db, "old-pass");
    const std::string next = U8(u8"新口令-二");
    Result r = Exec({"passwd", db}, {"old-pass", next, next});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(List(db, next), want);
    EXPECT_NE(want.find(U8(u8"张三")), std::string::npos);
    // The stored values decipher under the new password (as the program keeps it: GBK) only.
    const std::string next_gbk = "新口令-二";
    ASSERT_EQ(OpenDatabase(fs::u8path(db), next_gbk), 1);
    const FieldValue stored = ReadField("密码");
    CloseDatabase();
    EXPECT_EQ(DecryptField(stored.text.view(), next_gbk).view(), "p,w\"1");
    EXPECT_TRUE(DecryptField(stored.text.view(), "old-pass").empty());

    // A file that had no access password holds its values under the empty key; both passwd and
    // an import that sets the first password carry them over.
    const std::string csv = At(u8"one.csv");
    WriteBytes(fs::u8path(csv), U8(u8"name,url,username,password,note\nn,https://n,u,p,\n"));
    for (const bool by_import : {false, true}) {
        const std::string plain = Created(by_import ? u8"导入.edb" : u8"无口令.edb");
        AddStored(plain, "",
                  {EncryptField("https://old", ""), EncryptField("\xD5\xC5\xC8\xFD", ""),
                   EncryptField("pw", ""), ""});
        // add on a file without access password takes any key: values already under the new
        // password stay readable.
        AddStored(plain, "", {EncryptField("https://keyed", "first-pw"), "", "", ""});
        r = by_import ? Exec({"import", plain, csv}, {"first-pw", "first-pw"})
                      : Exec({"passwd", plain}, {"first-pw", "first-pw"});
        ASSERT_EQ(r.code, kOk) << r.err;
        EXPECT_TRUE(List(plain, "first-pw")
                        .starts_with(U8(u8"1\thttps://old\t张三\tpw\t\n2\thttps://keyed\t\t\t\n")))
            << by_import;
    }
}

TEST_F(AccountDbTool, PasswdRefusesValuesItCannotReadUnlessForced) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string want = List(db, "pass-one");
    AddStored(db, "pass-one",
              {"not-a-cipher", "", "SECRET-garbage", EncryptField("r", "pass-one")});
    const std::string before = ReadBytes(fs::u8path(db));

    Result r = Exec({"passwd", db}, {"pass-one", "pass-two", "pass-two"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_NE(r.err.find("2 stored values could not be read"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(fs::u8path(db)), before);

    r = Exec({"passwd", db, "--force"}, {"pass-one", "pass-two", "pass-two"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("2 stored values could not be read under the old password and were kept"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(List(db, "pass-two"), want + "4\t\t\t\tr\n");
    // The unreadable values are kept byte for byte.
    ASSERT_EQ(OpenDatabase(fs::u8path(db), "pass-two"), 1);
    ASSERT_EQ(GoToRecord(4), 1);
    EXPECT_EQ(ReadField("网址").text.view(), "not-a-cipher");
    EXPECT_EQ(ReadField("密码").text.view(), "SECRET-garbage");
    CloseDatabase();
}

TEST_F(AccountDbTool, FailedPasswdWriteLeavesTheFileAsItWas) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string want = List(db, "pass-one");
    const std::string before = ReadBytes(fs::u8path(db));
    for (int step = 1; step <= 6; ++step) {
        fileio::SetAtomicReplaceFailureForTesting(step);
        const Result r = Exec({"passwd", db}, {"pass-one", "pass-two", "pass-two"});
        fileio::SetAtomicReplaceFailureForTesting(0);
        EXPECT_EQ(r.code, kFailed) << step;
        EXPECT_NE(r.err.find("is left as it was"), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(fs::u8path(db)), before) << step;
    }
    EXPECT_EQ(List(db, "pass-one"), want);
}

TEST_F(AccountDbTool, InvalidRowsStopTheImportUnlessSkipped) {
    const std::string db = Filled(u8"a.edb", "pass-word");
    const std::string csv = At(u8"bad.csv");
    WriteBytes(fs::u8path(csv), U8(u8"name,url,username,password,note\n"
                                   u8"新,https://new.example,u,p,\n"
                                   u8",,u,p,\n"
                                   u8"表情,https://e.example,u,p😀,\n"));
    const std::string before = ReadBytes(fs::u8path(db));
    Result r = Exec({"import", db, csv}, {"pass-word"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_NE(r.err.find("line 3: neither a URL nor a title"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 4: the password holds a character that GBK cannot store"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadBytes(fs::u8path(db)), before);  // byte for byte

    r = Exec({"import", db, csv, "--skip-invalid"}, {"pass-word"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("imported 1, duplicates skipped 0, invalid 2"), std::string::npos);
    EXPECT_NE(r.err.find("line 4"), std::string::npos);
    EXPECT_NE(List(db, "pass-word").find(U8(u8"4\thttps://new.example\tu\tp\t新\n")),
              std::string::npos);
}

TEST_F(AccountDbTool, AFailedCommandWritesNothing) {
    const std::string db = Filled(u8"a.edb", "right-pass");
    const std::string plain = Created(u8"plain.edb");
    const std::string csv = At(u8"list.csv");
    WriteBytes(fs::u8path(csv), U8(kChromeList));
    const std::string before = ReadBytes(fs::u8path(db));
    const std::string plain_before = ReadBytes(fs::u8path(plain));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string file_before;
        int code;
    };
    const Case cases[] = {
        {{"import", db, csv}, {"wrong-pass"}, before, kFailed},
        {{"add", db, "https://x", "a", "b", "c"}, {"wrong-pass"}, before, kFailed},
        {{"passwd", db}, {"wrong-pass", "newpass1", "newpass1"}, before, kFailed},
        {{"merge", db, plain}, {"wrong-pass", "k"}, before, kFailed},
        {{"import", db, csv}, {}, before, kFailed},  // the input ended
        {{"import", db, csv, "--format", "firefox"}, {"right-pass"}, before, kFailed},
        {{"import", db, csv, "--format", "csv"}, {"right-pass"}, before, kUsage},
        {{"import", db, csv, "--password", "right-pass"}, {}, before, kUsage},
        // A file without access password: the two new ones differ, or are too short.
        {{"import", plain, csv}, {"newpass1", "newpass2"}, plain_before, kFailed},
        {{"import", plain, csv}, {"short", "short"}, plain_before, kFailed},
        {{"merge", plain, db}, {"newpass1", "newpass1", "wrong-pass"}, plain_before, kFailed},
    };
    for (const Case& c : cases) {
        const Result r = Exec(c.args, c.lines);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_EQ(ReadBytes(fs::u8path(c.args[1])), c.file_before) << c.args[0] << " " << r.err;
    }
    EXPECT_EQ(IsDatabaseEncrypted(fs::u8path(plain)), 0);
}

TEST_F(AccountDbTool, ExportedListImportsIntoAFreshFileAsTheSameAccounts) {
    const std::string db = Filled(u8"源.edb", "pass-one");
    ASSERT_EQ(Exec({"add", db, "--", "https://dash.example", "--user", "--pw,\"x\"\r\ny",
                    U8(u8"多行\n备注")},
                   {"pass-one"})
                  .code,
              kOk);
    const std::string want = List(db, "pass-one");
    ASSERT_NE(want.find("4\thttps://dash.example\t--user\t--pw"), std::string::npos) << want;

    for (const std::string format : {"chrome", "keepassxc"}) {
        const std::string out =
            At(std::u8string(u8"导出-") + std::u8string(format.begin(), format.end()) + u8".csv");
        Result r = Exec({"export", db, "--format", format, "--output", out, "--bom"}, {"pass-one"});
        ASSERT_EQ(r.code, kOk) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos);
        EXPECT_TRUE(ReadBytes(fs::u8path(out)).starts_with("\xEF\xBB\xBF"));
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(fs::u8path(out)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
        // An existing file is never overwritten.
        const std::string exported = ReadBytes(fs::u8path(out));
        r = Exec({"export", db, "--output", out}, {"pass-one"});
        EXPECT_EQ(r.code, kFailed);
        EXPECT_EQ(ReadBytes(fs::u8path(out)), exported);

        const std::string fresh = Created(std::u8string(u8"新-") +
                                          std::u8string(format.begin(), format.end()) + u8".edb");
        r = Exec({"import", fresh, out}, {"pass-two", "pass-two"});
        ASSERT_EQ(r.code, kOk) << r.err;
        // With --bom (for spreadsheets) the cells that begin like a formula carry a leading '.
        const std::string_view plain = "\t--user\t--pw";
        std::string want_bom = want;
        want_bom.replace(want_bom.find(plain), plain.size(), "\t'--user\t'--pw");
        EXPECT_EQ(List(fresh, "pass-two"), want_bom) << format;
    }
    // Without --output the list goes to standard output.
    const Result r = Exec({"export", db}, {"pass-one"});
    ASSERT_EQ(r.code, kOk);
    EXPECT_TRUE(r.out.starts_with("name,url,username,password,note\r\n")) << r.out;
    EXPECT_NE(r.out.find(U8(u8"例子.cn,https://例子.cn/登录,张三,\"p,w\"\"1\"")),
              std::string::npos);
}

TEST_F(AccountDbTool, MergeBringsTogetherTwoCopiesThatBothGrew) {
    const std::string laptop = Filled(u8"laptop.edb", "laptop-pw");
    const std::string stick = Filled(u8"stick.edb", "stick-pw!");  // the same three accounts
    ASSERT_EQ(Exec({"add", laptop, "https://only-laptop", "l", "1", ""}, {"laptop-pw"}).code, kOk);
    ASSERT_EQ(
        Exec({"add", stick, "https://only-stick", "s", "2", U8(u8"备注")}, {"stick-pw!"}).code,
        kOk);
    // Same URL, account and password, another remark: a different account for merge.
    ASSERT_EQ(Exec({"add", stick, "https://bank.example/", U8(u8"李四"), U8(u8"秘密 2"), "x"},
                   {"stick-pw!"})
                  .code,
              kOk);
    const std::string stick_before = ReadBytes(fs::u8path(stick));

    // The passwords in the wrong order: nothing happens.
    const std::string laptop_before = ReadBytes(fs::u8path(laptop));
    EXPECT_EQ(Exec({"merge", laptop, stick}, {"stick-pw!", "laptop-pw"}).code, kFailed);
    EXPECT_EQ(ReadBytes(fs::u8path(laptop)), laptop_before);

    Result r = Exec({"merge", laptop, stick}, {"laptop-pw", "stick-pw!"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("added 2 of the 5 accounts"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Deletions are not carried over"), std::string::npos);
    EXPECT_EQ(ReadBytes(fs::u8path(stick)), stick_before);
    const std::string merged = List(laptop, "laptop-pw");
    EXPECT_NE(merged.find("4\thttps://only-laptop\tl\t1\t\n"), std::string::npos) << merged;
    EXPECT_NE(merged.find(U8(u8"5\thttps://only-stick\ts\t2\t备注\n")), std::string::npos);
    EXPECT_NE(merged.find(U8(u8"6\thttps://bank.example/\t李四\t秘密 2\tx\n")), std::string::npos);

    r = Exec({"merge", laptop, stick}, {"laptop-pw", "stick-pw!"});
    ASSERT_EQ(r.code, kOk);
    EXPECT_NE(r.out.find("added 0 of the 5"), std::string::npos);
}

TEST_F(AccountDbTool, PasswordsAreAskedInTheDocumentedOrder) {
    const std::string plain = Created(u8"plain.edb");
    const std::string other = Filled(u8"other.edb", "other-pw");
    const std::string csv = At(u8"l.csv");
    WriteBytes(fs::u8path(csv), U8(kChromeList));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::vector<std::string> prompts;
    };
    const Case cases[] = {
        {{"passwd", plain},
         {"first-pw", "first-pw"},
         {"new access password", "new access password again"}},
        {{"passwd", plain},
         {"first-pw", "second-pw", "second-pw"},
         {"access password of " + plain, "new access password", "new access password again"}},
        {{"list", other}, {"other-pw"}, {"access password of " + other}},
        {{"export", other}, {"other-pw"}, {"access password of " + other}},
        {{"add", other, "u", "a", "p", "r"}, {"other-pw"}, {"access password of " + other}},
        {{"import", other, csv}, {"other-pw"}, {"access password of " + other}},
        {{"merge", plain, other},
         {"second-pw", "other-pw"},
         {"access password of " + plain, "access password of " + other}},
    };
    for (const Case& c : cases) {
        const Result r = Exec(c.args, c.lines);
        EXPECT_EQ(r.code, kOk) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.prompts, c.prompts) << c.args[0];
        EXPECT_EQ(r.unread, 0u) << c.args[0];
    }
    EXPECT_EQ(IsDatabaseEncrypted(fs::u8path(plain)), 1);
}

TEST_F(AccountDbTool, NoMessageShowsASecret) {
    const std::string db = Filled(u8"a.edb", "right-pass");
    const std::string csv = At(u8"s.csv");
    WriteBytes(fs::u8path(csv),
               U8(u8"name,url,username,password,note\nx,https://x,u,SECRET😀,\n,,u,SECRET,\n"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"add", db, "https://x", "u", "--SECRET", "r"}, {"right-pass"}},
        {{"add", db, "https://x", "u", U8(u8"SECRET😀"), "r"}, {"right-pass"}},
        {{"add", db, "https://x", "u", "p", "r"}, {"SECRET-wrong"}},
        {{"list", db}, {U8(u8"SECRET😀")}},
        {{"passwd", db}, {"right-pass", "SECRET-1", "SECRET-2"}},
        {{"passwd", db}, {"right-pass", U8(u8"SECRET😀"), U8(u8"SECRET😀")}},
        {{"import", db, csv}, {"right-pass"}},
        {{"import", db, csv, "--skip-invalid"}, {"SECRET-wrong"}},
        {{"info", db, "--password", "SECRET"}, {}},
    };
    for (const Case& c : cases) {
        const Result r = Exec(c.args, c.lines);
        EXPECT_NE(r.code, kOk) << c.args[0];
        EXPECT_FALSE(r.err.empty()) << c.args[0];
        EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace ob::tool
