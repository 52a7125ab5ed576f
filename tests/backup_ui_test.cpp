// The program tells a backup that could not be made: one warning box after the write that met
// it, none for the failures after it (scripted platform, real store).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/account_database.h"
#include "store/backup.h"
#include "tests/support/program_dir.h"
#include "tests/support/scripted_platform.h"
#include "ui/sign_in_password.h"

namespace ob::test {
namespace {

constexpr std::string_view kKey = "pw-备份";

ScriptedPlatform::ExpectedBox Box(std::string_view text, std::uint32_t code) {
    return {.text = std::string(text), .caption = "信息：", .style = code | 0x2000u};
}

TEST(BackupUiTest, AFailedBackupIsToldOnceAndTheAddsHappen) {
    ScriptedPlatform sp;
    TempProgramDir dir;
    dir.CreateProtectedDatabase(kKey);
    SetSignInPassword(kKey);
    // Where the backups' folder would go, a file: no backup can be made.
    std::ofstream(backup::FolderFor(dir.DatabasePath())) << "x";
    const WindowRef main = sp.Open(WindowKind::Main);
    ASSERT_NE(main, 0u);
    ASSERT_TRUE(sp.WaitForIdle());
    const WindowRef w = sp.Open(WindowKind::AddRecord);
    sp.SetText(w, "编辑框1", "first");
    sp.ExpectMessageBox(Box("添加成功", 64));  // an empty file needs no backup
    ASSERT_TRUE(sp.Click(w, "按钮1"));
    sp.SetText(w, "编辑框1", "second");  // the day's first write to a file with records
    sp.ExpectMessageBox(Box("添加成功", 64));
    sp.ExpectMessageBox(Box("无法创建备份：无法建立“备份”文件夹", 48));
    ASSERT_TRUE(sp.Click(w, "按钮1"));
    sp.SetText(w, "编辑框1", "third");  // tries again, fails again, is not told again
    sp.ExpectMessageBox(Box("添加成功", 64));
    ASSERT_TRUE(sp.Click(w, "按钮1"));
    ASSERT_TRUE(sp.WaitForIdle());
    EXPECT_EQ(TempProgramDir::ReadCurrentRecords().size(), 3u);
    sp.Close(main);
    EXPECT_TRUE(sp.WaitForIdle());
}

}  // namespace
}  // namespace ob::test
