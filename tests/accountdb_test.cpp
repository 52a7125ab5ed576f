// The accountdb commands run in-process with scripted password lines: import, export and merge
// against real database files, the order in which passwords are asked, and messages that never
// show a secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <csignal>
#endif

#include "store/account_database.h"
#include "store/backup.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "tools/accountdb_commands.h"
#include "tools/language.h"
#include "tools/messages.h"
#include "tools/terminal_console.h"

#if defined(__GLIBC__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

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
        return Next(prompt, true);
    }
    std::optional<SecureString> ReadLine(std::string_view prompt) override {
        return Next(prompt, false);
    }
    void Out(std::string_view s) override { out += s; }
    void Err(std::string_view s) override { err += s; }
    std::size_t Unread() const { return lines_.size() - next_; }

    std::vector<std::string> prompts;
    std::vector<bool> hidden;  // per prompt: asked without echo
    std::string out, err;
    // Called before each line is handed out, with the number of lines asked for so far.
    std::function<void(std::size_t)> before_line;

  private:
    std::optional<SecureString> Next(std::string_view prompt, bool secret) {
        if (before_line) {
            before_line(prompts.size());
        }
        prompts.emplace_back(prompt);
        hidden.push_back(secret);
        if (next_ >= lines_.size()) {
            return std::nullopt;
        }
        return SecureString(lines_[next_++]);
    }
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

struct Result {
    int code = -1;
    std::string out, err;
    std::vector<std::string> prompts;
    std::vector<bool> hidden;
    std::size_t unread = 0;
};

// Runs one command line in-process, in English unless told otherwise; before_line, when given,
// runs before each line is read.
Result Exec(std::vector<std::string> args, std::vector<std::string> lines = {},
            Language language = Language::English,
            std::function<void(std::size_t)> before_line = {}) {
    ScriptedConsole con(std::move(lines));
    con.before_line = std::move(before_line);
    Result r;
    r.code = RunAccountDb(args, con, language);
    r.out = std::move(con.out);
    r.err = std::move(con.err);
    r.prompts = std::move(con.prompts);
    r.hidden = std::move(con.hidden);
    r.unread = con.Unread();
    return r;
}

// The backups' clock: set by the tests, a minute on per step.
std::chrono::system_clock::time_point g_now;
std::chrono::system_clock::time_point FakeNow() {
    return g_now;
}
std::chrono::system_clock::time_point MayNoon() {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 4;
    tm.tm_mday = 14;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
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
        backup::SetClockForTesting(&FakeNow);
        backup::ResetFailuresForTesting();
        g_now = MayNoon();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("ob-accountdb-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        CloseDatabase();
        SetArgon2CostForTesting(0, 0, 0);
        backup::SetClockForTesting(nullptr);
        backup::ResetFailuresForTesting();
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

// A first import or merge sets the access password and adds in one write: when that write
// fails (here a file-size limit that the password alone would fit under), the file is left byte
// for byte as it was, still without a password.
TEST_F(AccountDbTool, AFailedFirstImportOrMergeLeavesTheFileAsItWas) {
#if defined(_WIN32)
    GTEST_SKIP() << "file-size limits are POSIX";
#else
    std::u8string many = u8"name,url,username,password,note\n";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        const std::string row = "n" + n + ",https://site" + n + ".example,user" + n + ",pw-" + n + ",\n";
        many.append(row.begin(), row.end());
    }
    const std::string csv = At(u8"many.csv");
    WriteBytes(fs::u8path(csv), U8(many));
    const std::string other = Filled(u8"other.edb", "pass-other", many);
    for (const bool by_merge : {false, true}) {
        const std::string plain = Created(by_merge ? u8"merge.edb" : u8"import.edb");
        AddStored(plain, "", {EncryptField("https://old", ""), "", "", ""});
        const std::string before = ReadBytes(fs::u8path(plain));
        const auto run = [&] {
            return by_merge ? Exec({"merge", plain, other}, {"pass-new", "pass-new", "pass-other"})
                            : Exec({"import", plain, csv}, {"pass-new", "pass-new"});
        };
        rlimit old_limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit small = old_limit;
        small.rlim_cur = 8192;  // the file with a password and one record fits, 300 more do not
        const auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Result r = run();
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r.code, kFailed) << by_merge << r.err;
        EXPECT_EQ(ReadBytes(fs::u8path(plain)), before) << by_merge;
        EXPECT_NE(IsDatabaseEncrypted(fs::u8path(plain)), 1) << by_merge;

        ASSERT_EQ(run().code, kOk);
        EXPECT_TRUE(List(plain, "pass-new").starts_with("1\thttps://old\t\t\t\n")) << by_merge;
    }
#endif
}

// The user is told why a file did not open.
TEST_F(AccountDbTool, TheOpensCauseIsTold) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string junk = At(u8"junk.edb");
    WriteBytes(fs::u8path(junk), std::string(100, 'x'));
    struct Case {
        std::string path;
        std::string input;
        std::string said;
    };
    const Case cases[] = {
        {db, "wrong-pass", ": the access password is wrong\n"},
        {junk, "", ": it is damaged, or not an account database of this format\n"},
        {At(u8"none.edb"), "", ": there is no such file\n"},
    };
    for (const Case& c : cases) {
        const Result r = Exec({"list", c.path}, {c.input});
        EXPECT_EQ(r.code, kFailed) << c.path;
        EXPECT_TRUE(r.err.ends_with(c.said)) << r.err;
    }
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
        {{"add", db}, {"wrong-pass", "https://x", "a", "b", "c"}, before, kFailed},
        {{"add", db}, {"right-pass", "https://x", "a", "b"}, before, kFailed},  // input ended
        {{"add", db}, {"right-pass", U8(u8" 　"), "a", "b", "c"}, before, kFailed},  // blank URL
        {{"add", db, "https://x", "a", "b", "c"}, {"right-pass"}, before, kUsage},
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
    // Values a line cannot carry: line ends inside, quotes, leading dashes.
    AddStored(db, "pass-one",
              {EncryptField("https://dash.example", "pass-one"), EncryptField("--user", "pass-one"),
               EncryptField("--pw,\"x\"\r\ny", "pass-one"), EncryptField("多行\n备注", "pass-one")});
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
    // Without --bom the cells a spreadsheet would run are left as they are, and counted.
    EXPECT_NE(r.err.find("warning: 2 cells begin with =, +, -, @"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(U8(u8"例子.cn,https://例子.cn/登录,张三,\"p,w\"\"1\"")),
              std::string::npos);
}

TEST_F(AccountDbTool, MergeBringsTogetherTwoCopiesThatBothGrew) {
    const std::string laptop = Filled(u8"laptop.edb", "laptop-pw");
    const std::string stick = Filled(u8"stick.edb", "stick-pw!");  // the same three accounts
    ASSERT_EQ(Exec({"add", laptop}, {"laptop-pw", "https://only-laptop", "l", "1", ""}).code, kOk);
    ASSERT_EQ(Exec({"add", stick}, {"stick-pw!", "https://only-stick", "s", "2", U8(u8"备注")}).code,
              kOk);
    // Same URL, account and password, another remark: a different account for merge.
    ASSERT_EQ(Exec({"add", stick},
                   {"stick-pw!", "https://bank.example/", U8(u8"李四"), U8(u8"秘密 2"), "x"})
                  .code,
              kOk);
    const std::string stick_before = ReadBytes(fs::u8path(stick));

    // The passwords in the wrong order: nothing happens.
    const std::string laptop_before = ReadBytes(fs::u8path(laptop));
    EXPECT_EQ(Exec({"merge", laptop, stick}, {"stick-pw!", "laptop-pw"}).code, kFailed);
    EXPECT_EQ(ReadBytes(fs::u8path(laptop)), laptop_before);

    Result r = Exec({"merge", laptop, stick}, {"laptop-pw", "stick-pw!"});
    ASSERT_EQ(r.code, kOk) << r.err;
    // The three accounts both files were filled with are different entries that hold the same
    // account: not added twice.
    EXPECT_NE(r.out.find("2 added, 0 changed, 0 deleted, 3 already held"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadBytes(fs::u8path(stick)), stick_before);
    // A merge of the wrong copy can be undone: the file as it was is backed up first, although
    // the day already has its backup (from the add).
    const std::vector<backup::Entry> backups = backup::List(fs::u8path(laptop));
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(ReadBytes(backups[0].path), laptop_before);
    const std::string merged = List(laptop, "laptop-pw");
    EXPECT_NE(merged.find("4\thttps://only-laptop\tl\t1\t\n"), std::string::npos) << merged;
    EXPECT_NE(merged.find(U8(u8"5\thttps://only-stick\ts\t2\t备注\n")), std::string::npos);
    EXPECT_NE(merged.find(U8(u8"6\thttps://bank.example/\t李四\t秘密 2\tx\n")), std::string::npos);

    r = Exec({"merge", laptop, stick}, {"laptop-pw", "stick-pw!"});
    ASSERT_EQ(r.code, kOk);
    EXPECT_NE(r.out.find("0 added, 0 changed, 0 deleted, 3 already held"), std::string::npos)
        << r.out;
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
        {{"add", other},
         {"other-pw", "u", "a", "p", "r"},
         {"access password of " + other, "URL", "account", "password", "remark"}},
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
        {{"add", db}, {"SECRET-wrong"}},
        {{"add", db}, {"right-pass", "https://x", "u", U8(u8"SECRET😀"), "r"}},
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

TEST_F(AccountDbTool, AddAsksForTheValuesAndTakesNoneAsArguments) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string before = ReadBytes(fs::u8path(db));
    // Values as arguments are refused before anything is asked, whatever they look like.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", db, "https://x", "u", "p", "r"},
          std::vector<std::string>{"add", db, "--", "https://x"}}) {
        const Result r = Exec(args, {"pass-one"});
        EXPECT_EQ(r.code, kUsage);
        EXPECT_NE(r.err.find("takes no values as arguments"), std::string::npos) << r.err;
        EXPECT_TRUE(r.prompts.empty());
        EXPECT_EQ(ReadBytes(fs::u8path(db)), before);
    }

    const Result r = Exec({"add", db}, {"pass-one", "https://n.example", U8(u8"张三"), "p w", ""});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + ": record 4 added\n");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"access password of " + db, "URL", "account",
                                                   "password", "remark"}));
    // Only the passwords are typed without echo.
    EXPECT_EQ(r.hidden, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_TRUE(List(db, "pass-one").ends_with(U8(u8"4\thttps://n.example\t张三\tp w\t\n")));
}

TEST_F(AccountDbTool, PasswdWantsSixBytesUnlessThePasswordIsRemoved) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string before = ReadBytes(fs::u8path(db));
    // Counted in GBK, as the program counts: two Chinese characters are 4 bytes (6 in UTF-8).
    for (const std::string& short_one : {std::string("12345"), U8(u8"汉字"), std::string("?")}) {
        const Result r = Exec({"passwd", db}, {"pass-one", short_one, short_one});
        EXPECT_EQ(r.code, kFailed) << short_one;
        EXPECT_NE(r.err.find("at least 6 bytes"), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(fs::u8path(db)), before) << short_one;
    }
    ASSERT_EQ(Exec({"passwd", db}, {"pass-one", U8(u8"汉字12"), U8(u8"汉字12")}).code, kOk);
    const Result r = Exec({"passwd", db}, {U8(u8"汉字12"), "", ""});
    ASSERT_EQ(r.code, kOk) << r.err;
    // The backups made before both changes still hold the file under its earlier passwords.
    EXPECT_EQ(r.out, db + ": access password removed\n  the older backups in " +
                         Utf8Of(backup::FolderFor(fs::u8path(db))) +
                         " stay under the old password; accountdb backups " + db +
                         " --reseal puts them under the new one\n");
    EXPECT_EQ(IsDatabaseEncrypted(fs::u8path(db)), 0);
}

// list's lines without their numbers: the records' values in table order (each list here holds
// no line break in a value).
std::vector<std::string> Rows(const std::string& listed) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < listed.size()) {
        const std::size_t end = listed.find('\n', start);
        const std::string line = listed.substr(start, end - start);
        rows.push_back(line.substr(line.find('\t') + 1));
        start = end == std::string::npos ? listed.size() : end + 1;
    }
    return rows;
}

const std::u8string_view kThreeAccounts =
    u8"name,url,username,password,note\n"
    u8",https://a.example,甲,pw-a,\n"
    u8",https://b.example,乙,pw-b,\n"
    u8",https://c.example,丙,pw-c,\n";

TEST_F(AccountDbTool, DeleteAndEditRefuseWhatNamesNoRecordAndWriteNothing) {
    const std::string db = Filled(u8"a.edb", "pass-one", kThreeAccounts);
    const std::string before = ReadBytes(fs::u8path(db));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int code;
        std::string message;
        std::size_t prompts;  // lines asked for before the refusal
    };
    const std::string not_a_number = "is not a record number";
    const Case cases[] = {
        // Not a number as list numbers the records: refused before the password is asked.
        {{"delete", db, "0"}, {"pass-one"}, kUsage, "'0' " + not_a_number, 0},
        {{"delete", db, "x"}, {"pass-one"}, kUsage, "'x' " + not_a_number, 0},
        {{"delete", db, "-1"}, {"pass-one"}, kUsage, "'-1' " + not_a_number, 0},
        {{"delete", db, "+1"}, {"pass-one"}, kUsage, "'+1' " + not_a_number, 0},
        {{"delete", db, "1x"}, {"pass-one"}, kUsage, "'1x' " + not_a_number, 0},
        {{"delete", db, ""}, {"pass-one"}, kUsage, "'' " + not_a_number, 0},
        {{"delete", db, "99999999999999999999999"}, {"pass-one"}, kUsage, not_a_number, 0},
        {{"edit", db, "1.0"}, {"pass-one"}, kUsage, "'1.0' " + not_a_number, 0},
        // Out of range: found out after the password, before any value is asked for.
        {{"delete", db, "4"}, {"pass-one"}, kFailed, "has 3 records: there is no record 4", 1},
        {{"edit", db, "4"},
         {"pass-one", "https://x.example", "", "", ""},
         kFailed,
         "has 3 records: there is no record 4",
         1},
        // Values as arguments, and a wrong password.
        {{"edit", db, "1", "https://x.example"},
         {"pass-one"},
         kUsage,
         "takes no values as arguments",
         0},
        {{"delete", db}, {"pass-one"}, kUsage, "usage: accountdb delete PATH N", 0},
        {{"delete", db, "1"}, {"wrong-pass"}, kFailed, "wrong", 1},
        {{"edit", db, "1"}, {"wrong-pass"}, kFailed, "wrong", 1},
        // A blank URL would hide the record from the program; the input ending leaves it too.
        {{"edit", db, "1"}, {"pass-one", "   ", "", "", ""}, kFailed, "the URL is blank", 2},
        {{"edit", db, "1"}, {"pass-one", "https://x.example", "u"}, kFailed, "no password", 4},
    };
    for (const Case& c : cases) {
        const Result r = Exec(c.args, c.lines);
        const std::string shown = c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : "");
        EXPECT_EQ(r.code, c.code) << shown << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
        EXPECT_EQ(r.prompts.size(), c.prompts) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(ReadBytes(fs::u8path(db)), before) << shown;
    }
}

TEST_F(AccountDbTool, DeleteRemovesTheRecordListNumberedAndTheRestMoveUp) {
    const std::string db = Filled(u8"a.edb", "pass-one", kThreeAccounts);
    const std::vector<std::string> rows = Rows(List(db, "pass-one"));
    ASSERT_EQ(rows.size(), 3u);

    Result r = Exec({"delete", db, "2"}, {"pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + ": record 2 deleted, 2 records remain\n");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"access password of " + db}));
    EXPECT_EQ(Rows(List(db, "pass-one")), (std::vector<std::string>{rows[0], rows[2]}));
    // The last one, then the first: the numbers are always list's of the moment.
    ASSERT_EQ(Exec({"delete", db, "2"}, {"pass-one"}).code, kOk);
    r = Exec({"delete", db, "1"}, {"pass-one"}, Language::Chinese);
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + U8(u8"：已删除第 1 条记录，还剩 0 条记录\n"));
    EXPECT_EQ(List(db, "pass-one"), "");
    // The deletions removed values: each was backed up first.
    EXPECT_GE(backup::List(fs::u8path(db)).size(), 3u);
    // Each deletion left a deletion record, which info counts with the format.
    r = Exec({"info", db}, {"pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("format 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("records: 0 (0 marked for deletion)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("deletion records: 3 "), std::string::npos) << r.out;
}

// merge carries a deletion made in the other copy, and an edit made there later than this copy's
// last change of the entry.
TEST_F(AccountDbTool, MergeCarriesDeletionsAndLaterEditsOfTheOtherCopy) {
    const std::string home = Filled(u8"home.edb", "pass-one", kThreeAccounts);
    const std::string office = At(u8"office.edb");
    fs::copy_file(fs::u8path(home), fs::u8path(office));
    ASSERT_EQ(Exec({"delete", office, "1"}, {"pass-one"}).code, kOk);
    ASSERT_EQ(Exec({"edit", office, "1"}, {"pass-one", "", "", "", "changed remark"}).code, kOk);
    const std::vector<std::string> office_rows = Rows(List(office, "pass-one"));
    const Result r = Exec({"merge", home, office}, {"pass-one", "pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("0 added, 1 changed, 1 deleted, 0 already held"), std::string::npos)
        << r.out;
    EXPECT_EQ(Rows(List(home, "pass-one")), office_rows);
}

TEST_F(AccountDbTool, EditReplacesTheValuesGivenAndKeepsThoseLeftEmpty) {
    const std::string db = Filled(u8"a.edb", "pass-one", kThreeAccounts);
    const std::vector<std::string> rows = Rows(List(db, "pass-one"));
    ASSERT_EQ(rows.size(), 3u);

    // Only the account and the password are given.
    Result r = Exec({"edit", db, "2"}, {"pass-one", "", U8(u8"新帐号"), "new pw", ""});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + ": record 2 changed\n");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"access password of " + db, "URL", "account",
                                                   "password", "remark"}));
    EXPECT_EQ(r.hidden, (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(
        Rows(List(db, "pass-one")),
        (std::vector<std::string>{rows[0], U8(u8"https://b.example\t新帐号\tnew pw\t"), rows[2]}));
    // Every answer empty: nothing is written at all.
    const std::string before = ReadBytes(fs::u8path(db));
    r = Exec({"edit", db, "3"}, {"pass-one", "", "", "", ""});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + ": every answer was empty; record 3 is left as it was\n");
    EXPECT_EQ(ReadBytes(fs::u8path(db)), before);
    // A remark and a URL, in Chinese.
    r = Exec({"edit", db, "3"}, {"pass-one", "https://c2.example", "", "", U8(u8"备注")},
             Language::Chinese);
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.out, db + U8(u8"：已修改第 3 条记录\n"));
    EXPECT_EQ(Rows(List(db, "pass-one"))[2], U8(u8"https://c2.example\t丙\tpw-c\t备注"));
}

TEST_F(AccountDbTool, EditOfARecordChangedOrDeletedMeanwhileWritesNothing) {
    struct Case {
        const char* what;
        const char8_t* file;
        std::vector<std::string> other_args, other_lines;
    };
    const Case cases[] = {
        {"edited", u8"m1.edb", {"edit", "", "1"}, {"pass-one", "https://o.example", "", "", ""}},
        {"deleted", u8"m2.edb", {"delete", "", "1"}, {"pass-one"}},
    };
    for (const Case& c : cases) {
        const std::string db = Filled(c.file, "pass-one", kThreeAccounts);
        const fs::path p = fs::u8path(db);
        // What another process writes: the other change made, its file kept, the file put back.
        const std::string original = ReadBytes(p);
        std::vector<std::string> other_args = c.other_args;
        other_args[1] = db;
        ASSERT_EQ(Exec(other_args, c.other_lines).code, kOk) << c.what;
        const std::string changed = ReadBytes(p);
        WriteBytes(p, original);

        // The other change lands while the edit asks for the URL.
        const Result r = Exec({"edit", db, "1"}, {"pass-one", "https://mine.example", "", "", ""},
                              Language::English, [&](std::size_t asked) {
                                  if (asked == 1) {
                                      WriteBytes(p, changed);
                                  }
                              });
        EXPECT_EQ(r.code, kFailed) << c.what;
        EXPECT_EQ(r.err, "accountdb: " + db +
                             ": record 1 was changed or deleted after it was read; nothing "
                             "written (list the records again and repeat the edit)\n")
            << c.what;
        EXPECT_EQ(ReadBytes(p), changed) << c.what;
        EXPECT_EQ(List(db, "pass-one").find("mine.example"), std::string::npos) << c.what;
    }
}

TEST_F(AccountDbTool, HelpAndUsageComeFromTheSameTable) {
    const Result all = Exec({"--help"});
    ASSERT_EQ(all.code, kOk);
    const std::string import_usage =
        "import PATH FILE [--format F] [--encoding E] [--skip-invalid]";
    for (const std::string usage :
         {"create PATH [--fields LIST]", "info PATH", "passwd PATH [--force]", "add PATH",
          "list PATH", "delete PATH N", "edit PATH N", import_usage.c_str(),
          "export PATH [--format chrome|keepassxc] [--output FILE] [--bom]", "merge PATH OTHER"}) {
        EXPECT_NE(all.out.find("\n  " + usage + "\n      "), std::string::npos) << usage;
    }
    // One command's help: its usage and its paragraph, no other command's.
    const Result one = Exec({"import", "--help"});
    ASSERT_EQ(one.code, kOk);
    EXPECT_TRUE(one.out.starts_with("Usage: accountdb " + import_usage + "\n\nAdds the accounts"))
        << one.out;
    EXPECT_EQ(one.out.find("Adds to PATH, in one write"), std::string::npos);  // merge's
    EXPECT_EQ(Exec({"help", "import"}).out, one.out);
    // A wrong count of values gives the same usage line; an option of another command is refused.
    const Result wrong = Exec({"import", At(u8"a.edb")});
    EXPECT_EQ(wrong.code, kUsage);
    EXPECT_EQ(wrong.err, "accountdb: usage: accountdb " + import_usage + "\n");
    const Result other = Exec({"list", At(u8"a.edb"), "--bom"});
    EXPECT_EQ(other.code, kUsage);
    EXPECT_NE(other.err.find("argument 3 is not an option of accountdb list"), std::string::npos)
        << other.err;
    EXPECT_EQ(Exec({"import", At(u8"a.edb"), "x.csv", "--format"}).err,
              "accountdb: --format needs a value\n");
}

TEST_F(AccountDbTool, AChineseRunSpeaksChinese) {
    const std::string db = Created(u8"数据库.edb");
    const std::string csv = At(u8"l.csv");
    WriteBytes(fs::u8path(csv), U8(kChromeList));
    Result r = Exec({"import", db, csv}, {"pass-one", "pass-one"}, Language::Chinese);
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.prompts, (std::vector<std::string>{U8(u8"新的访问密码"), U8(u8"再次输入新的访问密码")}));
    EXPECT_NE(r.out.find(U8(u8"（按标题行识别），UTF-8\n")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(U8(u8"：导入 3 条，跳过重复 0 条，无效 0 条\n")), std::string::npos);

    r = Exec({"list", db}, {"wrong-pass"}, Language::Chinese);
    EXPECT_EQ(r.code, kFailed);
    EXPECT_EQ(r.prompts, (std::vector<std::string>{db + U8(u8" 的访问密码")}));
    EXPECT_EQ(r.err, U8(u8"accountdb: 无法打开 ") + db + U8(u8"：访问密码错误\n"));

    r = Exec({"passwd", db}, {"pass-one", "12345", "12345"}, Language::Chinese);
    EXPECT_NE(r.err.find(U8(u8"新的访问密码至少要有 6 个字节")), std::string::npos) << r.err;
    EXPECT_TRUE(Exec({}, {}, Language::Chinese).err.starts_with(U8(u8"用法：accountdb 命令")));
    EXPECT_EQ(Exec({"frob"}, {}, Language::Chinese).err,
              U8(u8"accountdb: 未知命令“frob”（见 accountdb --help）\n"));
}

// Every message has both texts, with the same values put in.
TEST(AccountDbMessages, BothLanguagesTakeTheSameValues) {
    const std::initializer_list<std::string_view> marks = {"\x01", "\x02", "\x03", "\x04", "\x05",
                                                           "\x06", "\x07", "\x08", "\x0b"};
    for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
        const std::string en = Text(Language::English, static_cast<Msg>(i), marks);
        const std::string zh = Text(Language::Chinese, static_cast<Msg>(i), marks);
        EXPECT_FALSE(en.empty()) << i;
        EXPECT_FALSE(zh.empty()) << i;
        EXPECT_NE(en, zh) << i;
        for (const std::string_view m : marks) {
            EXPECT_EQ(en.find(m) == std::string::npos, zh.find(m) == std::string::npos) << i;
        }
    }
}

TEST(AccountDbMessages, TheLanguageFollowsTheLocaleVariablesInTheirOrder) {
    struct Case {
        const char *lc_all, *lc_messages, *lang;
        Language want;
    };
    const Case cases[] = {
        {"", "", "", Language::English},
        {"", "", "zh_CN.UTF-8", Language::Chinese},
        {"", "zh_TW.UTF-8", "en_US.UTF-8", Language::Chinese},
        {"C", "", "zh_CN.UTF-8", Language::English},  // LC_ALL wins
        {"zh_CN.GB18030", "en_US", "en_US", Language::Chinese},
        {"", "en_GB.UTF-8", "zh_CN.UTF-8", Language::English},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageOfLocale(c.lc_all, c.lc_messages, c.lang), c.want)
            << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
}

TEST_F(AccountDbTool, EncodingNamedByTheUserDecidesHowTheListIsRead) {
    const std::string db = Filled(u8"a.edb", "pass-one");
    const std::string before = ReadBytes(fs::u8path(db));
    // "说为" and "也时" in GBK happen to be well-formed UTF-8 (of characters GBK lacks).
    const std::string gbk_csv = At(u8"gbk.csv");
    WriteBytes(fs::u8path(gbk_csv), "name,url,username,password,note\n"
                                    "n,https://gbk.example,\xCB\xB5\xCE\xAA,\xD2\xB2\xCA\xB1,\n");
    // A UTF-16 LE list without byte order mark.
    std::string utf16;
    for (const char c : std::string_view("name,url,username,password,note\nn,https://w.example,w,pw,\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    const std::string utf16_csv = At(u8"utf16.csv");
    WriteBytes(fs::u8path(utf16_csv), utf16);

    Result r = Exec({"import", db, gbk_csv}, {"pass-one"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_EQ(ReadBytes(fs::u8path(db)), before);
    struct Case {
        std::string file, encoding;
        int code;
    };
    const Case refused[] = {
        {gbk_csv, "latin-1", kUsage},
        {utf16_csv, "utf-8", kFailed},  // zero bytes: read as UTF-8 it is no list
    };
    for (const Case& c : refused) {
        r = Exec({"import", db, c.file, "--encoding", c.encoding}, {"pass-one"});
        EXPECT_EQ(r.code, c.code) << c.encoding << ": " << r.err;
        EXPECT_EQ(ReadBytes(fs::u8path(db)), before);
    }

    r = Exec({"import", db, gbk_csv, "--encoding", "gb18030"}, {"pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("(recognised by its header), GBK/GB18030"), std::string::npos) << r.out;
    r = Exec({"import", db, utf16_csv, "--encoding", "utf-16"}, {"pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_TRUE(List(db, "pass-one")
                    .ends_with(U8(u8"4\thttps://gbk.example\t说为\t也时\tn\n"
                                  u8"5\thttps://w.example\tw\tpw\tn\n")));
}

#if defined(__GLIBC__)
// What the console writes (an exported list, a listed password) goes to the descriptor directly:
// no copy stays behind in the stdio buffer, which is never wiped.
TEST(AccountDbConsole, OutputLeavesNoCopyInTheStdioBuffer) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    ASSERT_EQ(dup2(null, STDOUT_FILENO), STDOUT_FILENO);
    std::random_device rd;
    const std::string secret = "SECRET-" + std::to_string(rd()) + std::to_string(rd());
    TerminalConsole().Out("name,url,username,password,note\r\nx,https://x,u," + secret + ",\r\n");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    // glibc's FILE keeps its buffer between these two pointers.
    const char* begin = stdout->_IO_buf_base;
    const char* end = stdout->_IO_buf_end;
    ASSERT_TRUE(begin != nullptr && end > begin);  // the test's own output made one
    const std::string_view buffer(begin, static_cast<std::size_t>(end - begin));
    EXPECT_EQ(buffer.find(secret), std::string_view::npos);
}
#endif

// Backups and restore: what a delete or an edit lost comes back from the backup made before it.

// The listed accounts without their numbers, sorted: the same accounts in any order.
std::vector<std::string> Accounts(const std::string& listed) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < listed.size()) {
        const std::size_t tab = listed.find('\t', start);
        std::size_t end = listed.find("\n", start);
        // A remark may hold a line end: a record line starts with its number and a tab.
        while (end != std::string::npos && end + 1 < listed.size() &&
               !std::isdigit(static_cast<unsigned char>(listed[end + 1]))) {
            end = listed.find('\n', end + 1);
        }
        lines.push_back(listed.substr(tab + 1, end - tab - 1));
        start = end == std::string::npos ? listed.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Deletes the record whose account is name (GBK, as stored); with values, adds them in its place
// (an edit).
void DeleteOrEdit(const std::string& p, const std::string& pw, std::string_view name,
                  std::optional<std::array<std::string, 4>> values = std::nullopt) {
    ASSERT_EQ(OpenDatabase(fs::u8path(p), pw), 1);
    GoToFirstRecord();
    bool found = false;
    for (std::int32_t i = 0; i < GetRecordCount() && !found; ++i) {
        GoToRecord(i + 1);
        found = DecryptField(ReadField("帐号").text.view(), pw).view() == name;
        if (found) {
            ASSERT_EQ(DeleteAndPurgeRecord(CurrentRecordId()), 1);
        }
    }
    ASSERT_TRUE(found) << name;
    if (values) {
        std::vector<std::vector<FieldValue>> r(1);
        for (const std::string& v : *values) {
            r[0].push_back(FieldValue::OfText(EncryptField(v, pw)));
        }
        ASSERT_EQ(AddRecords(r), 1);
    }
    CloseDatabase();
}

std::vector<backup::Entry> BackupsOf(const std::string& p) {
    return backup::List(fs::u8path(p));
}

TEST_F(AccountDbTool, RestoreBringsBackWhatADeleteOrAnEditLost) {
    const std::string db = Filled(u8"数据库.edb", "pass-one");
    const std::vector<std::string> original = Accounts(List(db, "pass-one"));
    ASSERT_EQ(original.size(), 3u);

    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "李四");
    ASSERT_EQ(BackupsOf(db).size(), 1u);  // made before the delete
    const std::string before_delete = Utf8Of(BackupsOf(db)[0].path.filename());

    // By file name in the backups folder; asks PATH's password, then the backup's.
    g_now += std::chrono::minutes(1);
    Result r = Exec({"restore", db, before_delete}, {"pass-one", "pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("brought back 1 of the 3 accounts"), std::string::npos) << r.out;
    EXPECT_EQ(Accounts(List(db, "pass-one")), original);
    EXPECT_EQ(BackupsOf(db).size(), 2u);  // the restore is a change: backed up first

    // An edit: the old values are gone from the file, the backup before it still has them.
    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "王五",
                 std::array<std::string, 4>{"只有标题", "王五", "new-pw", ""});
    const std::string before_edit = Utf8Of(BackupsOf(db)[0].path);
    g_now += std::chrono::minutes(1);
    r = Exec({"restore", db, before_edit}, {"pass-one", "pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("brought back 1 of the 3 accounts"), std::string::npos) << r.out;
    const std::string listed = List(db, "pass-one");
    EXPECT_NE(listed.find("\tpw3\t"), std::string::npos);
    EXPECT_NE(listed.find("\tnew-pw\t"), std::string::npos);

    // Everything already there: nothing added, nothing written.
    const std::string now = ReadBytes(fs::u8path(db));
    r = Exec({"restore", db, before_edit}, {"pass-one", "pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("brought back 0 of the 3"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(fs::u8path(db)), now);

    // A backup that does not exist, and a wrong password for the backup, change nothing.
    r = Exec({"restore", db, U8(u8"数据库-20000101-000000.edb")}, {"pass-one", "pass-one"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_NE(r.err.find("no backup"), std::string::npos) << r.err;
    r = Exec({"restore", db, before_edit}, {"pass-one", "wrong-pass"});
    EXPECT_EQ(r.code, kFailed);
    EXPECT_EQ(ReadBytes(fs::u8path(db)), now);
}

TEST_F(AccountDbTool, RestoreAllPutsTheBackupInPlaceAndKeepsTheFileItReplaced) {
    const std::string db = Filled(u8"数据库.edb", "pass-one");
    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "李四");
    const fs::path first = BackupsOf(db)[0].path;
    const std::string backed_up = ReadBytes(first);
    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "张三");
    const std::string replaced = ReadBytes(fs::u8path(db));

    g_now += std::chrono::minutes(1);
    const Result r = Exec({"restore", db, Utf8Of(first), "--all"}, {"pass-one"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("(3 accounts)"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(fs::u8path(db)), backed_up);
    EXPECT_EQ(Accounts(List(db, "pass-one")).size(), 3u);
    // The file it replaced is now the newest backup.
    const std::vector<backup::Entry> after = BackupsOf(db);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(ReadBytes(after[0].path), replaced);

    // When the current file cannot be backed up, nothing is replaced.
    fs::remove_all(backup::FolderFor(fs::u8path(db)));
    WriteBytes(backup::FolderFor(fs::u8path(db)), "a file where the folder goes");
    const std::string current = ReadBytes(fs::u8path(db));
    WriteBytes(dir_ / "copy.edb", replaced);
    const Result refused = Exec({"restore", db, Utf8Of(dir_ / "copy.edb"), "--all"}, {"pass-one"});
    EXPECT_EQ(refused.code, kFailed);
    EXPECT_NE(refused.err.find("nothing was replaced"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadBytes(fs::u8path(db)), current);
}

TEST_F(AccountDbTool, BackupsAreListedNewestFirstAndResealPutsThemUnderTheNewPassword) {
    const std::string db = Filled(u8"数据库.edb", "pass-one");
    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "李四");  // backup of 3 accounts, 12:01
    g_now += std::chrono::minutes(1);
    DeleteOrEdit(db, "pass-one", "张三");  // backup of 2, 12:02

    g_now += std::chrono::minutes(1);
    Result r = Exec({"passwd", db}, {"pass-one", "pass-two", "pass-two"});  // backup of 1, 12:03
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("stay under the old password; accountdb backups " + db + " --reseal"),
              std::string::npos)
        << r.out;
    // A damaged backup, the newest of all.
    const fs::path damaged =
        backup::FolderFor(fs::u8path(db)) / fs::u8path(u8"数据库-20240514-130000.edb");
    WriteBytes(damaged, "not a database");

    r = Exec({"backups", db}, {"pass-two"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(r.prompts.size(), 1u);
    const std::size_t at_damaged =
        r.out.find("2024-05-14 13:00:00  other password / damaged  format ?");
    const std::size_t at_third =
        r.out.find("2024-05-14 12:03:00  other password / damaged  format ");
    const std::size_t at_second = r.out.find("2024-05-14 12:02:00  other password / damaged");
    const std::size_t at_first = r.out.find("2024-05-14 12:01:00  other password / damaged");
    EXPECT_NE(at_damaged, std::string::npos) << r.out;
    EXPECT_LT(at_damaged, at_third) << r.out;
    EXPECT_LT(at_third, at_second) << r.out;
    EXPECT_LT(at_second, at_first) << r.out;
    EXPECT_NE(at_first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(U8(u8"  sealed  数据库-20240514-120100.edb")), std::string::npos) << r.out;

    // --reseal: the current password, then the old one once; the damaged one is left alone.
    r = Exec({"backups", db, "--reseal"}, {"pass-two", "pass-one"});
    EXPECT_EQ(r.code, kFailed) << r.err;  // one was left as it was
    EXPECT_EQ(r.prompts.size(), 2u);
    EXPECT_NE(r.out.find("3 backups put under the current password, 0 already were, 1 left"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadBytes(damaged), "not a database");
    EXPECT_EQ(BackupsOf(db).size(), 4u);
    EXPECT_FALSE(fs::exists(backup::FolderFor(fs::u8path(db)) / "~reseal"));

    r = Exec({"backups", db}, {"pass-two"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("2024-05-14 12:03:00  1 entries"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2024-05-14 12:02:00  2 entries"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2024-05-14 12:01:00  3 entries"), std::string::npos) << r.out;
    // Restoring from a resealed backup needs only the new password.
    r = Exec({"restore", db, U8(u8"数据库-20240514-120100.edb")}, {"pass-two", "pass-two"});
    ASSERT_EQ(r.code, kOk) << r.err;
    EXPECT_NE(r.out.find("brought back 2 of the 3"), std::string::npos) << r.out;

    // Run again: nothing left to do but the damaged one.
    r = Exec({"backups", db, "--reseal"}, {"pass-two"});
    EXPECT_NE(r.out.find("0 backups put under the current password, 4 already were, 1 left"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.prompts.size(), 1u);
}

TEST_F(AccountDbTool, AFailedBackupIsToldOnceOnStandardErrorInTheRunsLanguage) {
    struct Case {
        Language language;
        std::u8string_view told;
    };
    const Case cases[] = {
        {Language::English,
         u8"accountdb: cannot make a backup: the folder 备份 cannot be made; the "
         u8"write went ahead\n"},
        {Language::Chinese, u8"accountdb: 无法创建备份：无法建立“备份”文件夹；写入照常进行\n"},
    };
    for (const Case& c : cases) {
        backup::ResetFailuresForTesting();
        const std::string db =
            Filled(c.language == Language::English ? u8"en.edb" : u8"zh.edb", "pass-one");
        WriteBytes(backup::FolderFor(fs::u8path(db)), "a file where the folder goes");
        const std::vector<std::string> values = {"pass-one", "https://x.example/", "me", "pw", ""};
        Result r = Exec({"add", db}, values, c.language);
        ASSERT_EQ(r.code, kOk) << r.err;
        EXPECT_EQ(r.err, U8(c.told));
        // The next write fails the same way and is not told again; the writes were done.
        r = Exec({"add", db}, values, c.language);
        ASSERT_EQ(r.code, kOk) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Accounts(List(db, "pass-one")).size(), 5u);
    }
}

}  // namespace
}  // namespace ob::tool
