// The store's replacement of a record's values by identity: in place and in one write, and never
// over a record that changed, here or in another process, since its values were read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/account_database.h"
#include "store/db_format.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "tests/support/account_fixture.h"

namespace ob::test {
namespace {

const PlainRecord kA{"a.example", "alice", "pw-a", "ra"};
const PlainRecord kB{"b.example", "bob", "pw-b", "rb"};
const PlainRecord kC{"c.example", "carol", "pw-c", "rc"};
const PlainRecord kNew{"b2.example", "bob2", "新密码", ""};

std::vector<std::uint8_t> FileBytes() {
    std::ifstream f(DatabaseFilePath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ReplaceRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db.WriteAccounts({kA, kB, kC});
        ASSERT_EQ(OpenDatabase(DatabaseFilePath(), kFixturePassword), 1);
    }

    // The identity and the digest of the stored values of record number n, as a reader saw them.
    std::pair<std::uint64_t, std::uint64_t> Seen(std::int32_t n) {
        EXPECT_EQ(GoToRecord(n), 1);
        std::array<SecureString, 4> texts;
        const char* names[] = {"网址", "帐号", "密码", "备注"};
        for (std::size_t k = 0; k < 4; ++k) {
            texts[k] = ReadField(names[k]).text;
        }
        return {CurrentRecordId(), StoredTextsDigest(texts)};
    }

    std::vector<std::string> Accounts() {
        std::vector<std::string> out;
        for (const TableRecord& r : db.ReadTable()) {
            out.push_back(r.plain.account + "/" + r.plain.password);
        }
        return out;
    }

    AccountFixture db;
};

TEST_F(ReplaceRecordTest, ReplacesInPlaceKeepingIdentityNumberAndPosition) {
    const auto [id, digest] = Seen(2);
    const std::vector<TableRecord> before = db.ReadTable();
    ASSERT_EQ(GoToRecord(3), 1);
    EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(kNew)), ReplaceStatus::Replaced);
    EXPECT_EQ(CurrentRecordId(), before[2].id) << "the current record stays current";
    EXPECT_EQ(GetRecordCount(), 3);
    const std::vector<TableRecord> after = db.ReadTable();
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i].id, before[i].id);
    }
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"alice/pw-a", "bob2/新密码", "carol/pw-c"}));
    EXPECT_EQ(after[1].plain.url, kNew.url);
    EXPECT_EQ(after[1].plain.remark, "");
    // Written to the file: a fresh open reads the same.
    CloseDatabase();
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"alice/pw-a", "bob2/新密码", "carol/pw-c"}));
}

TEST_F(ReplaceRecordTest, AnOutdatedDigestOrAMissingRecordChangesNothing) {
    const auto [id, digest] = Seen(2);
    const std::vector<std::uint8_t> file = FileBytes();
    EXPECT_EQ(ReplaceRecord(id, digest + 1, Enciphered(kNew)), ReplaceStatus::Changed);
    EXPECT_EQ(ReplaceRecord(id + 1000, digest, Enciphered(kNew)), ReplaceStatus::Changed);
    EXPECT_EQ(ReplaceRecord(0, digest, Enciphered(kNew)), ReplaceStatus::Changed);
    EXPECT_EQ(FileBytes(), file);
    // The first replacement succeeds; one based on the values it replaced is refused.
    EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(kNew)), ReplaceStatus::Replaced);
    EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(kC)), ReplaceStatus::Changed);
    EXPECT_EQ(Accounts()[1], "bob2/新密码");
}

TEST_F(ReplaceRecordTest, AnotherProcessesChangeIsSeenUnderTheLock) {
    const auto [id_b, digest_b] = Seen(2);
    const auto [id_c, digest_c] = Seen(3);
    // Elsewhere: B's password changed, and a record added.
    db.ChangeFileElsewhere([](db::Table& t) {
        std::optional<db::Table> changed =
            t.WithRecordReplaced(1, Enciphered({"b.example", "bob", "elsewhere", "rb"}));
        ASSERT_TRUE(changed.has_value());
        t = std::move(*changed);
        ASSERT_TRUE(t.Append(Enciphered({"d.example", "dave", "pw-d", ""})));
    });
    EXPECT_EQ(ReplaceRecord(id_b, digest_b, Enciphered(kNew)), ReplaceStatus::Changed);
    // The open database took on the newer content without writing.
    EXPECT_EQ(GetRecordCount(), 4);
    EXPECT_EQ(Accounts(),
              (std::vector<std::string>{"alice/pw-a", "bob/elsewhere", "carol/pw-c", "dave/pw-d"}));
    // C did not change elsewhere: it is replaced, and the other process's record stays.
    EXPECT_EQ(ReplaceRecord(id_c, digest_c, Enciphered(kNew)), ReplaceStatus::Replaced);
    EXPECT_EQ(Accounts(), (std::vector<std::string>{"alice/pw-a", "bob/elsewhere", "bob2/新密码",
                                                    "dave/pw-d"}));
    // Deleted elsewhere.
    const auto [id_a, digest_a] = Seen(1);
    db.ChangeFileElsewhere([](db::Table& t) {
        t.SetDeleted(0, true);
        t = t.WithoutDeleted();
    });
    EXPECT_EQ(ReplaceRecord(id_a, digest_a, Enciphered(kNew)), ReplaceStatus::Changed);
    EXPECT_EQ(GetRecordCount(), 3);
}

TEST_F(ReplaceRecordTest, FailuresWriteNothing) {
    const auto [id, digest] = Seen(2);
    const std::vector<std::uint8_t> file = FileBytes();
    // A number for a text field.
    std::vector<FieldValue> wrong = Enciphered(kNew);
    wrong[1] = FieldValue::OfNumber(3);
    EXPECT_EQ(ReplaceRecord(id, digest, wrong), ReplaceStatus::Failed);
    // The write fails at each of its steps.
    for (int step = 1; step <= 5; ++step) {
        fileio::SetAtomicReplaceFailureForTesting(step);
        EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(kNew)), ReplaceStatus::Failed) << step;
        fileio::SetAtomicReplaceFailureForTesting(0);
        EXPECT_EQ(FileBytes(), file) << step;
        EXPECT_EQ(Accounts()[1], "bob/pw-b") << step;
    }
    CloseDatabase();
    EXPECT_EQ(ReplaceRecord(id, digest, Enciphered(kNew)), ReplaceStatus::Failed);
    EXPECT_EQ(FileBytes(), file);
}

// The replaced table's index is shifted, not built again: it must read exactly as the same body
// parsed afresh, for the first, a middle and the last record, values growing and shrinking.
TEST(TableWithRecordReplaced, ReadsLikeItsBodyParsedAfresh) {
    std::optional<db::Table> t = db::Table::Create(db::AccountFields());
    ASSERT_TRUE(t.has_value());
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(t->Append(std::vector<FieldValue>{
            FieldValue::OfText("url" + n), FieldValue::OfText("acct" + n),
            FieldValue::OfText(std::string(10 + i, 'p')), FieldValue::OfText("")}));
    }
    t->SetDeleted(3, true);
    const std::vector<std::vector<FieldValue>> replacements = {
        {FieldValue::OfText(std::string(300, 'u')), FieldValue::OfText("a"),
         FieldValue::OfText("新密码"), FieldValue::OfText("r")},
        {FieldValue::OfText("u")},  // shorter: the other fields become empty texts
    };
    for (std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
        for (const std::vector<FieldValue>& values : replacements) {
            SCOPED_TRACE(at);
            std::optional<db::Table> r = t->WithRecordReplaced(at, values);
            ASSERT_TRUE(r.has_value());
            const std::span<const std::uint8_t> body = r->Body();
            std::optional<db::Table> parsed =
                db::Table::Parse(db::SecureBytes(body.begin(), body.end()), r->Layout());
            ASSERT_TRUE(parsed.has_value());
            ASSERT_EQ(r->size(), t->size());
            ASSERT_EQ(parsed->size(), t->size());
            EXPECT_EQ(r->NextId(), t->NextId());
            for (std::size_t i = 0; i < t->size(); ++i) {
                EXPECT_EQ(r->Id(i), t->Id(i));
                EXPECT_EQ(parsed->Id(i), t->Id(i));
                EXPECT_EQ(r->Deleted(i), t->Deleted(i));
                EXPECT_EQ(parsed->Deleted(i), t->Deleted(i));
                for (std::size_t f = 0; f < 4; ++f) {
                    const std::string_view want =
                        i == at ? (f < values.size() ? values[f].text.view() : std::string_view())
                                : t->TextAt(i, f);
                    EXPECT_EQ(r->TextAt(i, f), want) << i << " " << f;
                    EXPECT_EQ(parsed->TextAt(i, f), want) << i << " " << f;
                }
            }
            // Still appendable after the replacement, at the right place.
            ASSERT_TRUE(r->Append(values));
            EXPECT_EQ(r->TextAt(r->size() - 1, 0), values[0].text.view());
            EXPECT_EQ(r->TextAt(r->size() - 2, 1),
                      at == 4 ? std::string_view(values.size() > 1 ? values[1].text.view() : "")
                              : t->TextAt(4, 1));
        }
    }
}

TEST(StoredTextsDigest, TellsApartWhatDiffers) {
    using Texts = std::array<SecureString, 4>;
    const Texts base = {SecureString("a"), SecureString("b"), SecureString("c"), SecureString("")};
    const Texts others[] = {
        {SecureString("a"), SecureString("b"), SecureString("c"), SecureString("d")},
        {SecureString("ab"), SecureString(""), SecureString("c"), SecureString("")},
        {SecureString(""), SecureString("ab"), SecureString("c"), SecureString("")},
        {SecureString("b"), SecureString("a"), SecureString("c"), SecureString("")},
    };
    const std::uint64_t d = StoredTextsDigest(base);
    EXPECT_EQ(StoredTextsDigest(Texts(base)), d);
    for (const Texts& o : others) {
        EXPECT_NE(StoredTextsDigest(o), d);
    }
}

}  // namespace
}  // namespace ob::test
