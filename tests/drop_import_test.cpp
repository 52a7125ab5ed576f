// Account lists dropped on the main window: read with the import code, duplicates and invalid rows
// counted as the tool counts them, nothing written before the user confirms, then one write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/main_window_fixture.h"
#include "ui/drop_import.h"

namespace ob::test {
namespace {

namespace fs = std::filesystem;

const PlainRecord kA{"https://a.example/", "alice", "pw-a", ""};
const PlainRecord kNew1{"https://new.example/", "新用户", "pw-n", "note"};
const PlainRecord kNew2{"https://two.example/", "two", "pw-2", ""};

// A Chrome export (UTF-8): kA again (in the database already), kNew1 twice, a row with neither
// URL nor name on line 5, and kNew2.
constexpr std::string_view kChromeList =
    "name,url,username,password,note\n"
    ",https://a.example/,alice,pw-a,\n"
    ",https://new.example/,新用户,pw-n,note\n"
    ",https://new.example/,新用户,pw-n,note\n"
    ",,nobody,pw-x,\n"
    ",https://two.example/,two,pw-2,\n";
constexpr std::string_view kSkipQuestion =
    "“list.csv”中有 1 行无效，不能导入：\r\n第 5 行：既没有网址也没有标题\r\n\r\n"
    "跳过这些行，导入其余的记录吗？";

ScriptedPlatform::ExpectedBox Box(std::string_view text, std::uint32_t code, int button = kIdOk) {
    return {
        .text = std::string(text), .button = button, .caption = "信息：", .style = code | 0x2000u};
}

std::vector<std::uint8_t> Bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class DropImport : public MainWindowTest {
  protected:
    void SetUp() override {
        db.WriteAccounts({kA});
        OpenMain();
    }

    fs::path Write(std::string_view name, std::string_view content) {
        const fs::path p = db.Dir() / fs::u8path(name);
        std::ofstream f(p, std::ios::binary);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
        return p;
    }

    void Drop(std::vector<fs::path> files) {
        sp.DropFiles(main_, std::move(files));
        EXPECT_TRUE(sp.WaitForIdle());
        EXPECT_EQ(sp.PendingAnswers(), 0u);
    }
};

TEST_F(DropImport, ConfirmedListIsAddedInOneWriteWithoutDuplicates) {
    const fs::path list = Write("list.csv", kChromeList);
    sp.ExpectMessageBox(Box(kSkipQuestion, 48 | 1));
    sp.ExpectMessageBox(Box("将导入 2 条记录（跳过重复 2 条，无效 1 条），确定吗？", 1));
    sp.ExpectMessageBox(Box("导入成功：2 条", 64));
    Drop({list});
    EXPECT_EQ(Rows(), RowsOf({kA, kNew1, kNew2}));
    // Dropped again: everything is a duplicate now.
    sp.ExpectMessageBox(Box(kSkipQuestion, 48 | 1));
    sp.ExpectMessageBox(Box("将导入 0 条记录（跳过重复 4 条，无效 1 条），确定吗？", 1));
    sp.ExpectMessageBox(Box("导入成功：0 条", 64));
    Drop({list});
    EXPECT_EQ(db.ReadTable().size(), 3u);
}

TEST_F(DropImport, NothingIsWrittenUnlessTheUserAgrees) {
    const fs::path list = Write("list.csv", kChromeList);
    const std::vector<std::uint8_t> file = Bytes(DatabaseFilePath());
    // Cancel at the invalid rows: no further question.
    sp.ExpectMessageBox(Box(kSkipQuestion, 48 | 1, kIdCancel));
    Drop({list});
    // Cancel at the confirmation.
    sp.ExpectMessageBox(Box(kSkipQuestion, 48 | 1));
    sp.ExpectMessageBox(Box("将导入 2 条记录（跳过重复 2 条，无效 1 条），确定吗？", 1, kIdCancel));
    Drop({list});
    EXPECT_EQ(Bytes(DatabaseFilePath()), file);
    EXPECT_EQ(Rows(), RowsOf({kA}));
}

TEST_F(DropImport, AFileThatIsNoKnownExportNamesTheKnownFormats) {
    const fs::path files[] = {
        Write("notes.txt", "just some text\nline two\n"),
        Write("empty.csv", ""),
        Write("other.csv", "a,b,c\n1,2,3\n"),
        Write("binary.bin", std::string_view("\xff\xfe\x00\xd8\x00\x00\x01", 7)),
        db.Dir(),                  // a folder
        db.Dir() / "missing.csv",  // gone before it was read
    };
    const std::vector<std::uint8_t> file = Bytes(DatabaseFilePath());
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        const std::size_t before = sp.MessageBoxes().size();
        sp.SetStrictMessageBoxes(false);
        Drop({f});
        const auto boxes = sp.MessageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        const std::string& text = boxes.back().text;
        EXPECT_EQ(boxes.back().style, 48u | 0x2000u);
        EXPECT_NE(text.find("无法导入"), std::string::npos) << Readable(text);
        for (std::string_view format :
             {"Chrome/Edge", "Firefox", "Bitwarden", "KeePassXC", "1Password", "LastPass"}) {
            EXPECT_NE(text.find(format), std::string::npos) << Readable(text);
        }
    }
    EXPECT_EQ(Bytes(DatabaseFilePath()), file);
}

TEST_F(DropImport, SeveralFilesAreImportedOneAtATimeEachConfirmed) {
    const fs::path one = Write("one.csv",
                               "name,url,username,password,note\n,https://new.example/,"
                               "新用户,pw-n,note\n");
    const fs::path two = Write("two.csv",
                               "name,url,username,password,note\n,https://two.example/,"
                               "two,pw-2,\n,https://new.example/,新用户,pw-n,note\n");
    sp.ExpectMessageBox(Box("将导入 1 条记录（跳过重复 0 条，无效 0 条），确定吗？", 1));
    sp.ExpectMessageBox(Box("导入成功：1 条", 64));
    // The second file's count already knows the first file's account.
    sp.ExpectMessageBox(Box("将导入 1 条记录（跳过重复 1 条，无效 0 条），确定吗？", 1));
    sp.ExpectMessageBox(Box("导入成功：1 条", 64));
    Drop({one, two});
    EXPECT_EQ(Rows(), RowsOf({kA, kNew1, kNew2}));
}

}  // namespace
}  // namespace ob::test
