// The account store's operations: results, positions, passwords, the password question, fatal
// errors, failed and concurrent writes, and the derived-key cache.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "base/fatal.h"
#include "base/sys.h"
#include "store/account_database.h"
#include "store/crypto.h"
#include "store/db_format.h"
#include "store/db_testing.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "tests/support/deep_folder.h"

namespace ob {
namespace {

namespace fs = std::filesystem;

struct FatalRaised : std::runtime_error {
    int code;
    FatalRaised(int c, std::string_view m) : std::runtime_error(std::string(m)), code(c) {}
};
[[noreturn]] void ThrowFatal(int code, std::string_view message) {
    throw FatalRaised(code, message);
}

std::vector<std::uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const fs::path& p, std::span<const std::uint8_t> b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void WriteText(const fs::path& p, std::string_view s) {
    WriteBytes(p, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::vector<FieldValue> Rec(std::string_view a, std::string_view b = "", std::string_view c = "",
                            std::string_view d = "") {
    return {FieldValue::OfText(a), FieldValue::OfText(b), FieldValue::OfText(c),
            FieldValue::OfText(d)};
}

using Recs = std::vector<std::vector<FieldValue>>;

// prefix followed by the number (built so that GCC 12's -Wrestrict false alarm stays away).
std::string Numbered(std::string_view prefix, long long i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

std::string Url() {
    return std::string(ReadField("网址").text.view());
}

// The script of the password question: answers to give, and the status lines seen.
struct PromptScript {
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> asked;
};
PromptScript* g_script = nullptr;
std::optional<SecureString> ScriptedPrompt(std::string_view status) {
    g_script->asked.emplace_back(status);
    (void)GetRecordCount();  // the question is asked without holding the store
    if (g_script->asked.size() > g_script->answers.size() ||
        !g_script->answers[g_script->asked.size() - 1]) {
        return std::nullopt;
    }
    return SecureString(*g_script->answers[g_script->asked.size() - 1]);
}

// A clock that tests move forward.
std::atomic<long long> g_clock_offset_s{0};
std::chrono::steady_clock::time_point TestClock() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_clock_offset_s.load());
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ =
            fs::temp_directory_path() /
            fs::path(u8"帐号库测试-" +
                     std::u8string(reinterpret_cast<const char8_t*>(std::to_string(rd()).c_str())));
        fs::create_directories(dir_);
        SetArgon2CostForTesting(32, 1, 1);
        old_fatal_ = SetFatalErrorHandler(ThrowFatal);
        SetPasswordPromptHandler(nullptr);
        db::SetStoreClockForTesting(TestClock);
        g_clock_offset_s = 0;
    }
    void TearDown() override {
        CloseDatabase();
        fileio::SetAtomicReplaceFailureForTesting(0);
        SetPasswordPromptHandler(nullptr);
        SetFatalErrorHandler(old_fatal_);
        SetArgon2CostForTesting(0, 0, 0);
        db::SetStoreClockForTesting(nullptr);
        std::error_code ec;
        fs::permissions(dir_ / u8"数据库.edb", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path NewDb(std::vector<db::FieldDef> fields = db::AccountFields(),
                   const char8_t* name = u8"数据库.edb") {
        const fs::path p = dir_ / name;
        WriteBytes(p, *db::NewDatabaseImage(std::move(fields)));
        return p;
    }
    // A database of n records ("u1", "a1", "p1", "r1" ...) with that access password.
    fs::path Filled(int n, std::string_view password = "", const char8_t* name = u8"数据库.edb") {
        const fs::path p = NewDb(db::AccountFields(), name);
        EXPECT_EQ(OpenDatabase(p), 1);
        for (int i = 1; i <= n; ++i) {
            const std::string s = std::to_string(i);
            EXPECT_EQ(AddRecord(Rec("u" + s, "a" + s, "p" + s, "r" + s)), 1);
        }
        if (!password.empty()) {
            EXPECT_EQ(SetDatabasePassword(password), 1);
        }
        CloseDatabase();
        return p;
    }

    fs::path dir_;
    FatalErrorHandler old_fatal_ = nullptr;
};

TEST_F(StoreTest, EmptyTable) {
    ASSERT_EQ(OpenDatabase(NewDb()), 1);
    EXPECT_EQ(GetRecordCount(), 0);
    GoToFirstRecord();
    EXPECT_EQ(SkipRecord(), 0);
    FieldValue v = ReadField("网址");
    EXPECT_EQ(v.kind, FieldKind::Text);
    EXPECT_TRUE(v.text.empty());
    EXPECT_EQ(GoToRecord(1), 1);
    EXPECT_EQ(CurrentRecordId(), 0u);  // position 0 is the end position
    EXPECT_EQ(DeleteCurrentRecord(), 0);
    EXPECT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 0);
}

TEST_F(StoreTest, WalkSkipAndGoToRecordBounds) {
    ASSERT_EQ(OpenDatabase(Filled(3)), 1);
    // The list rebuild's walk: the i-th pass reads record i.
    GoToFirstRecord();
    const int n = GetRecordCount();
    ASSERT_EQ(n, 3);
    for (int i = 1; i <= n; ++i) {
        EXPECT_EQ(Url(), Numbered("u", i));
        EXPECT_EQ(ReadField("备注").text.view(), Numbered("r", i));
        EXPECT_EQ(SkipRecord(), 1);
    }
    // From record 3, a step reaches the end position; the next fails.
    EXPECT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(SkipRecord(), 1);
    EXPECT_EQ(SkipRecord(), 0);
    EXPECT_EQ(CurrentRecordId(), 0u);
    FieldValue end = ReadField("密码");
    EXPECT_EQ(end.kind, FieldKind::Text);
    EXPECT_TRUE(end.text.empty());
    EXPECT_EQ(DeleteCurrentRecord(), 0);

    const std::pair<std::int32_t, const char*> cases[] = {
        {INT_MIN, "u1"}, {-5, "u1"}, {0, "u1"},  {1, "u1"},       {2, "u2"},
        {3, "u3"},       {4, "u3"},  {99, "u3"}, {INT_MAX, "u3"},
    };
    for (const auto& [number, url] : cases) {
        EXPECT_EQ(GoToRecord(number), 1) << number;
        EXPECT_EQ(Url(), url) << number;
    }
}

TEST_F(StoreTest, EveryOperationWithoutCurrentDatabase) {
    CloseDatabase();
    CloseDatabase();
    EXPECT_EQ(GetRecordCount(), 0);
    GoToFirstRecord();
    EXPECT_EQ(SkipRecord(), 0);
    EXPECT_EQ(GoToRecord(1), 0);
    EXPECT_EQ(DeleteCurrentRecord(), 0);
    EXPECT_EQ(PurgeDeletedRecords(), 0);
    EXPECT_EQ(SetDatabasePassword("abcdef"), 0);
    EXPECT_EQ(AddRecord(Rec("x")), 0);
    EXPECT_EQ(CurrentRecordId(), 0u);
    EXPECT_EQ(GoToRecordId(1), 0);
    try {
        ReadField("网址");
        FAIL() << "ReadField returned without a current database";
    } catch (const FatalRaised& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.what(), "未指定当前数据库或者指定数据库未打开");
    }
}

TEST_F(StoreTest, ReadFieldOfUnknownNameIsFatalAndLeavesTheStore) {
    ASSERT_EQ(OpenDatabase(Filled(2)), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    for (const char* name : {"网站", "", "网址 "}) {
        try {
            ReadField(name);
            FAIL() << "no fatal error for " << name;
        } catch (const FatalRaised& e) {
            EXPECT_EQ(e.code, 0);
            EXPECT_STREQ(e.what(), "指定字段不存在");
        }
    }
    EXPECT_EQ(Url(), "u2");
    EXPECT_EQ(GetRecordCount(), 2);
}

TEST_F(StoreTest, OpenWithAndWithoutAccessPassword) {
    PromptScript script;
    g_script = &script;
    SetPasswordPromptHandler(ScriptedPrompt);
    const fs::path plain = Filled(2, "", u8"无密码.edb");
    const fs::path locked = Filled(2, "Secret", u8"有密码.edb");
    struct Case {
        const fs::path* path;
        std::optional<std::string> password;
        int result;
    };
    const Case cases[] = {
        {&plain, std::nullopt, 1},  {&plain, "", 1},       {&plain, "?", 1},
        {&plain, "x", 0},           {&plain, " ", 0},      {&plain, "??", 0},
        {&locked, std::nullopt, 0}, {&locked, "", 0},      {&locked, "secret", 0},
        {&locked, "Secret ", 0},    {&locked, "Secre", 0}, {&locked, "Secret", 1},
    };
    for (const Case& c : cases) {
        const int r = c.password ? OpenDatabase(*c.path, *c.password) : OpenDatabase(*c.path);
        EXPECT_EQ(r, c.result) << c.path->filename().string() << " / "
                               << c.password.value_or("(none)");
        if (r == 1) {
            EXPECT_EQ(Url(), "u1");  // position 0
            EXPECT_EQ(GetRecordCount(), 2);
        } else {
            EXPECT_EQ(GoToRecord(1), 0);  // nothing is open after a failure
        }
        CloseDatabase();
    }
    EXPECT_TRUE(script.asked.empty());  // "?" on a file without password asks nothing

    const std::vector<fs::path> not_databases = {dir_ / "missing.edb", dir_ / "text.edb",
                                                 dir_ / "empty.edb", dir_, fs::path()};
    WriteText(dir_ / "text.edb", "just some text, not a database\r\n");
    WriteText(dir_ / "empty.edb", "");
    for (const fs::path& p : not_databases) {
        EXPECT_EQ(OpenDatabase(p), 0) << p;
        EXPECT_EQ(OpenDatabase(p, "Secret"), 0) << p;
        EXPECT_EQ(IsDatabaseEncrypted(p), 0) << p;
    }
    g_script = nullptr;
}

// Each failed open says why through the overload that reports it; the result stays 1 or 0.
TEST_F(StoreTest, OpenReportsWhyItFailed) {
    const fs::path plain = Filled(2, "", u8"无密码.edb");
    const fs::path locked = Filled(2, "Secret", u8"有密码.edb");
    WriteText(dir_ / "text.edb", "just some text, not a database\r\n");
    WriteText(dir_ / "empty.edb", "");
    std::vector<std::uint8_t> bytes = FileBytes(plain);
    bytes[db::kHeaderSize + 2] ^= 1;  // the body of a file without password: its checksum fails
    WriteBytes(dir_ / "changed.edb", bytes);
    bytes = FileBytes(plain);
    bytes.pop_back();
    WriteBytes(dir_ / "cut.edb", bytes);
    bytes = FileBytes(locked);
    bytes[db::kHeaderSize + 2] ^= 1;  // a sealed body: the seal cannot tell it from a wrong key
    WriteBytes(dir_ / "sealed-changed.edb", bytes);
    // Larger than any file the format allows, whatever its header says (sparse: nothing written).
    WriteBytes(dir_ / "huge.edb", FileBytes(plain));
    fs::resize_file(dir_ / "huge.edb", db::kHeaderSize + db::kMaxBodySize + 33);
    fs::create_directories(dir_ / "folder.edb");
    struct Case {
        fs::path path;
        std::string password;
        OpenFailure why;
    };
    const Case cases[] = {
        {plain, "", OpenFailure::None},
        {plain, "x", OpenFailure::WrongPassword},
        {locked, "Secret", OpenFailure::None},
        {locked, "secret", OpenFailure::WrongPassword},
        {locked, "", OpenFailure::WrongPassword},
        {dir_ / "sealed-changed.edb", "Secret", OpenFailure::WrongPassword},
        {dir_ / "missing.edb", "", OpenFailure::NotFound},
        {dir_ / "no-such-folder" / "x.edb", "Secret", OpenFailure::NotFound},
        {fs::path(), "", OpenFailure::NotFound},
        {dir_ / "text.edb", "", OpenFailure::Damaged},
        {dir_ / "empty.edb", "", OpenFailure::Damaged},
        {dir_ / "changed.edb", "", OpenFailure::Damaged},
        {dir_ / "cut.edb", "", OpenFailure::Damaged},
        {dir_ / "huge.edb", "", OpenFailure::TooLarge},
        {dir_ / "folder.edb", "", OpenFailure::Failed},
    };
    for (const Case& c : cases) {
        OpenFailure why = OpenFailure::Failed;
        const int r = OpenDatabase(c.path, c.password, &why);
        EXPECT_EQ(why, c.why) << c.path << " / " << c.password;
        EXPECT_EQ(r, c.why == OpenFailure::None ? 1 : 0) << c.path;
        EXPECT_EQ(OpenDatabase(c.path, c.password, nullptr), 0) << c.path;  // open, or failing
        CloseDatabase();
    }

    // The file that is open already; and the question: cancelled, three wrong answers, no one to
    // ask.
    ASSERT_EQ(OpenDatabase(locked, "Secret"), 1);
    OpenFailure why = OpenFailure::None;
    EXPECT_EQ(OpenDatabase(locked, "Secret", &why), 0);
    EXPECT_EQ(why, OpenFailure::Locked);
    EXPECT_EQ(Url(), "u1");
    CloseDatabase();
    const std::pair<std::vector<std::optional<std::string>>, OpenFailure> asked[] = {
        {{std::nullopt}, OpenFailure::Cancelled},
        {{"a", "b", ""}, OpenFailure::WrongPassword},
        {{"a", "Secret"}, OpenFailure::None},
    };
    SetPasswordPromptHandler(ScriptedPrompt);
    for (const auto& [answers, expected] : asked) {
        PromptScript script{answers, {}};
        g_script = &script;
        EXPECT_EQ(OpenDatabase(locked, "?", &why), expected == OpenFailure::None ? 1 : 0);
        EXPECT_EQ(why, expected);
        CloseDatabase();
    }
    g_script = nullptr;
    SetPasswordPromptHandler(nullptr);
    EXPECT_EQ(OpenDatabase(locked, "?", &why), 0);
    EXPECT_EQ(why, OpenFailure::Failed);
}

TEST_F(StoreTest, QuestionMarkAsksUpToThreeTimes) {
    const fs::path p = Filled(1, "right");
    const std::string left2 = "密码错误，您还有 2 次重新输入的机会。";
    const std::string left1 = "密码错误，您还有 1 次重新输入的机会。";
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> answers;
        int result;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"cancel", {std::nullopt}, 0, {""}},
        {"right at once", {"right"}, 1, {""}},
        {"right at the second", {"wrong", "right"}, 1, {"", left2}},
        {"empty fails an attempt", {"", "right"}, 1, {"", left2}},
        {"right at the third", {"wrong", "", "right"}, 1, {"", left2, left1}},
        {"three wrong", {"wrong", "Right", "right "}, 0, {"", left2, left1}},
        {"cancel at the second", {"wrong", std::nullopt, "right"}, 0, {"", left2}},
        {"never a fourth", {"a", "b", "c", "right"}, 0, {"", left2, left1}},
    };
    SetPasswordPromptHandler(ScriptedPrompt);
    for (const Case& c : cases) {
        PromptScript script{c.answers, {}};
        g_script = &script;
        SecureString opened_with("unchanged");
        EXPECT_EQ(OpenDatabase(p, "?", opened_with), c.result) << c.what;
        EXPECT_EQ(script.asked, c.asked) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(Url(), "u1");
            EXPECT_EQ(opened_with.view(), "right") << c.what;  // the answer that opened it
        }
        CloseDatabase();
    }
    SetPasswordPromptHandler(nullptr);  // nothing to ask with: the open fails
    EXPECT_EQ(OpenDatabase(p, "?"), 0);
    g_script = nullptr;
}

TEST_F(StoreTest, IsDatabaseEncryptedLooksOnlyAtTheHeader) {
    const fs::path plain = Filled(1, "", u8"无密码.edb");
    const fs::path locked = Filled(1, "abcdef", u8"有密码.edb");
    EXPECT_EQ(IsDatabaseEncrypted(plain), 0);
    EXPECT_EQ(IsDatabaseEncrypted(locked), 1);
    std::vector<std::uint8_t> cut = FileBytes(locked);
    cut.pop_back();
    WriteBytes(dir_ / "cut.edb", cut);
    EXPECT_EQ(IsDatabaseEncrypted(dir_ / "cut.edb"), 0);

    // The open database tells its own state, also right after its password changed.
    ASSERT_EQ(OpenDatabase(plain), 1);
    ASSERT_EQ(AddRecord(Rec("u2")), 1);
    EXPECT_EQ(IsDatabaseEncrypted(plain), 0);
    ASSERT_EQ(SetDatabasePassword("123456"), 1);
    EXPECT_EQ(IsDatabaseEncrypted(plain), 1);
    EXPECT_EQ(IsDatabaseEncrypted(locked), 1);
    EXPECT_EQ(GetRecordCount(), 2);
    EXPECT_EQ(Url(), "u2");
}

TEST_F(StoreTest, SetDatabasePassword) {
    const fs::path p = Filled(3);
    ASSERT_EQ(OpenDatabase(p), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    const std::vector<std::uint8_t> before = FileBytes(p);
    EXPECT_EQ(SetDatabasePassword("?"), 0);
    EXPECT_EQ(FileBytes(p), before);
    EXPECT_EQ(SetDatabasePassword("abc123"), 1);
    EXPECT_EQ(Url(), "u2");  // the position stays
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p), 0);
    EXPECT_EQ(OpenDatabase(p, "abc12"), 0);
    ASSERT_EQ(OpenDatabase(p, "abc123"), 1);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(GoToRecord(i), 1);
        EXPECT_EQ(ReadField("帐号").text.view(), "a" + std::to_string(i));
    }
    // Changed again, then any length; then removed.
    const std::string long_password(10000, 'k');
    EXPECT_EQ(SetDatabasePassword(long_password), 1);
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p, "abc123"), 0);
    ASSERT_EQ(OpenDatabase(p, long_password), 1);
    EXPECT_EQ(SetDatabasePassword("?"), 0);
    EXPECT_EQ(SetDatabasePassword(""), 1);
    CloseDatabase();
    EXPECT_EQ(IsDatabaseEncrypted(p), 0);
    EXPECT_EQ(OpenDatabase(p, long_password), 0);
    ASSERT_EQ(OpenDatabase(p), 1);
    EXPECT_EQ(GetRecordCount(), 3);
    // The program's own passwords get Argon2id at the full cost, in a version-3 file.
    SetArgon2CostForTesting(0, 0, 0);
    ASSERT_EQ(SetDatabasePassword("abcdef"), 1);
    const db::Header h = *db::ParseHeader(FileBytes(p));
    EXPECT_EQ(h.version, db::kIdentityFormatVersion);
    ASSERT_TRUE(h.kdf == db::KdfParams::Argon2id(db::kDefaultArgon2Cost));
    EXPECT_GE(h.kdf.argon2.memory_kib, 64u * 1024);
    EXPECT_GE(h.kdf.argon2.passes, 3u);
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p, "abcdef"), 1);
}

TEST_F(StoreTest, PasswordChangeRewritesEveryTextValueInTheSameWrite) {
    const fs::path p =
        NewDb({{"网址", FieldKind::Text}, {"号", FieldKind::Number}, {"帐号", FieldKind::Text}});
    ASSERT_EQ(OpenDatabase(p), 1);
    for (int i = 1; i <= 4; ++i) {
        const FieldValue r[] = {FieldValue::OfText(Numbered("u", i)), FieldValue::OfNumber(i + 0.5),
                                FieldValue::OfText(i == 2 ? "" : "帐号" + std::to_string(i))};
        ASSERT_EQ(AddRecord(r), 1);
    }
    ASSERT_EQ(GoToRecord(3), 1);
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    const std::uint64_t id2 = CurrentRecordId();
    const auto wrapped = [](std::string_view v) -> std::optional<SecureString> {
        std::string s(v);  // appended in place: GCC 12's -Wrestrict false alarm stays away
        s.insert(s.begin(), '<');
        s += '>';
        return SecureString(s);
    };

    // A value the rewrite refuses: nothing changes, and every value was still offered.
    const std::vector<std::uint8_t> before = FileBytes(p);
    int offered = 0;
    EXPECT_EQ(SetDatabasePasswordAndRewrite("new-pass",
                                            [&](std::string_view v) -> std::optional<SecureString> {
                                                ++offered;
                                                return v == "u1" ? std::nullopt : wrapped(v);
                                            }),
              0);
    EXPECT_EQ(offered, 7);  // the empty account of record 2 is not offered
    EXPECT_EQ(FileBytes(p), before);
    EXPECT_EQ(Url(), "u2");
    EXPECT_EQ(IsDatabaseEncrypted(p), 0);

    ASSERT_EQ(SetDatabasePasswordAndRewrite("new-pass", wrapped), 1);
    EXPECT_EQ(CurrentRecordId(), id2);  // the position stays
    EXPECT_EQ(Url(), "<u2>");
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p), 0);
    ASSERT_EQ(OpenDatabase(p, "new-pass"), 1);
    ASSERT_EQ(GetRecordCount(), 4);
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(GoToRecord(i), 1);
        EXPECT_EQ(Url(), "<u" + std::to_string(i) + ">");
        EXPECT_EQ(ReadField("号").number, i + 0.5);
        EXPECT_EQ(ReadField("帐号").text.view(),
                  i == 2 ? std::string() : "<帐号" + std::to_string(i) + ">");
    }
    ASSERT_EQ(GoToRecordId(id2), 1);
    EXPECT_EQ(Url(), "<u2>");
    // The deletion mark stayed: the purge removes record 3 only.
    ASSERT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 3);
    ASSERT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(Url(), "<u4>");
}

TEST_F(StoreTest, TheOpenDatabaseCannotBeOpenedAgain) {
    const fs::path p = Filled(3, "pw1234");
    const fs::path other = Filled(0, "", u8"另一个.edb");
    ASSERT_EQ(OpenDatabase(p, "pw1234"), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    std::vector<fs::path> spellings = {p, dir_ / "." / p.filename(),
                                       dir_ / "sub" / ".." / p.filename()};
    spellings.push_back(dir_ / fs::path(u8"数据库.EDB"));
    for (const fs::path& s : spellings) {
        EXPECT_EQ(OpenDatabase(s, "pw1234"), 0) << s;
        EXPECT_EQ(Url(), "u2") << s;  // still current, at its position
    }
    // Another file opens in its place.
    EXPECT_EQ(OpenDatabase(other), 1);
    EXPECT_EQ(GetRecordCount(), 0);
    EXPECT_EQ(OpenDatabase(p, "pw1234"), 1);
    EXPECT_EQ(GetRecordCount(), 3);
}

TEST_F(StoreTest, AddRecordByPositionAndByteExact) {
    const fs::path p = Filled(2);
    ASSERT_EQ(OpenDatabase(p), 1);
    std::string big;
    for (int i = 0; i < 6000; ++i) {
        big.push_back(static_cast<char>(1 + i % 255));  // every byte value but 0
    }
    const std::string gbk = "中文备注：测试";
    ASSERT_EQ(AddRecord(Rec(big, "", gbk, big + big)), 1);
    EXPECT_EQ(GetRecordCount(), 3);
    EXPECT_EQ(Url(), big);  // the new record is current
    EXPECT_EQ(ReadField("帐号").text.view(), "");
    EXPECT_EQ(ReadField("密码").text.view(), gbk);
    EXPECT_EQ(ReadField("备注").text.view(), big + big);

    // Values beyond the fields are ignored; fields without a value get the empty text.
    std::vector<FieldValue> five = Rec("5a", "5b", "5c", "5d");
    five.push_back(FieldValue::OfNumber(7));
    ASSERT_EQ(AddRecord(five), 1);
    EXPECT_EQ(ReadField("备注").text.view(), "5d");
    const std::vector<FieldValue> one = {FieldValue::OfText("only")};
    ASSERT_EQ(AddRecord(one), 1);
    EXPECT_EQ(ReadField("密码").text.view(), "");
    ASSERT_EQ(AddRecord({}), 1);
    EXPECT_EQ(Url(), "");
    EXPECT_EQ(GetRecordCount(), 6);

    // A value of the wrong kind fails before anything is written.
    ASSERT_EQ(GoToRecord(2), 1);
    const std::vector<std::uint8_t> before = FileBytes(p);
    std::vector<FieldValue> wrong = Rec("a", "b", "c", "d");
    wrong[2] = FieldValue::OfNumber(3);
    EXPECT_EQ(AddRecord(wrong), 0);
    EXPECT_EQ(FileBytes(p), before);
    EXPECT_EQ(GetRecordCount(), 6);
    EXPECT_EQ(Url(), "u2");

    // All of it is on disk.
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(p), 1);
    ASSERT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(Url(), big);
    EXPECT_EQ(ReadField("备注").text.view(), big + big);
}

TEST_F(StoreTest, NumberFieldsAndOtherSchemas) {
    const fs::path p = NewDb({{"网址", FieldKind::Number}, {"帐号", FieldKind::Text}});
    ASSERT_EQ(OpenDatabase(p), 1);
    const FieldValue wrong[] = {FieldValue::OfText("http://x"), FieldValue::OfText("a")};
    EXPECT_EQ(AddRecord(wrong), 0);
    const FieldValue right[] = {FieldValue::OfNumber(12.5), FieldValue::OfText("a"),
                                FieldValue::OfText("ignored")};
    ASSERT_EQ(AddRecord(right), 1);
    FieldValue v = ReadField("网址");
    EXPECT_EQ(v.kind, FieldKind::Number);
    EXPECT_EQ(v.number, 12.5);
    EXPECT_EQ(ReadField("帐号").text.view(), "a");
    EXPECT_THROW(ReadField("密码"), FatalRaised);
    CloseDatabase();

    ASSERT_EQ(OpenDatabase(NewDb({{"帐号", FieldKind::Text}}, u8"无网址.edb")), 1);
    EXPECT_EQ(AddRecord(Rec("a", "b")), 1);
    EXPECT_THROW(ReadField("网址"), FatalRaised);
}

TEST_F(StoreTest, DeleteMarksAndPurgeRemoves) {
    const fs::path p = Filled(3);
    ASSERT_EQ(OpenDatabase(p), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    EXPECT_EQ(DeleteCurrentRecord(), 1);
    EXPECT_EQ(DeleteCurrentRecord(), 1);  // a marked record stays marked
    EXPECT_EQ(GetRecordCount(), 3);
    EXPECT_EQ(Url(), "u2");  // reads like any other, position unchanged
    // The mark is on disk.
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(p), 1);
    EXPECT_EQ(GetRecordCount(), 3);
    ASSERT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 2);
    EXPECT_EQ(Url(), "u1");  // position 0
    ASSERT_EQ(GoToRecord(2), 1);
    EXPECT_EQ(Url(), "u3");
    EXPECT_EQ(PurgeDeletedRecords(), 1);  // nothing marked: still 1, position 0
    EXPECT_EQ(Url(), "u1");
    EXPECT_EQ(GetRecordCount(), 2);
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(p), 1);
    EXPECT_EQ(GetRecordCount(), 2);
    ASSERT_EQ(GoToRecord(2), 1);
    EXPECT_EQ(Url(), "u3");
}

// The list's whole operations: batches from an identity on that leave the position alone, and a
// deletion by identity that purges in the same write.
TEST_F(StoreTest, RecordBatchesAndDeleteByIdentity) {
    const fs::path p = Filled(5);
    ASSERT_EQ(OpenDatabase(p), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    ASSERT_EQ(AddRecords(Recs{Rec("", "hidden")}), 1);  // record 6: passed over
    ASSERT_EQ(AddRecords(Recs{Rec("u7")}), 1);
    const std::array<std::string_view, 4> fields = {"网址", "帐号", "密码", "备注"};
    RecordBatch batch;
    auto urls = [&] {
        std::vector<std::string> u;
        for (const RecordTexts& r : batch.records) {
            u.emplace_back(r.texts[0].view());
        }
        return u;
    };
    // All, two at a time; the walk goes on from next_id.
    std::vector<std::string> all;
    std::uint64_t from = 0;
    do {
        ASSERT_EQ(ReadRecordBatch(from, fields, 2, 100, batch), BatchStatus::Ok);
        EXPECT_LE(batch.records.size(), 2u);
        for (const std::string& u : urls()) {
            all.push_back(u);
        }
        from = batch.next_id;
    } while (from != 0);
    EXPECT_EQ(all, (std::vector<std::string>{"u1", "u2", "u3", "u4", "u5", "u7"}));
    EXPECT_EQ(Url(), "u2");  // the position did not move

    // Passes count the records looked at, listed or not.
    ASSERT_EQ(GoToRecord(5), 1);
    const std::uint64_t id5 = CurrentRecordId();
    ASSERT_EQ(ReadRecordBatch(id5, fields, 10, 2, batch), BatchStatus::Ok);
    EXPECT_EQ(urls(), std::vector<std::string>{"u5"});
    ASSERT_EQ(GoToRecord(7), 1);
    EXPECT_EQ(batch.next_id, CurrentRecordId());
    // A record that has gone: the batch starts at the next identity.
    ASSERT_EQ(DeleteAndPurgeRecord(id5), 1);
    EXPECT_EQ(GetRecordCount(), 6);
    EXPECT_EQ(Url(), "u1");  // the position is the first record, as after a purge
    ASSERT_EQ(ReadRecordBatch(id5, fields, 10, 10, batch), BatchStatus::Ok);
    EXPECT_EQ(urls(), std::vector<std::string>{"u7"});
    EXPECT_EQ(batch.next_id, 0u);
    EXPECT_EQ(DeleteAndPurgeRecord(id5), 0);

    // A missing field, and no database.
    const std::array<std::string_view, 4> odd = {"网址", "帐号", "口令", "备注"};
    EXPECT_EQ(ReadRecordBatch(0, odd, 10, 10, batch), BatchStatus::MissingField);
    CloseDatabase();
    EXPECT_EQ(ReadRecordBatch(0, fields, 10, 10, batch), BatchStatus::NoDatabase);
    EXPECT_EQ(DeleteAndPurgeRecord(1), 0);
    ASSERT_EQ(OpenDatabase(p), 1);
    EXPECT_EQ(GetRecordCount(), 6);  // the deletion is on disk
}

// The whole table in one call, without a cursor: every record, the ones without URL and the
// deletion-marked ones too; a missing field or one of another kind is a status, not a fatal error.
TEST_F(StoreTest, ReadAllRecordsReadsEveryRecordWithoutMovingThePosition) {
    const fs::path p = Filled(3);
    ASSERT_EQ(OpenDatabase(p), 1);
    ASSERT_EQ(AddRecords(Recs{Rec("", "no url", "pw", "r")}), 1);
    ASSERT_EQ(GoToRecord(2), 1);
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    std::vector<RecordTexts> all{RecordTexts{}};  // emptied first
    ASSERT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::Ok);
    ASSERT_EQ(all.size(), 4u);
    const std::vector<std::array<std::string, 4>> expected = {{"u1", "a1", "p1", "r1"},
                                                              {"u2", "a2", "p2", "r2"},
                                                              {"u3", "a3", "p3", "r3"},
                                                              {"", "no url", "pw", "r"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(GoToRecord(static_cast<std::int32_t>(i + 1)), 1);
        EXPECT_EQ(all[i].id, CurrentRecordId()) << i;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(all[i].texts[k].view(), expected[i][k]) << i << "/" << k;
        }
    }
    ASSERT_EQ(GoToRecord(2), 1);
    ASSERT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::Ok);
    EXPECT_EQ(Url(), "u2");  // the position did not move
    const std::array<std::string_view, 4> odd = {"网址", "帐号", "口令", "备注"};
    EXPECT_EQ(ReadAllRecords(odd, all), BatchStatus::MissingField);
    EXPECT_TRUE(all.empty());
    CloseDatabase();
    EXPECT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::NoDatabase);

    // A field of another kind; and an empty table reads as Ok whatever its fields.
    const fs::path numbers =
        NewDb({{"网址", FieldKind::Text}, {"帐号", FieldKind::Number}}, u8"数字.edb");
    ASSERT_EQ(OpenDatabase(numbers), 1);
    EXPECT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::Ok);
    EXPECT_TRUE(all.empty());
    const std::vector<FieldValue> one = {FieldValue::OfText("u"), FieldValue::OfNumber(1)};
    ASSERT_EQ(AddRecord(one), 1);
    const std::array<std::string_view, 4> text_then_number = {"网址", "网址", "网址", "帐号"};
    EXPECT_EQ(ReadAllRecords(text_then_number, all), BatchStatus::NotText);
    EXPECT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::NotText);
}

TEST_F(StoreTest, RecordIdsFindRecordsAgain) {
    ASSERT_EQ(OpenDatabase(Filled(3)), 1);
    ASSERT_EQ(GoToRecord(3), 1);
    const std::uint64_t third = CurrentRecordId();
    ASSERT_EQ(GoToRecord(1), 1);
    const std::uint64_t first = CurrentRecordId();
    EXPECT_NE(first, third);
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    ASSERT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GoToRecordId(first), 0);
    EXPECT_EQ(Url(), "u2");  // unchanged by the failure
    EXPECT_EQ(GoToRecordId(third), 1);
    EXPECT_EQ(Url(), "u3");
    ASSERT_EQ(AddRecord(Rec("u4")), 1);
    EXPECT_GT(CurrentRecordId(), third);
}

TEST_F(StoreTest, ProtectedFileHoldsNothingReadable) {
    const fs::path p = Filled(0, "abcdef");
    ASSERT_EQ(OpenDatabase(p, "abcdef"), 1);
    ASSERT_EQ(AddRecord(Rec("VISIBLE-URL", "VISIBLE-ACCOUNT", "VISIBLE-PASS", "中文备注")), 1);
    const std::vector<std::uint8_t> b = FileBytes(p);
    const std::string s(b.begin(), b.end());
    for (const char* t : {"VISIBLE", "中文备注", "网址", "abcdef"}) {
        EXPECT_EQ(s.find(t), std::string::npos) << t;
    }
}

// Damaged protected files: every cut and every changed byte fails to open, without a crash.
TEST_F(StoreTest, DamagedFilesFailToOpen) {
    const fs::path good = Filled(2, "abcdef");
    const std::vector<std::uint8_t> bytes = FileBytes(good);
    const fs::path p = dir_ / "damaged.edb";
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        WriteBytes(p, std::span(bytes).first(n));
        EXPECT_EQ(OpenDatabase(p, "abcdef"), 0) << "cut at " << n;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::vector<std::uint8_t> b = bytes;
        b[i] ^= 0x01;  // keeps a changed derivation cost small or out of bounds
        WriteBytes(p, b);
        EXPECT_EQ(OpenDatabase(p, "abcdef"), 0) << "byte " << i;
    }
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    WriteBytes(p, longer);
    EXPECT_EQ(OpenDatabase(p, "abcdef"), 0);
    EXPECT_EQ(OpenDatabase(good, "abcdef"), 1);
}

// A header that asks for a derivation beyond the bounds is refused before anything is derived.
TEST_F(StoreTest, OutOfBoundDerivationIsRefusedBeforeDeriving) {
    const fs::path good = Filled(1, "abcdef");
    const std::vector<std::uint8_t> bytes = FileBytes(good);
    ASSERT_EQ(bytes[8], db::kIdentityFormatVersion);
    struct Change {
        std::size_t at, size;
        std::uint32_t value;
    };
    const std::pair<const char*, std::vector<Change>> cases[] = {
        {"all the memory", {{60, 4, 0xFFFFFFFF}}},
        {"memory beyond the bound", {{60, 4, db::kMaxArgon2MemoryKib + 1}}},
        {"a million passes", {{16, 4, 1'000'000}}},
        {"memory times passes", {{60, 4, db::kMaxArgon2MemoryKib}, {16, 4, db::kMaxArgon2Passes}}},
        {"65535 lanes", {{14, 2, 0xFFFF}}},
    };
    const fs::path p = dir_ / "crafted.edb";
    for (const auto& [what, changes] : cases) {
        std::vector<std::uint8_t> b = bytes;
        for (const Change& c : changes) {
            std::memcpy(&b[c.at], &c.value, c.size);  // the build hosts are little-endian
        }
        WriteBytes(p, b);
        const std::uint64_t n = db::KeyDerivationCount();
        EXPECT_EQ(IsDatabaseEncrypted(p), 0) << what;
        EXPECT_EQ(OpenDatabase(p, "abcdef"), 0) << what;
        EXPECT_EQ(db::KeyDerivationCount(), n) << what;
    }
}

// What a failed write must leave: the file byte for byte, the records and the position.
TEST_F(StoreTest, FailedWritesChangeNothing) {
    struct Op {
        const char* name;
        int (*run)();
    };
    const Op ops[] = {
        {"AddRecord", [] { return AddRecord(Rec("new")); }},
        {"AddRecords",
         [] {
             return AddRecords(Recs{Rec("new1"), Rec("new2")});
         }},
        {"DeleteCurrentRecord", [] { return DeleteCurrentRecord(); }},
        {"PurgeDeletedRecords", [] { return PurgeDeletedRecords(); }},
        {"SetDatabasePassword", [] { return SetDatabasePassword("newpass"); }},
        {"SetDatabasePasswordAndRewrite",
         [] {
             return SetDatabasePasswordAndRewrite("newpass", [](std::string_view v) {
                 return std::optional<SecureString>(std::string(v) + "'");
             });
         }},
    };
    const fs::path p = Filled(4, "oldpass");
    ASSERT_EQ(OpenDatabase(p, "oldpass"), 1);
    ASSERT_EQ(GoToRecord(1), 1);
    ASSERT_EQ(DeleteCurrentRecord(), 1);  // something for the purge to remove
    auto check_unchanged = [&](const std::vector<std::uint8_t>& before, const std::string& what) {
        EXPECT_EQ(FileBytes(p), before) << what;
        EXPECT_EQ(GetRecordCount(), 4) << what;
        EXPECT_EQ(Url(), "u3") << what;
        EXPECT_EQ(IsDatabaseEncrypted(p), 1) << what;
    };
    for (const Op& op : ops) {
        for (int step = 1; step <= 6; ++step) {
            ASSERT_EQ(GoToRecord(3), 1);
            const std::vector<std::uint8_t> before = FileBytes(p);
            fileio::SetAtomicReplaceFailureForTesting(step);
            EXPECT_EQ(op.run(), 0) << op.name << " step " << step;
            fileio::SetAtomicReplaceFailureForTesting(0);
            check_unchanged(before, std::string(op.name) + " step " + std::to_string(step));
        }
        // A read-only file is not replaced either.
        const std::vector<std::uint8_t> before = FileBytes(p);
        fs::permissions(p,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        EXPECT_EQ(op.run(), 0) << op.name << " read-only";
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
        check_unchanged(before, std::string(op.name) + " read-only");
    }
    // The same operations succeed once the writes go through, and the old password still works
    // until it is changed.
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(p, "oldpass"), 1);
    EXPECT_EQ(GetRecordCount(), 4);
    for (const Op& op : ops) {
        ASSERT_EQ(GoToRecord(2), 1);
        EXPECT_EQ(op.run(), 1) << op.name;
    }
}

// Another process's writes, made here behind the store's back: the store builds on them.
class OtherWriter {
  public:
    OtherWriter(fs::path p, std::string_view password) : path_(std::move(p)) {
        bytes_ = FileBytes(path_);
        header_ = *db::ParseHeader(bytes_);
        if (header_.protection == db::Protection::Password) {
            key_.emplace();
            EXPECT_TRUE(db::DeriveKey(password, header_.salt, header_.kdf, *key_));
        }
        table_ = db::DecodeFile(bytes_, header_, key_ ? &*key_ : nullptr);
        EXPECT_TRUE(table_);
    }
    db::Table& table() { return *table_; }
    void Write() {
        ++header_.change_counter;
        WriteBytes(path_, *db::EncodeFile(*table_, header_, key_ ? &*key_ : nullptr));
    }
    void WriteWithNewPassword(std::string_view password) {
        header_.salt[0] ^= 1;
        EXPECT_TRUE(db::DeriveKey(password, header_.salt, header_.kdf, *key_));
        Write();
    }
    // The same password and salt under another derivation.
    void WriteWithDerivation(std::string_view password, const db::KdfParams& kdf) {
        header_.kdf = kdf;
        EXPECT_TRUE(db::DeriveKey(password, header_.salt, header_.kdf, *key_));
        Write();
    }

  private:
    fs::path path_;
    std::vector<std::uint8_t> bytes_;
    db::Header header_;
    std::optional<db::Key> key_;
    std::optional<db::Table> table_;
};

TEST_F(StoreTest, WritesBuildOnAnotherProcessesChanges) {
    const fs::path p = Filled(3, "shared");
    ASSERT_EQ(OpenDatabase(p, "shared"), 1);
    {
        OtherWriter other(p, "shared");
        ASSERT_TRUE(other.table().Append(Rec("other1")));
        other.Write();
    }
    EXPECT_EQ(GetRecordCount(), 3);  // reads come from what this process read
    ASSERT_EQ(AddRecord(Rec("mine1")), 1);
    EXPECT_EQ(GetRecordCount(), 5);
    EXPECT_EQ(Url(), "mine1");
    ASSERT_EQ(GoToRecord(4), 1);
    EXPECT_EQ(Url(), "other1");

    // A deletion follows its record by identity into the newer content.
    ASSERT_EQ(GoToRecord(3), 1);
    {
        OtherWriter other(p, "shared");
        other.table().SetDeleted(0, true);
        other.Write();  // marked only: positions stay the same
        OtherWriter again(p, "shared");
        again.table() = again.table().WithoutDeleted();
        again.Write();  // record 1 gone: "u3" is now record 2
    }
    ASSERT_EQ(DeleteCurrentRecord(), 1);
    EXPECT_EQ(GetRecordCount(), 4);
    EXPECT_EQ(Url(), "u3");
    ASSERT_EQ(PurgeDeletedRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 3);
    const char* left[] = {"u2", "other1", "mine1"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GoToRecord(i + 1), 1);
        EXPECT_EQ(Url(), left[i]);
    }

    // A record the other process removed cannot be deleted: 0, and nothing changes.
    ASSERT_EQ(GoToRecord(1), 1);
    {
        OtherWriter other(p, "shared");
        other.table().SetDeleted(0, true);
        other.table() = other.table().WithoutDeleted();
        other.Write();
    }
    const std::vector<std::uint8_t> before = FileBytes(p);
    EXPECT_EQ(DeleteCurrentRecord(), 0);
    EXPECT_EQ(FileBytes(p), before);
    EXPECT_EQ(GetRecordCount(), 3);
    EXPECT_EQ(Url(), "u2");

    // After the other process changed the password, the key held here no longer fits.
    {
        OtherWriter other(p, "shared");
        other.WriteWithNewPassword("changed");
    }
    const std::vector<std::uint8_t> changed = FileBytes(p);
    EXPECT_EQ(AddRecord(Rec("lost?")), 0);
    EXPECT_EQ(FileBytes(p), changed);
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p, "shared"), 0);
    ASSERT_EQ(OpenDatabase(p, "changed"), 1);
    EXPECT_EQ(GetRecordCount(), 2);
}

TEST_F(StoreTest, AddRecordsWritesAllOnceOrNothing) {
    const fs::path p = Filled(2, "pw");
    ASSERT_EQ(OpenDatabase(p, "pw"), 1);
    auto counter = [&] { return db::ParseHeader(FileBytes(p))->change_counter; };

    // All records in one write; the current record stays current.
    ASSERT_EQ(GoToRecord(1), 1);
    std::uint64_t before = counter();
    ASSERT_EQ(AddRecords(Recs{Rec("b1", "x"), Rec("b2"), Rec("b3", "", "", "z")}), 1);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(GetRecordCount(), 5);
    EXPECT_EQ(Url(), "u1");
    ASSERT_EQ(GoToRecord(5), 1);
    EXPECT_EQ(ReadField("备注").text.view(), "z");

    // The end position stays the end, after the new records.
    GoToFirstRecord();
    while (SkipRecord() == 1) {
    }
    ASSERT_EQ(AddRecords(Recs{Rec("e1")}), 1);
    EXPECT_EQ(CurrentRecordId(), 0u);
    EXPECT_EQ(SkipRecord(), 0);
    EXPECT_EQ(GetRecordCount(), 6);

    // One record of the wrong kind: nothing is written, the position stays.
    ASSERT_EQ(GoToRecord(2), 1);
    std::vector<FieldValue> wrong = Rec("w");
    wrong[1] = FieldValue::OfNumber(1);
    const std::vector<std::uint8_t> bytes = FileBytes(p);
    EXPECT_EQ(AddRecords(Recs{Rec("ok"), wrong}), 0);
    EXPECT_EQ(FileBytes(p), bytes);
    EXPECT_EQ(GetRecordCount(), 6);
    EXPECT_EQ(Url(), "u2");

    // No records: 1, nothing written.
    EXPECT_EQ(AddRecords({}), 1);
    EXPECT_EQ(FileBytes(p), bytes);

    // On another process's newer content, the current record is followed by its identity.
    {
        OtherWriter other(p, "pw");
        other.table().SetDeleted(0, true);
        other.table() = other.table().WithoutDeleted();
        ASSERT_TRUE(other.table().Append(Rec("other")));
        other.Write();
    }
    before = counter();
    ASSERT_EQ(AddRecords(Recs{Rec("n1"), Rec("n2")}), 1);
    EXPECT_EQ(counter(), before + 1);
    EXPECT_EQ(GetRecordCount(), 8);
    EXPECT_EQ(Url(), "u2");
    CloseDatabase();

    // All of it is on disk, in order.
    ASSERT_EQ(OpenDatabase(p, "pw"), 1);
    std::vector<std::string> urls;
    for (GoToFirstRecord(); CurrentRecordId() != 0; SkipRecord()) {
        urls.push_back(Url());
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"u2", "b1", "b2", "b3", "e1", "other", "n1", "n2"}));
    CloseDatabase();
    EXPECT_EQ(AddRecords(Recs{Rec("closed")}), 0);
}

// A first password and the records a first import adds go in one write: a failure at any step of
// it leaves the file byte for byte and the open database as they were (no password set, no record
// added), and success gives the file the password, the rewritten values and the new records.
TEST_F(StoreTest, FirstPasswordAndNewRecordsGoInOneWriteOrNotAtAll) {
    const fs::path p = Filled(2);
    ASSERT_EQ(OpenDatabase(p), 1);
    const TextRewrite mark = [](std::string_view v) {
        return std::optional<SecureString>(std::string(v) + "'");
    };
    const Recs added = {Rec("n1", "a"), Rec("n2", "b")};
    auto check_unchanged = [&](const std::vector<std::uint8_t>& before, const std::string& what) {
        EXPECT_EQ(FileBytes(p), before) << what;
        EXPECT_EQ(IsDatabaseEncrypted(p), 0) << what;
        EXPECT_EQ(GetRecordCount(), 2) << what;
        EXPECT_EQ(Url(), "u2") << what;
    };
    ASSERT_EQ(GoToRecord(2), 1);
    for (int step = 1; step <= 6; ++step) {
        const std::vector<std::uint8_t> before = FileBytes(p);
        fileio::SetAtomicReplaceFailureForTesting(step);
        EXPECT_EQ(SetDatabasePasswordAndAddRecords("newpass", mark, added), 0) << step;
        fileio::SetAtomicReplaceFailureForTesting(0);
        check_unchanged(before, "step " + std::to_string(step));
    }
    // A value the rewrite refuses, or a record of the wrong kinds: nothing is written either.
    const std::vector<std::uint8_t> before = FileBytes(p);
    const TextRewrite refuse_u1 = [](std::string_view v) {
        return v == "u1" ? std::nullopt : std::optional<SecureString>(v);
    };
    EXPECT_EQ(SetDatabasePasswordAndAddRecords("newpass", refuse_u1, added), 0);
    check_unchanged(before, "refused value");
    std::vector<FieldValue> wrong = Rec("w");
    wrong[2] = FieldValue::OfNumber(3);
    EXPECT_EQ(SetDatabasePasswordAndAddRecords("newpass", mark, Recs{Rec("ok"), wrong}), 0);
    check_unchanged(before, "wrong kind");
    EXPECT_EQ(SetDatabasePasswordAndAddRecords("?", mark, added), 0);
    check_unchanged(before, "\"?\"");

    // Success: one write (the change counter grows by one), the position stays.
    const std::uint64_t counter = db::ParseHeader(before)->change_counter;
    ASSERT_EQ(SetDatabasePasswordAndAddRecords("newpass", mark, added), 1);
    EXPECT_EQ(db::ParseHeader(FileBytes(p))->change_counter, counter + 1);
    EXPECT_EQ(Url(), "u2'");
    CloseDatabase();
    EXPECT_EQ(OpenDatabase(p), 0);
    ASSERT_EQ(OpenDatabase(p, "newpass"), 1);
    std::vector<RecordTexts> all;
    ASSERT_EQ(ReadAllRecords(kAccountFieldNames, all), BatchStatus::Ok);
    std::vector<std::string> seen;
    for (const RecordTexts& r : all) {
        seen.push_back(std::string(r.texts[0].view()) + "|" + std::string(r.texts[1].view()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"u1'|a1'", "u2'|a2'", "n1|a", "n2|b"}));

    // Without a rewrite, on a protected file: the values stay as they are.
    ASSERT_EQ(SetDatabasePasswordAndAddRecords("third", TextRewrite(), Recs{Rec("n3")}), 1);
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(p, "third"), 1);
    EXPECT_EQ(GetRecordCount(), 5);
    EXPECT_EQ(Url(), "u1'");
}

// A write never builds on content it must not: a file that lost its seal while this process holds
// a key. An older or diverged copy put back in place of what this process wrote last is another
// history: the write applies its one change to it.
TEST_F(StoreTest, WritesRefuseAnUnsealedFileAndBuildOnAnOlderOrDivergedOne) {
    struct Case {
        const char* name;
        void (*replace)(const fs::path& p, const std::vector<std::uint8_t>& earlier);
        int written;          // what the writes give
        std::int32_t count;   // records afterwards, as the store sees them
    };
    const Case cases[] = {
        {"unprotected image",
         [](const fs::path& p, const std::vector<std::uint8_t>&) {
             WriteBytes(p, *db::NewDatabaseImage(db::AccountFields()));
         },
         0, 3},
        {"unprotected image, newer counter",
         [](const fs::path& p, const std::vector<std::uint8_t>&) {
             const std::vector<std::uint8_t> image = *db::NewDatabaseImage(db::AccountFields());
             db::Header h = *db::ParseHeader(image);
             const std::optional<db::Table> t = db::DecodeFile(image, h, nullptr);
             h.change_counter = 1000;
             WriteBytes(p, *db::EncodeFile(*t, h, nullptr));
         },
         0, 3},
        // The 2 records of the older copy, B and C added, the first record deleted.
        {"older copy",
         [](const fs::path& p, const std::vector<std::uint8_t>& earlier) { WriteBytes(p, earlier); },
         1, 3},
        // The same with X, which the other writer added.
        {"diverged copy",
         [](const fs::path& p, const std::vector<std::uint8_t>& earlier) {
             WriteBytes(p, earlier);
             OtherWriter other(p, "pw");
             ASSERT_TRUE(other.table().Append(Rec("X")));
             other.Write();  // the same change counter as the write it replaced
         },
         1, 4},
    };
    for (const Case& c : cases) {
        const fs::path p = Filled(2, "pw");
        ASSERT_EQ(OpenDatabase(p, "pw"), 1);
        const std::vector<std::uint8_t> earlier = FileBytes(p);
        ASSERT_EQ(AddRecord(Rec("A")), 1) << c.name;
        c.replace(p, earlier);
        const std::vector<std::uint8_t> replaced = FileBytes(p);
        EXPECT_EQ(AddRecord(Rec("B")), c.written) << c.name;
        EXPECT_EQ(AddRecords(Recs{Rec("C")}), c.written) << c.name;
        ASSERT_EQ(GoToRecord(1), 1);
        EXPECT_EQ(DeleteCurrentRecord(), c.written) << c.name;
        EXPECT_EQ(PurgeDeletedRecords(), c.written) << c.name;
        if (c.written == 0) {
            EXPECT_EQ(FileBytes(p), replaced) << c.name;
        }
        EXPECT_EQ(GetRecordCount(), c.count) << c.name;
        CloseDatabase();
        if (c.written != 0) {
            // What the store held is what the file holds.
            ASSERT_EQ(OpenDatabase(p, "pw"), 1);
            EXPECT_EQ(GetRecordCount(), c.count) << c.name;
            CloseDatabase();
        }
    }
}

// The cached key's time limit counts from the derivation: quick close and open cycles do not
// keep it alive.
TEST_F(StoreTest, CachedKeyExpiresSixtySecondsAfterItsDerivation) {
    const fs::path p = Filled(1, "pw-one");
    const std::uint64_t n = db::KeyDerivationCount();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    for (int cycle = 0; cycle < 20; ++cycle) {
        g_clock_offset_s += 4;  // each close comes soon after its open
        CloseDatabase();
        ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    }
    // 80 seconds after the one derivation: the key has been derived again on the way.
    EXPECT_GT(db::KeyDerivationCount(), n + 1);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A clear file of about 100 MB whose record count asks for index space beyond a memory limit:
// the open fails like for any file that is not a database, in a child process under the limit.
TEST_F(StoreTest, FileTooLargeForMemoryFailsToOpen) {
    constexpr std::size_t kBody = 100u << 20;
    std::vector<std::uint8_t> file(db::kHeaderSize + kBody + db::kShaTrailerSize, 0);
    std::uint8_t* body = file.data() + db::kHeaderSize;
    std::size_t at = 0;
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            body[at++] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put(1, 4);  // one field: text "网址"
    put(1, 1);
    const std::string name = "网址";
    put(name.size(), 2);
    std::memcpy(body + at, name.data(), name.size());
    at += name.size();
    put(2, 8);                      // next record id
    put((kBody - at - 4) / 13, 4);  // as many records as the body could hold at their smallest
    db::Header h;
    h.body_size = kBody;
    const db::HeaderBytes head = db::EncodeHeader(h);
    std::memcpy(file.data(), head.data(), head.size());
    ASSERT_TRUE(crypto::Sha256(std::span<const std::uint8_t>(file.data(), db::kHeaderSize + kBody),
                               std::span<std::uint8_t, db::kShaTrailerSize>(
                                   file.data() + db::kHeaderSize + kBody, db::kShaTrailerSize)));
    const fs::path p = dir_ / "big.edb";
    WriteBytes(p, file);
    file = {};
    auto open_under_limit = [&] {
        // Room for the file and its clear copy, not for an index of every claimed record.
        std::ifstream status("/proc/self/status");
        std::string line;
        long long vm_kb = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) {
                vm_kb = std::stoll(line.substr(7));
            }
        }
        const rlim_t limit = static_cast<rlim_t>(vm_kb) * 1024 + (260u << 20);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        std::_Exit(OpenDatabase(p) == 0 ? 0 : 1);
    };
    EXPECT_EXIT(open_under_limit(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(StoreTest, DerivedKeyIsReusedOnceRightAfterTheSignInTest) {
    const fs::path p = Filled(1, "pw-one");
    const fs::path q = Filled(1, "pw-one", u8"另一个.edb");
    auto derivations = [] { return db::KeyDerivationCount(); };

    // Sign-in: test open, close at once; the main window's open derives nothing.
    std::uint64_t n = derivations();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 1);
    CloseDatabase();
    EXPECT_TRUE(db::KeyCacheHeldForTesting());
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 1);
    // A main window open for a while leaves no key behind when it closes.
    g_clock_offset_s += 600;
    CloseDatabase();
    EXPECT_FALSE(db::KeyCacheHeldForTesting());
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 2);
    CloseDatabase();

    // Neither another password nor another file with the same password uses the cached key,
    // and the open that looked at the cache wipes it whatever its outcome.
    n = derivations();
    EXPECT_EQ(OpenDatabase(p, "pw-onE"), 0);
    EXPECT_FALSE(db::KeyCacheHeldForTesting());
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 2);
    CloseDatabase();
    ASSERT_EQ(OpenDatabase(q, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 3);
    CloseDatabase();

    // A cached key is not used long after it was derived.
    n = derivations();
    g_clock_offset_s += 600;
    ASSERT_EQ(OpenDatabase(q, "pw-one"), 1);
    EXPECT_EQ(derivations(), n + 1);
    // Changing the password drops the cache.
    ASSERT_EQ(SetDatabasePassword("pw-two"), 1);
    EXPECT_FALSE(db::KeyCacheHeldForTesting());
}

// The cached key serves only a file whose derivation is the same in kind and in every parameter:
// another process may set the same password again with the same salt and another cost.
TEST_F(StoreTest, CachedKeyIsBoundToEveryDerivationParameter) {
    const fs::path p = Filled(1, "pw-one");
    const db::KdfParams variants[] = {
        db::KdfParams::Argon2id({40, 1, 1}), db::KdfParams::Argon2id({40, 2, 1}),
        db::KdfParams::Argon2id({40, 2, 2}), db::KdfParams::Pbkdf2(64),
        db::KdfParams::Pbkdf2(65),           db::KdfParams::Argon2id({40, 2, 2}),
    };
    for (const db::KdfParams& kdf : variants) {
        const std::string what =
            std::to_string(int(kdf.kind)) + " " + std::to_string(kdf.argon2.memory_kib) + " KiB " +
            std::to_string(kdf.argon2.passes) + " passes " + std::to_string(kdf.argon2.lanes) +
            " lanes " + std::to_string(kdf.iterations) + " iterations";
        ASSERT_EQ(OpenDatabase(p, "pw-one"), 1) << what;
        CloseDatabase();
        ASSERT_TRUE(db::KeyCacheHeldForTesting());
        OtherWriter(p, "pw-one").WriteWithDerivation("pw-one", kdf);
        const std::uint64_t n = db::KeyDerivationCount();
        ASSERT_EQ(OpenDatabase(p, "pw-one"), 1) << what;
        EXPECT_EQ(db::KeyDerivationCount(), n + 1) << what;
        EXPECT_EQ(GetRecordCount(), 1) << what;
        CloseDatabase();
    }
}

// The main window's open right after the sign-in test takes over what the test read, without
// reading the file again, but only while the file is unchanged and for the same password.
TEST_F(StoreTest, QuickReopenTakesOverTheTestedContentOnlyWhileTheFileIsUnchanged) {
    const fs::path p = Filled(3, "pw-one");
    auto decodes = [] { return db::FileDecodeCount(); };

    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    CloseDatabase();
    std::uint64_t n = decodes();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(decodes(), n);
    EXPECT_EQ(GetRecordCount(), 3);
    EXPECT_EQ(Url(), "u1");  // at the first record, like any open
    ASSERT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(Url(), "u3");
    // What this process wrote before a quick close is what it takes over.
    ASSERT_EQ(AddRecord(Rec("mine")), 1);
    CloseDatabase();
    n = decodes();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(decodes(), n);
    EXPECT_EQ(GetRecordCount(), 4);
    CloseDatabase();

    // Another process wrote in between: the file is read anew.
    {
        OtherWriter other(p, "pw-one");
        ASSERT_TRUE(other.table().Append(Rec("other")));
        other.Write();
    }
    n = decodes();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(decodes(), n + 1);
    EXPECT_EQ(GetRecordCount(), 5);
    ASSERT_EQ(GoToRecord(5), 1);
    EXPECT_EQ(Url(), "other");
    CloseDatabase();

    // Another password gets nothing, and the kept content is gone after that attempt.
    EXPECT_EQ(OpenDatabase(p, "pw-onE"), 0);
    n = decodes();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(decodes(), n + 1);
    CloseDatabase();

    // The file went away: the open fails.
    const std::vector<std::uint8_t> bytes = FileBytes(p);
    fs::remove(p);
    EXPECT_EQ(OpenDatabase(p, "pw-one"), 0);
    EXPECT_EQ(GetRecordCount(), 0);
    WriteBytes(p, bytes);

    // A database open for a while keeps nothing when it closes.
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    g_clock_offset_s += 600;
    CloseDatabase();
    n = decodes();
    ASSERT_EQ(OpenDatabase(p, "pw-one"), 1);
    EXPECT_EQ(decodes(), n + 1);
}

// Files written by the other build: the native accountdb and the Windows one under Wine, each
// with two accounts (fields enciphered under the access password, as the program stores
// them) and then the access password set with PBKDF2 at 600,000 iterations, as the tools did
// before Argon2id (version 1). Both builds open both and keep writing them as version 1. Made
// with:
//   accountdb create F; accountdb add F --password P URL ACCOUNT PASSWORD REMARK (twice);
//   accountdb passwd F P
constexpr std::uint8_t kNativeWritten[] = {
    0x4f, 0x42, 0x41, 0x43, 0x43, 0x44, 0x42, 0x1a, 0x01, 0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x00,
    0xc0, 0x27, 0x09, 0x00, 0x9f, 0x7f, 0x8d, 0xff, 0x3b, 0xc1, 0x8b, 0xf0, 0x77, 0xa6, 0xf2, 0x2d,
    0x75, 0xd6, 0x6e, 0xaa, 0x48, 0xb2, 0x16, 0x25, 0x73, 0xbd, 0x97, 0x2f, 0xc0, 0x90, 0xd0, 0x53,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x93, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xf3, 0xbe, 0x9a, 0xe2, 0xa9, 0xeb, 0x26, 0x35, 0x95, 0x6e, 0x94, 0x46, 0xf9, 0x0a, 0x75, 0xa2,
    0x3f, 0x2e, 0x3a, 0x98, 0x86, 0x5d, 0xcf, 0xd9, 0xb9, 0x1c, 0xe1, 0x4c, 0xf2, 0x71, 0xcb, 0x8b,
    0xc8, 0xba, 0xe1, 0x5e, 0x4a, 0xcd, 0x5c, 0x39, 0x07, 0x68, 0xc3, 0x86, 0xd6, 0xee, 0x00, 0x66,
    0x4f, 0x8f, 0x49, 0xa2, 0xab, 0xed, 0x6c, 0xd6, 0x16, 0xd8, 0xf4, 0x77, 0xf4, 0x8b, 0xd4, 0xf4,
    0xfb, 0x74, 0xb6, 0x7a, 0x5c, 0xf1, 0x3f, 0x33, 0xc0, 0x37, 0x75, 0xea, 0xb2, 0xbc, 0x1a, 0x69,
    0x12, 0x71, 0x6f, 0x37, 0x61, 0xae, 0x0b, 0xe5, 0x5a, 0x54, 0xae, 0xb8, 0x0d, 0x98, 0x65, 0xd9,
    0x5b, 0x92, 0x8e, 0xaa, 0x57, 0xaf, 0xac, 0xf4, 0x73, 0x39, 0x9d, 0xa8, 0x81, 0x75, 0x41, 0xa1,
    0x5d, 0x17, 0x31, 0x0f, 0xbb, 0x23, 0xdc, 0x27, 0x3d, 0xf4, 0xf0, 0xc3, 0x46, 0xa9, 0xde, 0xd4,
    0xae, 0x1e, 0xfb, 0x63, 0x23, 0x4e, 0xc5, 0x3a, 0x3e, 0x22, 0x47, 0x99, 0x96, 0xe6, 0x20, 0xb6,
    0xb5, 0xe2, 0x1f, 0xce, 0x24, 0xaa, 0xc0, 0x8a, 0xef, 0x83, 0xaa, 0xf1, 0xc8, 0x09, 0x32, 0xeb,
    0xa0, 0x3e, 0x32, 0xcc, 0x7a, 0x71, 0xe3, 0x88, 0xf0, 0xf1, 0x63, 0x7f, 0x13, 0xee, 0xe7, 0x7e,
    0xc2, 0x8f, 0x0a, 0x26, 0x23, 0xb6, 0x3e, 0x5c, 0x0a, 0x56, 0x5f, 0xf0, 0x92, 0x5c, 0x12, 0xa3,
    0xc5, 0xed, 0xaa, 0x4f, 0x5d, 0x98, 0x00, 0x55, 0xd9, 0xb6, 0xac, 0xf2, 0xf6, 0xe9, 0xce, 0xad,
    0xf6, 0x2e, 0x90, 0x4c, 0x5f, 0xd5, 0x5a, 0x77, 0x43, 0x77, 0xb0, 0xc2, 0xb1, 0xf3, 0xc5, 0x0f,
    0x3a, 0x26, 0xe5, 0x98, 0xe6, 0x3f, 0x91, 0x8d, 0x04, 0x2a, 0x00, 0x7e, 0xa8, 0x80, 0x4b, 0x42,
    0xba, 0xc6, 0xce, 0x9a, 0x54, 0xdc, 0xae, 0x40, 0x86, 0x64, 0x8b, 0xf9, 0xca, 0xc6, 0x07, 0x5b,
    0x99, 0x84, 0xa8, 0x07, 0x35, 0x32, 0xa9, 0x92, 0xcd, 0xf8, 0xd8, 0xa4, 0xb2, 0x29, 0x84, 0x4c,
    0x06, 0x0d, 0xff, 0x71, 0xee, 0x97, 0x6a, 0x96, 0x90, 0x82, 0x4b, 0xd2, 0x7a, 0xdc, 0x47, 0xc5,
    0x0a, 0x99, 0xda, 0x5d, 0xc9, 0x81, 0x0e, 0xef, 0x59, 0x3d, 0x4d, 0x35, 0x75, 0x64, 0xd0, 0x72,
    0x35, 0x39, 0xf4, 0xa9, 0xab, 0x99, 0x68, 0xc3, 0x39, 0x71, 0x2f, 0x3b, 0x3e, 0xad, 0xa1, 0x71,
    0x0a, 0xf0, 0x68, 0x8c, 0x61, 0x1b, 0xd4, 0x27, 0xb3, 0x55, 0x80, 0xf8, 0x84, 0xac, 0xe9, 0x0e,
    0x33, 0x89, 0x4a, 0x92, 0xc8, 0x59, 0xef, 0xa1, 0x21, 0xc9, 0xbc, 0x95, 0x26, 0xc0, 0x2d, 0xcb,
    0xd9, 0xa0, 0xfa, 0xf3, 0x11, 0xf5, 0x59, 0xfa, 0xcb, 0x0a, 0x47, 0x0f, 0x30, 0x6d, 0xaf, 0xb4,
    0x33, 0xa1, 0x99, 0x6e, 0x0a, 0xd3, 0x50, 0x1a, 0xc0, 0xbe, 0x7d, 0x91, 0x4f, 0x2c, 0x41, 0xd1,
    0x56, 0xad, 0x19, 0x4a, 0xa5, 0x33, 0x97, 0xbe, 0xba, 0x7c, 0xc5, 0x1d, 0xfc, 0xc6, 0x1e, 0xc4,
    0x10, 0xf6, 0xbb, 0xb5, 0x15, 0xd0, 0xfc, 0x0a, 0x32, 0x4e, 0x91, 0xb6, 0x22, 0xde, 0x4c, 0xdf,
    0xc3, 0xc9, 0x10,
};

constexpr std::uint8_t kWindowsWritten[] = {
    0x4f, 0x42, 0x41, 0x43, 0x43, 0x44, 0x42, 0x1a, 0x01, 0x00, 0x01, 0x01, 0x40, 0x00, 0x00, 0x00,
    0xc0, 0x27, 0x09, 0x00, 0xac, 0xa0, 0x49, 0x39, 0xfb, 0x1a, 0x71, 0xf4, 0x5f, 0xe2, 0xf3, 0x59,
    0x42, 0xdd, 0xc6, 0x6a, 0x01, 0x97, 0xfa, 0x57, 0xf0, 0xe5, 0x7d, 0xb6, 0xa7, 0xfe, 0xb8, 0x15,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x33, 0x23, 0x21, 0xbb, 0xc7, 0xcd, 0x0c, 0xd1, 0x54, 0x06, 0xb3, 0x20, 0x20, 0x84, 0xcd, 0x46,
    0xd1, 0xb2, 0x85, 0xbb, 0x24, 0x09, 0x4a, 0x87, 0xea, 0x08, 0xad, 0x86, 0xe8, 0x90, 0xd0, 0xf2,
    0xb7, 0x87, 0x81, 0x6a, 0x4f, 0x7e, 0x8b, 0x44, 0x44, 0x4c, 0x03, 0xfb, 0xa8, 0xd9, 0x74, 0x6e,
    0x1f, 0x44, 0x22, 0x97, 0x93, 0x83, 0x8c, 0x2a, 0x94, 0xf8, 0xe2, 0x6d, 0x88, 0x60, 0x8d, 0xb5,
    0x15, 0xe1, 0xdd, 0xbf, 0x44, 0x17, 0xcf, 0x62, 0x1c, 0x86, 0x74, 0x7b, 0x63, 0x30, 0x03, 0x72,
    0xbb, 0xd8, 0x21, 0xc4, 0xdd, 0x4e, 0x82, 0x72, 0x12, 0x44, 0xfe, 0xee, 0x8f, 0x86, 0x67, 0x73,
    0x2b, 0xd4, 0x5b, 0x94, 0x5a, 0xe7, 0x14, 0xaa, 0x81, 0x6a, 0x4d, 0x59, 0xb0, 0x69, 0x33, 0xdb,
    0xb1, 0x54, 0x3d, 0xd8, 0xd0, 0x18, 0x23, 0x35, 0xdc, 0x8f, 0x91, 0x87, 0x51, 0x64, 0xc3, 0x1f,
    0x29, 0xf2, 0x22, 0xd6, 0x6c, 0xc7, 0x08, 0x3a, 0x05, 0x59, 0x79, 0xdb, 0x80, 0xc6, 0x1c, 0x82,
    0x42, 0x12, 0x6f, 0x46, 0x31, 0x22, 0x98, 0xc8, 0x61, 0x1e, 0x3b, 0x52, 0xda, 0xe3, 0x0b, 0xd4,
    0xef, 0x05, 0xe7, 0x08, 0x8a, 0x97, 0xd2, 0x96, 0x71, 0xe4, 0xe3, 0xf0, 0xc5, 0x95, 0x32, 0xae,
    0x39, 0xd9, 0xc0, 0x56, 0x81, 0xaf, 0x39, 0xf1, 0xcd, 0x0b, 0xd5, 0x6b, 0xd6, 0x58, 0xe3, 0x3f,
    0xe6, 0xf1, 0x9c, 0xce, 0xbf, 0x00, 0xd2, 0x13, 0xbc, 0x98, 0x21, 0xf3, 0xd2, 0x74, 0xf2, 0xb4,
    0x85, 0x64, 0x52, 0x3b, 0xf2, 0x6b, 0xed, 0x88, 0x33, 0xa9, 0xd6, 0x14, 0x95, 0xd3, 0xaa, 0xf8,
    0x91, 0xbd, 0x38, 0x69, 0x5b, 0x61, 0x9e, 0xe6, 0x13, 0xf7, 0xff, 0x19, 0xd7, 0x09, 0x8e, 0x4f,
    0x5f, 0x84, 0x91, 0xa9, 0x4e, 0xb8, 0x69, 0x83, 0x51, 0x49, 0x17, 0x81, 0x21, 0xdc, 0x34, 0xd0,
    0x62, 0x66, 0xd7, 0x2e, 0x6f, 0xbe, 0xd7, 0xd3, 0x3c, 0x4d, 0xc3, 0xa7, 0xdd, 0x1e, 0xfa, 0x1f,
    0x76, 0xff, 0xd4, 0xcd, 0xb0, 0x1c, 0x83, 0x76, 0xeb, 0x7d, 0x02, 0x59, 0xaf, 0x13, 0xb4, 0xf8,
    0xd5, 0xf7, 0x6f, 0x80, 0xbf, 0x66, 0x94, 0xcb, 0x52, 0xdb, 0xe1, 0xb3, 0x86, 0x0c, 0xeb, 0x31,
    0xf0, 0x3c, 0xa1, 0x13, 0xda, 0x7c, 0x79, 0x33, 0xe9, 0x91, 0x1c, 0xf8, 0xe4, 0x38, 0x11, 0x3b,
    0x1f, 0xf1, 0x19, 0x94, 0x6a, 0x0c, 0x0b, 0x65, 0x68, 0xfe, 0xce, 0x09, 0x03, 0x1e, 0x5c, 0xe6,
    0xaf, 0x25, 0x2a, 0xca, 0x69, 0xbe, 0x6c, 0xb5, 0xe9, 0xa1, 0x89, 0xe4, 0x11, 0x3e, 0x64, 0xa5,
    0x0a, 0xd6, 0xeb, 0x0c, 0x5b, 0xdb, 0x5f, 0xe6, 0xe4, 0x3c, 0x35, 0x27, 0xa9, 0x88, 0xe6, 0xcb,
    0xca, 0x04, 0xf8, 0x2f, 0x3c, 0x5d, 0xd5, 0x5b, 0x6d, 0x2d, 0xa2, 0x72, 0x0d, 0x79, 0x3c, 0x71,
    0x99, 0x1c, 0x28, 0xa3, 0x29, 0xc6, 0xa0, 0x20, 0xdd, 0xb9, 0xc8, 0x9f, 0x25, 0x5d, 0x2a, 0x5f,
    0x05,
};

// The same accounts and passwords, the password set by the tools with Argon2id (version 2).
constexpr std::uint8_t kNativeWrittenArgon2[] = {
    0x4f, 0x42, 0x41, 0x43, 0x43, 0x44, 0x42, 0x1a, 0x02, 0x00, 0x01, 0x02, 0x40, 0x00, 0x04, 0x00,
    0x03, 0x00, 0x00, 0x00, 0xe8, 0x96, 0xd5, 0xbe, 0x5b, 0x09, 0xd2, 0x87, 0x24, 0xb4, 0xcf, 0xc8,
    0xec, 0x69, 0x70, 0x5f, 0xaf, 0xe6, 0xf7, 0xaf, 0xeb, 0xbb, 0x6a, 0x37, 0x77, 0x08, 0x58, 0xf2,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x91, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x63, 0x92, 0x09, 0x6a, 0x5e, 0xa8, 0x91, 0xfb, 0x8d, 0x80, 0x7e, 0x44, 0xe2, 0x6b, 0x0a, 0x0c,
    0xf0, 0x77, 0xd2, 0x3d, 0x72, 0x5e, 0xe6, 0xe9, 0xa2, 0x8e, 0xca, 0x6d, 0xba, 0xda, 0x00, 0x8a,
    0xe0, 0x13, 0xc8, 0x86, 0x07, 0xf8, 0x25, 0xd7, 0x07, 0x68, 0x50, 0xeb, 0xc2, 0xde, 0x44, 0x8a,
    0xde, 0xf1, 0x66, 0x93, 0xd6, 0x93, 0x81, 0x38, 0x0a, 0xfd, 0xc6, 0x81, 0xd5, 0x49, 0xd6, 0xa6,
    0x1a, 0xee, 0x6f, 0x18, 0xbb, 0x55, 0xab, 0x52, 0x7b, 0x25, 0xa4, 0x2a, 0xb4, 0x97, 0x2f, 0x12,
    0x4b, 0xc0, 0xdc, 0xf1, 0xcb, 0xa7, 0x1d, 0xd6, 0x6a, 0xb9, 0xd4, 0x46, 0xfd, 0x10, 0x12, 0xc8,
    0x1b, 0x45, 0x65, 0xe9, 0xa4, 0xdc, 0x11, 0x42, 0xea, 0x61, 0x53, 0x09, 0x49, 0x1c, 0x3b, 0x1a,
    0x89, 0xd0, 0x2c, 0x1a, 0xb0, 0x93, 0xfa, 0xb2, 0xda, 0x7a, 0x7f, 0x6b, 0x8c, 0xef, 0xfb, 0xcd,
    0x94, 0x9a, 0x41, 0xb0, 0x59, 0x7d, 0xe2, 0xaa, 0xf2, 0xa7, 0x82, 0xbd, 0x66, 0x15, 0x49, 0x1d,
    0xd9, 0x45, 0xe1, 0x8c, 0x67, 0x06, 0x64, 0x91, 0x7a, 0xf7, 0xcc, 0xe5, 0x70, 0x7e, 0xc5, 0x5b,
    0xd8, 0x8d, 0xe8, 0x15, 0xc6, 0x87, 0xfe, 0x8b, 0x20, 0x19, 0x1b, 0x95, 0x9e, 0xa6, 0xe2, 0x7a,
    0xc1, 0xf0, 0x0b, 0x02, 0xef, 0x9c, 0xfc, 0x28, 0x17, 0xc6, 0xb2, 0xcf, 0xc4, 0xd5, 0x66, 0x3e,
    0x22, 0x49, 0xe8, 0xe0, 0xb2, 0x88, 0x03, 0xa3, 0xa2, 0x9e, 0x98, 0x55, 0x70, 0x7a, 0x51, 0x33,
    0x75, 0xd4, 0xec, 0x33, 0xcb, 0x0a, 0x2f, 0xbe, 0x78, 0xfc, 0x34, 0xee, 0xfe, 0xf2, 0xb3, 0xc9,
    0xe3, 0x93, 0x4c, 0xd3, 0x81, 0xce, 0xba, 0x61, 0x00, 0x49, 0xb9, 0x3a, 0x78, 0xeb, 0xe9, 0x6e,
    0xe4, 0xd8, 0x79, 0xc1, 0xeb, 0x86, 0xff, 0x59, 0x17, 0x19, 0xd6, 0xee, 0x6e, 0x33, 0xd5, 0x53,
    0xb6, 0x95, 0xdf, 0x9f, 0xe6, 0x8c, 0x8e, 0xdc, 0xa3, 0xb7, 0x35, 0xd8, 0xfd, 0x0f, 0xa3, 0x1a,
    0x3c, 0x51, 0xe0, 0x0d, 0x77, 0x07, 0xd5, 0x92, 0x77, 0x7e, 0xab, 0x92, 0x99, 0xaf, 0x09, 0x85,
    0x2b, 0x43, 0xe1, 0xf5, 0x5e, 0xb5, 0x40, 0xf2, 0x95, 0x75, 0x99, 0x2e, 0xb3, 0x27, 0x03, 0xd3,
    0xee, 0x94, 0x09, 0x3e, 0xff, 0xb1, 0x05, 0xb6, 0xd2, 0xd1, 0x45, 0x06, 0x63, 0xfa, 0x0d, 0x60,
    0xcf, 0x16, 0x10, 0x8f, 0x0e, 0x5b, 0x98, 0xe3, 0xce, 0xc4, 0x0d, 0xdd, 0x78, 0x9a, 0x27, 0x5b,
    0x39, 0x34, 0x67, 0xd4, 0xb6, 0xa1, 0x2a, 0xad, 0xc9, 0x16, 0x01, 0x40, 0xbc, 0xbf, 0x4b, 0x64,
    0xc9, 0xb1, 0xaf, 0x45, 0xc7, 0x13, 0x5a, 0x12, 0x6f, 0x84, 0x6a, 0xe7, 0x47, 0xbf, 0x76, 0x2f,
    0xee, 0x94, 0x20, 0x94, 0x2b, 0xb5, 0x7e, 0x1a, 0xaa, 0xd7, 0x8f, 0x1a, 0xed, 0xa2, 0x04, 0x50,
    0x27, 0x3a, 0xe8, 0xf9, 0x55, 0x22, 0x79, 0xbb, 0x50, 0xd9, 0xea, 0xdb, 0x3d, 0xf0, 0x90, 0xf7,
    0x0f, 0x1a, 0x65, 0xc0, 0xd6, 0x07, 0xb6, 0x4e, 0xe4, 0xcf, 0x31, 0x18, 0x76, 0xc4, 0xb6, 0x04,
    0x31,
};

constexpr std::uint8_t kWindowsWrittenArgon2[] = {
    0x4f, 0x42, 0x41, 0x43, 0x43, 0x44, 0x42, 0x1a, 0x02, 0x00, 0x01, 0x02, 0x40, 0x00, 0x04, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x25, 0x0f, 0x85, 0x03, 0x59, 0xab, 0x5b, 0xc8, 0x72, 0xf8, 0xc2, 0xd7,
    0x79, 0xbb, 0x55, 0x50, 0x3f, 0xd4, 0xe1, 0x8c, 0xce, 0x31, 0x2f, 0x45, 0x18, 0x3e, 0x9c, 0x12,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7d, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0xcd, 0xe7, 0xa3, 0x11, 0x5a, 0x33, 0xf5, 0x11, 0xdd, 0x6c, 0x71, 0x30, 0xeb, 0x3a, 0x35, 0x3c,
    0x58, 0x0b, 0x58, 0xb8, 0xd6, 0x66, 0xa6, 0x7b, 0xe4, 0x38, 0x91, 0x60, 0x54, 0x0b, 0x9e, 0x1b,
    0x60, 0x17, 0x01, 0x58, 0xeb, 0x21, 0xaf, 0xff, 0xb9, 0x96, 0xbe, 0xc5, 0x9e, 0x22, 0x96, 0x02,
    0x02, 0xd5, 0x74, 0x32, 0x43, 0xea, 0x13, 0x4a, 0xb1, 0xcb, 0xc4, 0x28, 0x49, 0xd8, 0xd7, 0x59,
    0xd0, 0xd4, 0xc7, 0xa6, 0xba, 0x2d, 0x09, 0x3f, 0x59, 0x75, 0x30, 0x07, 0xb5, 0x77, 0x1c, 0x89,
    0x59, 0x45, 0x37, 0x0c, 0xed, 0x65, 0x53, 0x5f, 0x52, 0x93, 0xbc, 0xd4, 0x14, 0xf9, 0x24, 0xae,
    0x77, 0xf1, 0x50, 0xeb, 0x51, 0x39, 0x33, 0x41, 0x56, 0x12, 0xdf, 0xf7, 0x02, 0x4c, 0xf0, 0x1a,
    0x77, 0xa7, 0x84, 0xcc, 0x02, 0x80, 0xa7, 0x1d, 0x4b, 0x4c, 0x27, 0x3b, 0xbb, 0x0b, 0x84, 0xbe,
    0x9c, 0xd1, 0x94, 0x5a, 0x9b, 0xda, 0xec, 0xf3, 0x30, 0x4a, 0x60, 0x3d, 0xd2, 0x7b, 0xb6, 0xa1,
    0x9e, 0x44, 0x1e, 0xcc, 0x6e, 0x48, 0x10, 0x37, 0x24, 0x30, 0x5f, 0x38, 0xa1, 0xf4, 0x3e, 0x5f,
    0x0a, 0x73, 0x3c, 0xda, 0xa1, 0x28, 0x26, 0x49, 0xbd, 0x60, 0x04, 0x76, 0x4d, 0x02, 0x19, 0x54,
    0x9d, 0xf2, 0xb0, 0x6e, 0xce, 0x8b, 0xe1, 0x20, 0x3b, 0xb5, 0xc8, 0xf6, 0x9b, 0x9e, 0xed, 0xb8,
    0x87, 0x40, 0x14, 0xd0, 0xc8, 0x03, 0x81, 0xd3, 0xf7, 0x0c, 0xab, 0x10, 0x97, 0x1b, 0x3f, 0x87,
    0x94, 0x5e, 0x7b, 0x0b, 0x6b, 0x77, 0xaa, 0xf8, 0x5a, 0xef, 0xd9, 0xd8, 0x70, 0x09, 0x40, 0x41,
    0x87, 0x93, 0x2b, 0xa9, 0x7f, 0x39, 0x9c, 0x4c, 0xcb, 0x1b, 0xcc, 0x75, 0x7c, 0x1d, 0x2a, 0xa5,
    0x3f, 0xe6, 0xef, 0x81, 0x2f, 0xf7, 0xbb, 0x14, 0xe9, 0xec, 0xd8, 0x45, 0xbf, 0xeb, 0x11, 0xff,
    0x70, 0xc1, 0x07, 0xac, 0xa6, 0x46, 0x99, 0x01, 0x44, 0xc4, 0xf2, 0x8b, 0x41, 0x0f, 0xd1, 0x44,
    0xf0, 0x46, 0xa8, 0x9b, 0xfa, 0xaf, 0x62, 0xf8, 0xdd, 0xcb, 0xb0, 0x8b, 0x19, 0xe6, 0x62, 0x44,
    0x3c, 0x1f, 0x3a, 0xac, 0x4f, 0x93, 0x0a, 0x1a, 0xed, 0x3a, 0x0f, 0x66, 0xb9, 0x83, 0x54, 0x1c,
    0x1e, 0xa5, 0x64, 0x48, 0x23, 0x3e, 0x8f, 0xb4, 0x2a, 0x04, 0x71, 0x64, 0x97, 0x39, 0xe9, 0xc8,
    0x44, 0xfa, 0x36, 0x36, 0x46, 0x99, 0x51, 0x23, 0x25, 0x61, 0x5c, 0x65, 0x01, 0xca, 0x14, 0xfd,
    0x65, 0x2c, 0x6d, 0x1e, 0x77, 0x15, 0x2b, 0xbb, 0x6a, 0x69, 0xe1, 0xc0, 0x59, 0x74, 0x5a, 0xf3,
    0xf6, 0xe5, 0xf8, 0x2d, 0xd1, 0x30, 0x0b, 0xfc, 0xe3, 0xc6, 0x0b, 0xd6, 0x19, 0x15, 0x56, 0x65,
    0x44, 0x10, 0xbe, 0x23, 0x45, 0x51, 0x1e, 0x77, 0x30, 0x43, 0x12, 0x28, 0xe8, 0x33, 0x58, 0x0e,
    0xe8, 0x0d, 0x2a, 0x33, 0xdc, 0x3f, 0x34, 0xc0, 0xa7, 0x17, 0xbf, 0xb2, 0x4e,
};

TEST_F(StoreTest, FilesWrittenByEitherBuildOpenInBoth) {
    struct Fixture {
        const char* what;
        std::span<const std::uint8_t> bytes;
        const char* password;
        std::vector<std::vector<std::string>> rows;
        db::KdfParams kdf;
    };
    const Fixture fixtures[] = {
        {"native",
         kNativeWritten,
         "跨平台N口令",
         {{"https://例子.中国/登录", "张三", "Pa55-密码", "原生写入"},
          {"http://b.example", "李四", "x", ""}},
         db::KdfParams::Pbkdf2(db::kPbkdf2Iterations)},
        {"windows",
         kWindowsWritten,
         "跨平台W口令",
         {{"http://example.com", "王五", "秘密#1", "Windows 写入"},
          {"ftp://c.example", "赵六", "y", ""}},
         db::KdfParams::Pbkdf2(db::kPbkdf2Iterations)},
        {"native, Argon2id",
         kNativeWrittenArgon2,
         "跨平台N口令",
         {{"https://例子.中国/登录", "张三", "Pa55-密码", "原生写入"},
          {"http://b.example", "李四", "x", ""}},
         db::KdfParams::Argon2id(db::kDefaultArgon2Cost)},
        {"windows, Argon2id",
         kWindowsWrittenArgon2,
         "跨平台W口令",
         {{"http://example.com", "王五", "秘密#1", "Windows 写入"},
          {"ftp://c.example", "赵六", "y", ""}},
         db::KdfParams::Argon2id(db::kDefaultArgon2Cost)},
    };
    const char* names[] = {"网址", "帐号", "密码", "备注"};
    for (const Fixture& f : fixtures) {
        const fs::path p = dir_ / (std::string(f.what) + ".edb");
        WriteBytes(p, f.bytes);
        EXPECT_EQ(IsDatabaseEncrypted(p), 1) << f.what;
        const db::Header h = *db::ParseHeader(f.bytes);
        EXPECT_TRUE(h.kdf == f.kdf) << f.what;
        ASSERT_EQ(OpenDatabase(p, f.password), 1) << f.what;
        ASSERT_EQ(GetRecordCount(), 2) << f.what;
        for (std::size_t r = 0; r < 2; ++r) {
            for (std::size_t k = 0; k < 4; ++k) {
                const SecureString plain = DecryptField(ReadField(names[k]).text, f.password);
                EXPECT_EQ(plain.view(), f.rows[r][k]) << f.what << " row " << r << " " << k;
            }
            SkipRecord();
        }
        // And this build writes on it: still readable after an addition.
        ASSERT_EQ(AddRecord(Rec(EncryptField("added here", f.password))), 1);
        CloseDatabase();
        const db::Header written = *db::ParseHeader(FileBytes(p));
        // Written in the format with identities, under the key it had.
        EXPECT_EQ(written.version, 3) << f.what;
        EXPECT_TRUE(written.kdf == f.kdf) << f.what;
        ASSERT_EQ(OpenDatabase(p, f.password), 1);
        ASSERT_EQ(GoToRecord(3), 1);
        EXPECT_EQ(DecryptField(ReadField("网址").text, f.password).view(), "added here");
        CloseDatabase();
    }
}

TEST_F(StoreTest, DatabaseFilePathIsBesideTheProgram) {
    SetProgramDirectoryForTesting(dir_);
    EXPECT_EQ(DatabaseFilePath(), dir_ / fs::path(u8"数据库.edb"));
    const fs::path p = Filled(1, "", u8"数据库.edb");
    EXPECT_EQ(OpenDatabase(DatabaseFilePath()), 1);
#if defined(_WIN32)
    SetProgramDirectoryForTesting(fs::path(L"C:"));
    EXPECT_EQ(DatabaseFilePath().native(), fs::path(u8"C:\\数据库.edb").native());
    SetProgramDirectoryForTesting(fs::path(L"C:\\"));
    EXPECT_EQ(DatabaseFilePath().native(), fs::path(u8"C:\\数据库.edb").native());
#else
    SetProgramDirectoryForTesting(fs::path("/"));
    EXPECT_EQ(DatabaseFilePath().native(),
              std::string(reinterpret_cast<const char*>(u8"/数据库.edb")));
#endif
    SetProgramDirectoryForTesting({});
    EXPECT_EQ(DatabaseFilePath().parent_path(), ProgramDirectory());
}

// A database in a folder deeper than MAX_PATH opens, is written, protected and reopened like any
// other (on Windows every file call, the header read included, gets the long-path form).
TEST_F(StoreTest, DatabaseBeyondMaxPathWorksLikeAnyOther) {
    const test::DeepFolder deep(dir_, 300);
    ASSERT_FALSE(deep.path().empty());
    const fs::path p = deep.path() / fs::path(u8"数据库.edb");
    ASSERT_GT(p.native().size(), 260u);
    ASSERT_TRUE(fileio::AtomicReplace(p, *db::NewDatabaseImage(db::AccountFields())));
    EXPECT_EQ(IsDatabaseEncrypted(p), 0);
    ASSERT_EQ(OpenDatabase(p), 1);
    EXPECT_EQ(AddRecord(Rec("u1")), 1);
    EXPECT_EQ(SetDatabasePassword("pw"), 1);
    EXPECT_EQ(AddRecord(Rec("u2")), 1);
    CloseDatabase();
    EXPECT_EQ(IsDatabaseEncrypted(p), 1);
    ASSERT_EQ(OpenDatabase(p, "pw"), 1);
    EXPECT_EQ(GetRecordCount(), 2);
    EXPECT_EQ(Url(), "u1");
    CloseDatabase();
}

}  // namespace
}  // namespace ob
