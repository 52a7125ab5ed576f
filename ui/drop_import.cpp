// A dropped file: read and checked with the tool's import code, the accounts the database lacks
// counted, confirmed by the user, enciphered and added in one write, and the list rebuilt.
#include "ui/drop_import.h"

#include <array>
#include <system_error>
#include <vector>

#include "base/secure.h"
#include "exchange/duplicates.h"
#include "exchange/encoding.h"
#include "exchange/formats.h"
#include "platform/dialogs.h"
#include "store/account_database.h"
#include "store/account_fields.h"
#include "store/field_cipher.h"
#include "store/file_io.h"
#include "ui/account_list.h"
#include "ui/sign_in_password.h"

namespace ob {
namespace {

constexpr std::array<exchange::Format, 7> kKnownFormats = {
    exchange::Format::Chrome,    exchange::Format::Firefox, exchange::Format::Bitwarden,
    exchange::Format::KeePassXc, exchange::Format::KeePass, exchange::Format::OnePassword,
    exchange::Format::LastPass,
};

// The file's name as the messages show it, in quotation marks; a name GBK cannot hold is
// described instead.
std::string Named(const std::filesystem::path& file) {
    const std::optional<std::string> name = FileNameInGbk(file);
    return name ? "“" + *name + "”" : std::string("所拖入的文件");
}

// A UTF-8 text of the exchange code in GBK (its texts hold only characters GBK holds).
std::string Gbk(const std::string& utf8) {
    std::optional<SecureString> gbk = exchange::Utf8ToGbk(utf8);
    return gbk ? std::string(gbk->view()) : std::string();
}

// The formats a list may come from, in one line.
std::string KnownFormatsLine() {
    std::string t = "可导入以下程序导出的 CSV 文件：";
    for (std::size_t i = 0; i < kKnownFormats.size(); ++i) {
        t += i == 0 ? "" : "、";
        t += exchange::FormatLabel(kKnownFormats[i]);
    }
    t += "。";
    return t;
}

// The file is no exported list (not a readable file, or too large for one).
std::string NotAListText(const std::filesystem::path& file) {
    return "无法导入" + Named(file) + "：它不是可识别的密码导出文件。\r\n\r\n" + KnownFormatsLine();
}

// The file could not be read as a list: why, as the tool says it, and the formats known (an
// unknown header's text lists them with their headers already).
std::string ImportErrorMessage(const std::filesystem::path& file,
                               const exchange::ImportError& error) {
    std::string t = "无法导入" + Named(file) + "：" +
                    Gbk(exchange::ImportErrorText(error, exchange::Language::Chinese));
    if (error.problem != exchange::ImportProblem::UnknownHeader) {
        t += "\r\n\r\n" + KnownFormatsLine();
    }
    return t;
}

// Asks whether to go on without the invalid rows, naming the first of their lines.
bool SkipInvalidRows(const std::filesystem::path& file, const exchange::ParsedImport& parsed) {
    std::string t =
        Named(file) + "中有 " + std::to_string(parsed.invalid.size()) + " 行无效，不能导入：\r\n";
    for (std::size_t i = 0; i < parsed.invalid.size() && i < kInvalidLinesShown; ++i) {
        t += "第 " + std::to_string(parsed.invalid[i].line) + " 行：" +
             Gbk(exchange::InvalidRowText(parsed.invalid[i], exchange::Language::Chinese)) + "\r\n";
    }
    if (parsed.invalid.size() > kInvalidLinesShown) {
        t += "……\r\n";
    }
    t += "\r\n跳过这些行，导入其余的记录吗？";
    return ShowMessageBox(t, kButtonsOkCancel | kIconWarning) == kAnsweredOk;
}

// The accounts the open database holds, deciphered; false when none is open or it is no account
// table.
bool ReadExisting(std::vector<exchange::Account>& out) {
    const SecureString& key = SignInPassword();
    std::vector<RecordTexts> records;
    if (ReadAllRecords(kAccountFieldNames, records) != BatchStatus::Ok) {
        return false;
    }
    out.reserve(records.size());
    for (const RecordTexts& r : records) {
        exchange::Account& a = out.emplace_back();
        a.url = DecryptField(r.texts[0], key);
        a.account = DecryptField(r.texts[1], key);
        a.password = DecryptField(r.texts[2], key);
        a.remark = DecryptField(r.texts[3], key);
    }
    return true;
}

void ImportDroppedFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        ShowMessageBox(NotAListText(file), kIconWarning);
        return;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxDroppedListSize) {
        ShowMessageBox(NotAListText(file), kIconWarning);
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (fileio::ReadWholeFile(file, bytes) != fileio::ReadResult::Ok) {
        ShowMessageBox("无法读取" + Named(file) + "。", kIconError);
        return;
    }
    exchange::ParsedImport parsed;
    exchange::ImportError error;
    const bool parsed_ok = exchange::ParseImport(bytes, std::nullopt, std::nullopt, parsed, error);
    SecureWipe(bytes.data(), bytes.size());
    std::vector<std::uint8_t>().swap(bytes);
    if (!parsed_ok) {
        ShowMessageBox(ImportErrorMessage(file, error), kIconWarning);
        return;
    }
    if (!parsed.invalid.empty() && !SkipInvalidRows(file, parsed)) {
        return;
    }
    std::vector<exchange::Account> existing;
    if (!ReadExisting(existing)) {
        ShowMessageBox("导入失败", kIconError);
        return;
    }
    const std::vector<const exchange::Account*> missing =
        exchange::NewAccounts(existing, parsed.accounts, false);
    std::vector<exchange::Account>().swap(existing);
    const std::size_t duplicates = parsed.accounts.size() - missing.size();
    if (ShowMessageBox(DropConfirmText(missing.size(), duplicates, parsed.invalid.size()),
                       kButtonsOkCancel) != kAnsweredOk) {
        return;
    }
    std::vector<std::vector<FieldValue>> records;
    records.reserve(missing.size());
    for (const exchange::Account* a : missing) {
        std::vector<FieldValue>& r = records.emplace_back();
        for (const SecureString* v : {&a->url, &a->account, &a->password, &a->remark}) {
            r.push_back(FieldValue::OfText(EncryptField(*v, SignInPassword())));
        }
    }
    if (AddRecords(records) != 1) {
        ShowMessageBox("导入失败", kIconError);
    } else {
        StartAccountListRefresh();
        ShowMessageBox(DropDoneText(missing.size()), kIconInformation);
    }
    TellBackupFailureOnce();
}

}  // namespace

std::string DropConfirmText(std::size_t added, std::size_t duplicates, std::size_t invalid) {
    return "将导入 " + std::to_string(added) + " 条记录（跳过重复 " + std::to_string(duplicates) +
           " 条，无效 " + std::to_string(invalid) + " 条），确定吗？";
}

std::string DropDoneText(std::size_t added) {
    return "导入成功：" + std::to_string(added) + " 条";
}

void ImportDroppedFiles(std::span<const std::filesystem::path> files) {
    for (const std::filesystem::path& file : files) {
        ImportDroppedFile(file);
    }
}

std::optional<std::string> FileNameInGbk(const std::filesystem::path& file) {
    const std::u8string u8 = file.filename().u8string();
    std::optional<SecureString> gbk =
        exchange::Utf8ToGbk(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    if (!gbk) {
        return std::nullopt;
    }
    return std::string(gbk->view());
}

}  // namespace ob
