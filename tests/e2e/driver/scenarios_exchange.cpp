// Scenarios of accounts brought in with the companion tool: accountdb.exe imports a browser's
// exported list into the first-use database, and the program lists it after sign-in.
#include <windows.h>

#include <fstream>

#include "tests/e2e/driver/scenario.h"
#include "tests/e2e/driver/steps.h"
#include "tests/e2e/fixture/fixture_data.h"

namespace e2e {
namespace {

using fixture::kPassword;

void ImportedListIsShown() {
    Program p(L"exchange-import-chrome");
    p.PutDatabase(fixture::kFirstUse);
    // A Chrome list in UTF-8 with a byte order mark: Chinese text, a comma and quotes in values,
    // a row without URL that takes its name, and one whose name is just the URL's host.
    const std::wstring csv_rows =
        L"name,url,username,password,note\r\n"
        L"邮箱,https://mail.example.cn/登录,张三,\"p,w\"\"1\",工作\r\n"
        L"example.com,https://example.com/,li.si,密码二,\r\n"
        L"仅名称,,王五,pw3,\"含\"\"引号\"\"\"\r\n";
    const fs::path csv = p.DatabasePath().parent_path() / L"chrome 导出.csv";
    {
        std::ofstream f(csv, std::ios::binary);
        const std::string bytes = "\xEF\xBB\xBF" + ToUtf8(csv_rows);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The first-use file has no access password: the new one is asked twice, then the import.
    const std::string pw = ToUtf8(kPassword);
    std::wstring out;
    const int code = RunAccountDb({L"import", p.DatabasePath().wstring(), csv.wstring()},
                                  pw + "\n" + pw + "\n", &out);
    // The tool speaks the user's interface language, as the session's locale sets it.
    const std::wstring report = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE
                                    ? L"导入 3 条，跳过重复 0 条，无效 0 条"
                                    : L"imported 3, duplicates skipped 0, invalid 0";
    if (code != 0 || out.find(report) == std::wstring::npos) {
        Fail(L"accountdb import gave " + std::to_wstring(code) + L": " + out);
    }
    p.Start();
    HWND main = SignIn(p, kPassword);
    HWND list = MainList(p, main);
    WaitRows(p, list,
             {{L"1", L"https://mail.example.cn/登录", L"张三", L"p,w\"1", L"邮箱 | 工作"},
              {L"2", L"https://example.com/", L"li.si", L"密码二", L""},
              {L"3", L"仅名称", L"王五", L"pw3", L"含\"引号\""}});
    p.Shot(L"imported-list");
    ClickCloseButton(main);
    p.WaitExit();
}

RegisterScenario r1({L"exchange-imported-list-is-shown", ImportedListIsShown, 90});

}  // namespace
}  // namespace e2e
