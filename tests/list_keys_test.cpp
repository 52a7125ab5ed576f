// The account list's keys: each runs its menu item's command with the same effect and messages;
// other keys and other modifiers are left to the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"
#include "ui/list_keys.h"

namespace ob::test {
namespace {

const PlainRecord kA{"https://a.example/", "alice", "pw-a", "ra"};
const PlainRecord kB{"b.example", "bob", "pw-b", "rb"};

constexpr std::string_view kConfirm = "你确定要删除吗？删除后不可恢复！";

KeyPress Ctrl(char c) {
    return {.key = static_cast<std::uint32_t>(c), .ctrl = true};
}
KeyPress Plain(std::uint32_t vk) {
    return {.key = vk};
}

// What a command did, as the user could tell.
struct Effect {
    std::vector<std::string> clipboard, shell, boxes;
    int add_windows = 0, edit_windows = 0;
    bool rebuilt = false;
    bool operator==(const Effect&) const = default;
};

class ListKeys : public MainWindowTest {
  protected:
    void SetUp() override {
        db.WriteAccounts({kA, kB});
        OpenMain();
        sp.SetStrictMessageBoxes(false);  // every box is answered OK or as expected
    }

    // Runs act with row selected (-1: none) and tells what happened.
    Effect Run(int row, const std::function<void()>& act) {
        sp.SelectRow(main_, kAccountList, row);
        const std::size_t boxes = sp.MessageBoxes().size();
        const std::size_t clips = sp.ClipboardTexts().size();
        const std::size_t shells = sp.ShellOpens().size();
        const int adds = sp.Showings(WindowKind::AddRecord);
        const int edits = sp.Showings(WindowKind::EditRecord);
        const std::size_t counts = sp.ListRowCountHistory(main_, kAccountList).size();
        act();
        EXPECT_TRUE(sp.WaitForIdle());
        Effect e;
        const auto all_boxes = sp.MessageBoxes();
        for (std::size_t i = boxes; i < all_boxes.size(); ++i) {
            e.boxes.push_back(all_boxes[i].text + " / " + all_boxes[i].caption);
        }
        const auto all_clips = sp.ClipboardTexts();
        e.clipboard.assign(all_clips.begin() + static_cast<std::ptrdiff_t>(clips), all_clips.end());
        const auto all_shells = sp.ShellOpens();
        e.shell.assign(all_shells.begin() + static_cast<std::ptrdiff_t>(shells), all_shells.end());
        e.add_windows = sp.Showings(WindowKind::AddRecord) - adds;
        e.edit_windows = sp.Showings(WindowKind::EditRecord) - edits;
        e.rebuilt = sp.ListRowCountHistory(main_, kAccountList).size() > counts;
        return e;
    }
};

TEST_F(ListKeys, EachKeyDoesWhatItsMenuItemDoes) {
    struct Case {
        KeyPress key;
        int item;  // 1-based menu item
    };
    const Case cases[] = {
        {Ctrl('C'), 3},        {Ctrl('B'), 2}, {Ctrl('U'), 1},    {Plain(kVkDelete), 5},
        {Plain(kVkInsert), 4}, {Ctrl('N'), 4}, {Plain(kVkF5), 6}, {Plain(kVkReturn), 7},
    };
    ASSERT_EQ(AccountListKeys().size(), std::size(cases));
    for (const Case& c : cases) {
        for (int row : {1, -1}) {
            SCOPED_TRACE("key " + std::to_string(c.key.key) + (c.key.ctrl ? " with Ctrl" : "") +
                         ", row " + std::to_string(row));
            // The delete's question is answered Cancel both ways, so the table stays.
            auto cancel_delete = [&] {
                if (c.item == 5 && row >= 0) {
                    sp.ExpectMessageBox(std::string(kConfirm), kIdCancel);
                }
            };
            cancel_delete();
            const Effect by_key =
                Run(row, [&] { EXPECT_TRUE(sp.PressKey(main_, kAccountList, c.key)); });
            cancel_delete();
            const Effect by_menu = Run(row, [&] {
                sp.QueuePopupMenu(c.item);
                ASSERT_TRUE(sp.RightClick(main_, kAccountList));
            });
            EXPECT_EQ(by_key, by_menu);
            const bool did_something = !by_key.clipboard.empty() || !by_key.shell.empty() ||
                                       !by_key.boxes.empty() || by_key.add_windows > 0 ||
                                       by_key.edit_windows > 0 || by_key.rebuilt;
            EXPECT_TRUE(did_something);
        }
    }
    EXPECT_EQ(Rows(), RowsOf({kA, kB}));
}

TEST_F(ListKeys, OtherKeysAndModifiersAreLeftToTheList) {
    const KeyPress others[] = {
        {.key = 'C'},                               // a letter alone is typed text
        {.key = 'C', .ctrl = true, .shift = true},  // Ctrl+Shift+C
        {.key = 'C', .ctrl = true, .alt = true},    // Ctrl+Alt+C (AltGr on some keyboards)
        {.key = kVkDelete, .shift = true},
        {.key = kVkReturn, .alt = true},
        {.key = kVkF5, .ctrl = true},
        {.key = 'V', .ctrl = true},
        {.key = 0x26},  // up arrow
        {.key = 0x24},  // Home
    };
    for (const KeyPress& k : others) {
        SCOPED_TRACE(k.key);
        const Effect e = Run(0, [&] { EXPECT_FALSE(sp.PressKey(main_, kAccountList, k)); });
        EXPECT_EQ(e, Effect{});
    }
}

TEST_F(ListKeys, ADoubleClickedRowOpensItForEditing) {
    std::string url;
    sp.SetUser(WindowKind::EditRecord,
               [&](ScriptedPlatform& p, WindowRef w) { url = p.Text(w, "编辑框1"); });
    ASSERT_TRUE(sp.DoubleClick(main_, kAccountList, 1));
    EXPECT_EQ(url, kB.url);
    EXPECT_TRUE(sp.MessageBoxes().empty());
}

}  // namespace
}  // namespace ob::test
