// The merge of two copies of one database: every rule on both sides, idempotence, the same
// result in both directions, and the copies it refuses.
#include "store/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/db_testing.h"
#include "tests/support/wall_clock.h"

namespace ob::db {
namespace {

std::vector<FieldValue> Values(std::string_view name) {
    return {FieldValue::OfText(name), FieldValue::OfText("acct"), FieldValue::OfText("pw"),
            FieldValue::OfText("")};
}

// Two copies of one database that started as records A, B, C at time 1000, changed on each side
// at the times the cases give. Records are found by their first value; names remember the
// identities of purged ones.
struct Copies {
    Table ours, theirs;
    std::map<Identity, std::string> names;

    std::size_t At(const Table& t, std::string_view name) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t.TextAt(i, 0) == name) {
                return i;
            }
        }
        ADD_FAILURE() << "no record " << name;
        return 0;
    }
    void Add(Table& t, std::string_view name, std::uint64_t at) {
        test::TestWallClock::Set(at);
        ASSERT_TRUE(t.Append(Values(name)));
        names[t.IdentityAt(t.size() - 1)] = name;
    }
    void Edit(Table& t, std::string_view name, std::string_view to, std::uint64_t at) {
        test::TestWallClock::Set(at);
        t = *t.WithRecordReplaced(At(t, name), Values(to));
        names.emplace(t.IdentityAt(At(t, to)), to);  // a purge names it as it began
    }
    void Mark(Table& t, std::string_view name, std::uint64_t at) {
        test::TestWallClock::Set(at);
        t.SetDeleted(At(t, name), true);
    }
    void Purge(Table& t, std::string_view name, std::uint64_t at) {
        Mark(t, name, at);
        t = t.WithoutDeleted();
    }
};

// The records of a table as "name" ("name*" when marked), and its deletion records as
// "name@time", each sorted.
std::vector<std::string> RecordNames(const Table& t) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < t.size(); ++i) {
        v.push_back(std::string(t.TextAt(i, 0)) + (t.Deleted(i) ? "*" : ""));
    }
    std::sort(v.begin(), v.end());
    return v;
}
std::vector<std::string> DeletionNames(const Table& t, const std::map<Identity, std::string>& n) {
    std::vector<std::string> v;
    for (const DeletionRecord& d : t.Deletions()) {
        const auto it = n.find(d.identity);
        v.push_back((it == n.end() ? "?" : it->second) + "@" + std::to_string(d.deleted_at_ms));
    }
    std::sort(v.begin(), v.end());
    return v;
}

// What a merged table holds, whatever the order: each identity with its stored bytes, and the
// deletion records.
using Content =
    std::pair<std::map<Identity, std::vector<std::uint8_t>>, std::map<Identity, std::uint64_t>>;
Content ContentOf(const Table& t) {
    Content c;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto bytes = t.RecordBytes(i);
        c.first[t.IdentityAt(i)] = {bytes.begin(), bytes.end()};
    }
    for (const DeletionRecord& d : t.Deletions()) {
        c.second[d.identity] = d.deleted_at_ms;
    }
    return c;
}

// The properties every merge has: the result reads as its own body; ours' records keep their
// ids and order, theirs' new ones come after; merging again changes nothing; the other direction
// holds the same identities and values.
void ExpectMergeProperties(const Table& ours, const Table& theirs, const Table& m) {
    std::optional<Table> parsed =
        Table::Parse(SecureBytes(m.Body().begin(), m.Body().end()), BodyLayout::WithIdentities);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::ranges::equal(parsed->Body(), m.Body()));
    std::size_t previous = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m.FindIdentity(m.IdentityAt(i)), i);
        if (const std::optional<std::size_t> o = ours.FindIdentity(m.IdentityAt(i))) {
            EXPECT_EQ(m.Id(i), ours.Id(*o));
            EXPECT_GE(*o, previous);
            previous = *o;
        } else {
            EXPECT_GE(m.Id(i), ours.NextId());
        }
    }
    for (const Table* other : {&theirs, &ours}) {
        std::optional<Table> again = MergeTables(m, *other, nullptr);
        ASSERT_TRUE(again);
        EXPECT_TRUE(std::ranges::equal(again->Body(), m.Body())) << "merging again changed it";
    }
    std::optional<Table> reverse = MergeTables(theirs, ours, nullptr);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(ContentOf(*reverse), ContentOf(m));
}

class Merge : public testing::Test {
  protected:
    test::TestWallClock clock_{1000};

    Copies Start() {
        Copies c{*Table::Create(AccountFields()), *Table::Create(AccountFields()), {}};
        for (const char* name : {"A", "B", "C"}) {
            c.Add(c.ours, name, 1000);
        }
        c.theirs = c.ours;
        return c;
    }
};

TEST_F(Merge, RulesOnBothSides) {
    struct Case {
        const char* what;
        std::function<void(Copies&)> changes;
        std::vector<std::string> records;    // of merge(ours, theirs)
        std::vector<std::string> deletions;  // name@time
        MergeCounts counts;                  // of merge(ours, theirs)
    };
    using C = Copies;
    const Case cases[] = {
        {"nothing changed", [](C&) {}, {"A", "B", "C"}, {}, {}},
        {"added on each side",
         [](C& c) {
             c.Add(c.ours, "X", 2000);
             c.Add(c.theirs, "Y", 2000);
         },
         {"A", "B", "C", "X", "Y"},
         {},
         {1, 0, 0, 0}},
        {"the same change on both",
         [](C& c) {
             c.Edit(c.ours, "A", "A2", 3000);
             c.Edit(c.theirs, "A", "A2", 3000);
         },
         {"A2", "B", "C"},
         {},
         {}},
        {"their change is newer",
         [](C& c) {
             c.Edit(c.ours, "A", "A-ours", 3000);
             c.Edit(c.theirs, "A", "A-theirs", 4000);
         },
         {"A-theirs", "B", "C"},
         {},
         {0, 1, 0, 0}},
        {"our change is newer",
         [](C& c) {
             c.Edit(c.ours, "A", "A-ours", 4000);
             c.Edit(c.theirs, "A", "A-theirs", 3000);
         },
         {"A-ours", "B", "C"},
         {},
         {}},
        {"changes at the same time: the greater bytes win on both sides",
         [](C& c) {
             c.Edit(c.ours, "A", "A-z", 3000);
             c.Edit(c.theirs, "A", "A-a", 3000);
         },
         {"A-z", "B", "C"},
         {},
         {}},
        {"their mark is newer",
         [](C& c) { c.Mark(c.theirs, "C", 3000); },
         {"A", "B", "C*"},
         {},
         {0, 1, 0, 0}},
        {"their deletion is newer than our change",
         [](C& c) {
             c.Edit(c.ours, "B", "B-ours", 3000);
             c.Purge(c.theirs, "B", 4000);
         },
         {"A", "C"},
         {"B@4000"},
         {0, 0, 1, 1}},
        {"their deletion at the time of our change",
         [](C& c) {
             c.Edit(c.ours, "B", "B-ours", 3000);
             c.Purge(c.theirs, "B", 3000);
         },
         {"A", "C"},
         {"B@3000"},
         {0, 0, 1, 1}},
        {"our change is newer than their deletion",
         [](C& c) {
             c.Purge(c.theirs, "B", 3000);
             c.Edit(c.ours, "B", "B-ours", 4000);
         },
         {"A", "B-ours", "C"},
         {},
         {}},
        {"their change is newer than our deletion",
         [](C& c) {
             c.Purge(c.ours, "B", 3000);
             c.Edit(c.theirs, "B", "B-theirs", 4000);
         },
         {"A", "B-theirs", "C"},
         {},
         {1, 0, 0, 0}},
        {"deletion records are unioned, the later time kept",
         [](C& c) {
             c.Purge(c.ours, "A", 3000);
             c.Purge(c.theirs, "C", 3500);
             c.Purge(c.ours, "B", 3000);
             c.Purge(c.theirs, "B", 3600);
         },
         {},
         {"A@3000", "B@3600", "C@3500"},
         {0, 0, 1, 2}},
        {"added and purged on their side only",
         [](C& c) {
             c.Add(c.theirs, "Y", 2000);
             c.Purge(c.theirs, "Y", 2500);
         },
         {"A", "B", "C"},
         {"Y@2500"},
         {0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Copies c = Start();
        k.changes(c);
        MergeCounts counts;
        std::optional<Table> m = MergeTables(c.ours, c.theirs, &counts);
        ASSERT_TRUE(m);
        EXPECT_EQ(RecordNames(*m), k.records);
        EXPECT_EQ(DeletionNames(*m, c.names), k.deletions);
        EXPECT_EQ(counts.added, k.counts.added);
        EXPECT_EQ(counts.updated, k.counts.updated);
        EXPECT_EQ(counts.deleted, k.counts.deleted);
        EXPECT_EQ(counts.deletion_records, k.counts.deletion_records);
        ExpectMergeProperties(c.ours, c.theirs, *m);
        std::optional<Table> reverse = MergeTables(c.theirs, c.ours, nullptr);
        ASSERT_TRUE(reverse);
        EXPECT_EQ(RecordNames(*reverse), k.records);
        EXPECT_EQ(DeletionNames(*reverse, c.names), k.deletions);
    }
}

// Random histories on both sides, several rounds of merging back and forth: every identity either
// side holds is in the result or deleted there (never both), both sides end equal, and the
// properties hold at every merge.
TEST_F(Merge, RandomHistoriesConverge) {
    std::mt19937 rng(20261213);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        Copies c = Start();
        std::uint64_t now = 2000;
        int added = 0;
        for (int round = 0; round < 4; ++round) {
            for (Table* side : {&c.ours, &c.theirs}) {
                for (int op = 0; op < 6; ++op) {
                    now += rng() % 3;  // equal times happen
                    const int what = static_cast<int>(rng() % 3);
                    std::vector<std::string> present;
                    for (std::size_t i = 0; i < side->size(); ++i) {
                        present.emplace_back(side->TextAt(i, 0));
                    }
                    if (what == 0 || present.empty()) {
                        const std::string name = "n" + std::to_string(added++);
                        c.Add(*side, name, now);
                    } else {
                        const std::string name = present[rng() % present.size()];
                        if (what == 1) {
                            c.Edit(*side, name, name + "'", now);
                        } else {
                            c.Purge(*side, name, now);
                        }
                    }
                }
            }
            std::optional<Table> m = MergeTables(c.ours, c.theirs, nullptr);
            ASSERT_TRUE(m);
            ExpectMergeProperties(c.ours, c.theirs, *m);
            for (const Table* side : {&c.ours, &c.theirs}) {
                for (std::size_t i = 0; i < side->size(); ++i) {
                    const Identity x = side->IdentityAt(i);
                    EXPECT_TRUE(m->FindIdentity(x) || m->DeletedAt(x));
                    if (m->DeletedAt(x)) {
                        EXPECT_FALSE(m->FindIdentity(x));
                    }
                }
            }
            c.theirs = *MergeTables(c.theirs, c.ours, nullptr);
            c.ours = *m;
            EXPECT_EQ(ContentOf(c.ours), ContentOf(c.theirs));
        }
    }
}

TEST_F(Merge, RefusesCopiesOfAnotherSchemaOrWithoutIdentities) {
    const Table ours = Start().ours;
    std::vector<FieldDef> renamed = AccountFields();
    renamed[2].name = "口令";
    std::vector<FieldDef> retyped = AccountFields();
    retyped[3].kind = FieldKind::Number;
    std::vector<FieldDef> more = AccountFields();
    more.push_back({"其他", FieldKind::Text});
    for (const auto& fields : {renamed, retyped, more}) {
        const Table other = *Table::Create(fields);
        EXPECT_FALSE(MergeTables(ours, other, nullptr));
        EXPECT_FALSE(MergeTables(other, ours, nullptr));
    }
    const Table plain = *Table::Create(AccountFields(), BodyLayout::Plain);
    EXPECT_FALSE(MergeTables(ours, plain, nullptr));
    EXPECT_FALSE(MergeTables(plain, ours, nullptr));
    EXPECT_FALSE(MergeTables(plain, plain, nullptr));
    MergeCounts counts{9, 9, 9, 9};
    EXPECT_FALSE(MergeTables(ours, plain, &counts));
    EXPECT_EQ(counts.added, 9u);  // untouched on refusal
}

}  // namespace
}  // namespace ob::db
