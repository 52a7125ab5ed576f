// Identities, change times and deletion records of the table, the version-3 body, and the files of
// versions 1 and 2 read as Plain tables and given identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "store/db_format.h"
#include "store/db_testing.h"
#include "tests/support/wall_clock.h"

namespace ob::db {
namespace {

class TableIdentity : public testing::Test {
  protected:
    test::TestWallClock clock_{1000};
};

std::vector<FieldValue> Values(std::string_view name) {
    return {FieldValue::OfText(name), FieldValue::OfText(std::string(name) + "-acct"),
            FieldValue::OfText("pw"), FieldValue::OfText("")};
}

Table Filled(int n, BodyLayout layout = BodyLayout::WithIdentities) {
    Table t = *Table::Create(AccountFields(), layout);
    for (int i = 0; i < n; ++i) {
        std::string name = "r";
        name += std::to_string(i);  // (mingw's GCC 12 warns falsely on "r" + std::to_string)
        EXPECT_TRUE(t.Append(Values(name)));
    }
    return t;
}

Table Reparsed(const Table& t) {
    std::optional<Table> r =
        Table::Parse(SecureBytes(t.Body().begin(), t.Body().end()), t.Layout());
    EXPECT_TRUE(r.has_value());
    return r ? std::move(*r) : t;
}

// Ids, marks, identities, change times, values and deletion records of a and b are the same.
void ExpectSameTable(const Table& a, const Table& b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.NextId(), b.NextId());
    EXPECT_TRUE(std::ranges::equal(a.Deletions(), b.Deletions()));
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a.Id(i), b.Id(i)) << i;
        EXPECT_EQ(a.Deleted(i), b.Deleted(i)) << i;
        EXPECT_EQ(a.IdentityAt(i), b.IdentityAt(i)) << i;
        EXPECT_EQ(a.ChangedAt(i), b.ChangedAt(i)) << i;
        EXPECT_EQ(b.FindIdentity(a.IdentityAt(i)),
                  b.HasIdentities() ? std::optional(i) : std::nullopt);
        for (std::size_t k = 0; k < a.fields().size(); ++k) {
            EXPECT_EQ(a.TextAt(i, k), b.TextAt(i, k)) << i << " " << k;
        }
    }
}

TEST_F(TableIdentity, AppendGivesEachRecordItsOwnIdentityAndTheTime) {
    Table t = Filled(200);
    std::set<Identity> seen;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Identity x = t.IdentityAt(i);
        EXPECT_NE(x, Identity{}) << i;
        EXPECT_TRUE(seen.insert(x).second) << i;
        EXPECT_EQ(t.FindIdentity(x), i);
        EXPECT_EQ(t.ChangedAt(i), 1000u);
    }
    EXPECT_FALSE(t.FindIdentity(Identity{1}));
    ExpectSameTable(t, Reparsed(t));
    // Another table's identities are its own.
    const Table other = Filled(200);
    for (std::size_t i = 0; i < other.size(); ++i) {
        EXPECT_FALSE(t.FindIdentity(other.IdentityAt(i))) << i;
    }
    // A Plain table has neither identities nor times.
    const Table plain = Filled(2, BodyLayout::Plain);
    EXPECT_FALSE(plain.HasIdentities());
    EXPECT_EQ(plain.IdentityAt(1), Identity{});
    EXPECT_EQ(plain.ChangedAt(1), 0u);
    EXPECT_FALSE(plain.FindIdentity(Identity{}));
    EXPECT_TRUE(plain.Deletions().empty());
}

// Each change of a record moves its change time to now, and always forward (a clock set back
// must not make an older change look newer); other records and the identity stay.
TEST_F(TableIdentity, ChangesMoveTheChangeTimeForward) {
    struct Case {
        const char* what;
        std::uint64_t now;
        std::function<Table(const Table&)> change;
        std::uint64_t changed;  // of record 1 after the change (it was 5000)
    };
    const std::vector<FieldValue> edit = Values("edited");
    const Case cases[] = {
        {"mark, clock ahead", 9000,
         [](Table t) {
             t.SetDeleted(1, true);
             return t;
         },
         9000},
        {"mark, clock behind", 10,
         [](Table t) {
             t.SetDeleted(1, true);
             return t;
         },
         5001},
        {"mark as it was", 9000,
         [](Table t) {
             t.SetDeleted(1, false);
             return t;
         },
         5000},
        {"replace, clock ahead", 9000,
         [&edit](const Table& t) { return *t.WithRecordReplaced(1, edit); }, 9000},
        {"replace, clock behind", 10,
         [&edit](const Table& t) { return *t.WithRecordReplaced(1, edit); }, 5001},
        {"replace, same time", 5000,
         [&edit](const Table& t) { return *t.WithRecordReplaced(1, edit); }, 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestWallClock::Set(5000);
        const Table before = Filled(3);
        test::TestWallClock::Set(c.now);
        const Table after = c.change(before);
        EXPECT_EQ(after.ChangedAt(1), c.changed);
        EXPECT_EQ(after.IdentityAt(1), before.IdentityAt(1));
        for (std::size_t i : {0u, 2u}) {
            EXPECT_EQ(after.ChangedAt(i), 5000u);
            EXPECT_EQ(after.IdentityAt(i), before.IdentityAt(i));
            EXPECT_EQ(after.FindIdentity(before.IdentityAt(i)), i);
        }
        ExpectSameTable(after, Reparsed(after));
    }
}

// A purge leaves one deletion record per purged identity, at the time of the purge; deletion
// records already there stay, in their order; rewriting the texts keeps all of it.
TEST_F(TableIdentity, PurgeLeavesDeletionRecordsThatStay) {
    Table t = Filled(5);
    const Identity b = t.IdentityAt(1), d = t.IdentityAt(3), a = t.IdentityAt(0);
    t.SetDeleted(1, true);
    t.SetDeleted(3, true);
    test::TestWallClock::Set(5000);
    Table p = t.WithoutDeleted();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(
        std::ranges::equal(p.Deletions(), std::vector<DeletionRecord>{{b, 5000}, {d, 5000}}));
    EXPECT_EQ(p.DeletedAt(b), 5000u);
    EXPECT_FALSE(p.DeletedAt(a));
    EXPECT_FALSE(p.FindIdentity(b));
    EXPECT_EQ(p.FindIdentity(t.IdentityAt(4)), 2u);
    EXPECT_EQ(p.Id(2), t.Id(4));
    ExpectSameTable(p, Reparsed(p));

    test::TestWallClock::Set(6000);
    p.SetDeleted(0, true);
    Table q = p.WithoutDeleted();
    EXPECT_TRUE(std::ranges::equal(q.Deletions(),
                                   std::vector<DeletionRecord>{{b, 5000}, {d, 5000}, {a, 6000}}));
    ASSERT_EQ(q.size(), 2u);
    // Appends after a purge get neither an old id nor an identity that has a deletion record.
    ASSERT_TRUE(q.Append(Values("new")));
    EXPECT_EQ(q.Id(2), 6u);
    EXPECT_FALSE(q.DeletedAt(q.IdentityAt(2)));

    std::optional<Table> rewritten = q.WithTextsRewritten(
        [](std::string_view s) { return std::optional(SecureString(std::string(s) + "!")); });
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(std::ranges::equal(rewritten->Deletions(), q.Deletions()));
    EXPECT_EQ(rewritten->TextAt(2, 0), "new!");
    for (std::size_t i = 0; i < q.size(); ++i) {
        EXPECT_EQ(rewritten->IdentityAt(i), q.IdentityAt(i));
        EXPECT_EQ(rewritten->ChangedAt(i), q.ChangedAt(i));
        EXPECT_EQ(rewritten->FindIdentity(q.IdentityAt(i)), i);
    }
}

TEST_F(TableIdentity, AppendWithTakesIdentityTimeAndMarkOnce) {
    Table t = Filled(2);
    const Identity x = {7, 7, 7};
    const Table::Mark m = t.Save();
    ASSERT_TRUE(t.AppendWith(Values("x"), x, 1234, true));
    EXPECT_EQ(t.FindIdentity(x), 2u);
    EXPECT_EQ(t.ChangedAt(2), 1234u);
    EXPECT_TRUE(t.Deleted(2));
    ExpectSameTable(t, Reparsed(t));
    // Refused: the same identity again, all zero, and any identity in a Plain table.
    EXPECT_FALSE(t.AppendWith(Values("y"), x, 1, false));
    EXPECT_FALSE(t.AppendWith(Values("y"), t.IdentityAt(0), 1, false));
    EXPECT_FALSE(t.AppendWith(Values("y"), Identity{}, 1, false));
    Table plain = Filled(1, BodyLayout::Plain);
    EXPECT_FALSE(plain.AppendWith(Values("y"), x, 1, false));
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(plain.size(), 1u);
    // A rollback forgets the identity with the record.
    t.Rollback(m);
    EXPECT_FALSE(t.FindIdentity(x));
    ASSERT_TRUE(t.AppendWith(Values("x2"), x, 99));
    EXPECT_EQ(t.FindIdentity(x), 2u);
    EXPECT_FALSE(t.Deleted(2));
    ExpectSameTable(t, Reparsed(t));
}

// A rollback of many appends takes exactly their identities out of the index, the others still
// found (the index moves entries back as it forgets, so that no lookup stops short).
TEST_F(TableIdentity, RollbackForgetsExactlyTheAppendedIdentities) {
    Table t = Filled(1000);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const Table::Mark m = t.Save();
        for (int i = 0; i < 2000; ++i) {
            ASSERT_TRUE(t.Append(Values("later")));
        }
        std::vector<Identity> appended;
        for (std::size_t i = 1000; i < t.size(); ++i) {
            appended.push_back(t.IdentityAt(i));
        }
        t.Rollback(m);
        ASSERT_EQ(t.size(), 1000u);
        std::size_t lost = 0, kept = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            lost += t.FindIdentity(t.IdentityAt(i)) != i;
        }
        for (const Identity& x : appended) {
            kept += t.FindIdentity(x).has_value();
        }
        ASSERT_EQ(lost, 0u);
        ASSERT_EQ(kept, 0u);
    }
    const Identity x = {3, 1, 4};
    ASSERT_TRUE(t.AppendWith(Values("again"), x, 1));
    EXPECT_EQ(t.FindIdentity(x), 1000u);
}

// A version-3 body built by hand, so that every count and identity can be crafted.
struct Body3 {
    SecureBytes b;
    Body3& Raw(const void* p, std::size_t n) {
        const auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Body3& U8(std::uint8_t v) { return Raw(&v, 1); }
    Body3& U16(std::uint16_t v) { return Raw(&v, 2); }  // the build hosts are little-endian
    Body3& U32(std::uint32_t v) { return Raw(&v, 4); }
    Body3& U64(std::uint64_t v) { return Raw(&v, 8); }
    Body3& Id(std::uint8_t fill) {
        Identity x;
        x.fill(fill);
        return Raw(x.data(), x.size());
    }
    // One text field "a" and a deletion record count.
    static Body3 Head(std::uint32_t deletions) {
        Body3 x;
        x.U32(1).U8(1).U16(1).Raw("a", 1).U32(deletions);
        return x;
    }
    // A record with an empty text value.
    Body3& Record(std::uint64_t id, std::uint8_t identity_fill) {
        return U64(id).U8(0).Id(identity_fill).U64(5).U32(0);
    }
};

TEST(TableBody3, ParseRejectsCraftedBodies) {
    const SecureBytes good = Body3::Head(1).Id(9).U64(7).U64(3).U32(2).Record(1, 1).Record(2, 2).b;
    std::optional<Table> t = Table::Parse(good, BodyLayout::WithIdentities);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 2u);
    EXPECT_EQ(t->DeletedAt(Identity{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}), 7u);
    EXPECT_EQ(t->ChangedAt(1), 5u);
    EXPECT_EQ(t->FindIdentity(Identity{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}), 1u);
    // The same bytes are not a Plain body, nor a Plain body one of version 3.
    EXPECT_FALSE(Table::Parse(good, BodyLayout::Plain));
    const Table plain = Filled(2, BodyLayout::Plain);
    EXPECT_FALSE(Table::Parse(SecureBytes(plain.Body().begin(), plain.Body().end()),
                              BodyLayout::WithIdentities));

    const std::vector<std::pair<const char*, SecureBytes>> bad = {
        {"two records of one identity", Body3::Head(0).U64(3).U32(2).Record(1, 1).Record(2, 1).b},
        {"all-zero identity", Body3::Head(0).U64(3).U32(1).Record(1, 0).b},
        {"all-zero deletion record", Body3::Head(1).Id(0).U64(7).U64(1).U32(0).b},
        {"two deletion records of one identity",
         Body3::Head(2).Id(4).U64(7).Id(4).U64(8).U64(1).U32(0).b},
        {"deletion count beyond the bytes", Body3::Head(0xFFFFFFFF).Id(4).U64(7).U64(1).U32(0).b},
        {"deletion record cut", Body3::Head(1).Id(4).U32(7).b},
        {"record count beyond the bytes", Body3::Head(0).U64(3).U32(2).Record(1, 1).b},
        {"identity cut", Body3::Head(0).U64(3).U32(1).U64(1).U8(0).Raw("12345678", 8).b},
        {"change time cut", Body3::Head(0).U64(3).U32(1).U64(1).U8(0).Id(1).U32(5).b},
        {"record without its values", Body3::Head(0).U64(3).U32(1).U64(1).U8(0).Id(1).U64(5).b},
        {"trailing byte", Body3::Head(0).U64(3).U32(1).Record(1, 1).U8(0).b},
    };
    for (const auto& [what, body] : bad) {
        EXPECT_FALSE(Table::Parse(body, BodyLayout::WithIdentities)) << what;
    }
}

// Files of versions 1 and 2 (the builds before identities) open as Plain tables with every id,
// mark and value; given identities, each record gets its own, and nothing else changes; the
// next write is version 3.
TEST_F(TableIdentity, OldVersionFilesOpenAsPlainAndTakeIdentities) {
    Key key;
    key.bytes.fill(0x33);
    struct Case {
        const char* what;
        Protection protection;
        KdfParams kdf;
        std::uint16_t version;
    };
    const Case cases[] = {
        {"no password", Protection::None, {}, 1},
        {"PBKDF2", Protection::Password, KdfParams::Pbkdf2(1000), 1},
        {"Argon2id", Protection::Password, KdfParams::Argon2id({64, 1, 2}), 2},
    };
    Table source = Filled(6);
    source.SetDeleted(2, true);
    source = source.WithoutDeleted();  // ids 1 2 4 5 6: a gap
    source.SetDeleted(3, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Header h;
        h.protection = c.protection;
        h.kdf = c.kdf;
        h.salt.fill(5);
        const Key* k = c.protection == Protection::Password ? &key : nullptr;
        const std::optional<std::vector<std::uint8_t>> file =
            EncodeOldVersionFileForTesting(source, h, k);
        ASSERT_TRUE(file);
        EXPECT_EQ((*file)[8], c.version);
        const std::optional<Header> read = ParseHeader(*file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->version, c.version);
        EXPECT_TRUE(read->kdf == c.kdf);
        std::optional<Table> old = DecodeFile(*file, *read, k);
        ASSERT_TRUE(old);
        EXPECT_EQ(old->Layout(), BodyLayout::Plain);
        ASSERT_EQ(old->size(), source.size());
        EXPECT_EQ(old->NextId(), source.NextId());
        for (std::size_t i = 0; i < source.size(); ++i) {
            EXPECT_EQ(old->Id(i), source.Id(i));
            EXPECT_EQ(old->Deleted(i), source.Deleted(i));
            EXPECT_EQ(old->TextAt(i, 0), source.TextAt(i, 0));
            EXPECT_EQ(old->TextAt(i, 1), source.TextAt(i, 1));
        }

        test::TestWallClock::Set(77'000);
        const std::optional<Table> upgraded = old->WithIdentities();
        ASSERT_TRUE(upgraded);
        EXPECT_TRUE(upgraded->HasIdentities());
        EXPECT_TRUE(upgraded->Deletions().empty());
        ASSERT_EQ(upgraded->size(), source.size());
        EXPECT_EQ(upgraded->NextId(), source.NextId());
        std::set<Identity> seen;
        for (std::size_t i = 0; i < source.size(); ++i) {
            EXPECT_EQ(upgraded->Id(i), source.Id(i));
            EXPECT_EQ(upgraded->Deleted(i), source.Deleted(i));
            EXPECT_EQ(upgraded->TextAt(i, 0), source.TextAt(i, 0));
            EXPECT_EQ(upgraded->TextAt(i, 3), source.TextAt(i, 3));
            EXPECT_EQ(upgraded->ChangedAt(i), 77'000u);
            EXPECT_NE(upgraded->IdentityAt(i), Identity{});
            EXPECT_TRUE(seen.insert(upgraded->IdentityAt(i)).second);
            EXPECT_EQ(upgraded->FindIdentity(upgraded->IdentityAt(i)), i);
        }
        // Still appendable, after the last id.
        Table grown = *upgraded;
        ASSERT_TRUE(grown.Append(Values("after")));
        EXPECT_EQ(grown.Id(grown.size() - 1), source.NextId());

        const std::optional<std::vector<std::uint8_t>> again = EncodeFile(*upgraded, *read, k);
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)[8], kIdentityFormatVersion);
        const std::optional<Header> h3 = ParseHeader(*again);
        ASSERT_TRUE(h3);
        EXPECT_TRUE(h3->kdf == c.kdf);  // the key stays the file's
        std::optional<Table> back = DecodeFile(*again, *h3, k);
        ASSERT_TRUE(back);
        ExpectSameTable(*upgraded, *back);
    }
}

}  // namespace
}  // namespace ob::db
