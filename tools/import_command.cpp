// accountdb import: a CSV list exported by another program, read and checked whole before anything
// is asked, then added in one write without the accounts the file already holds.
#include <optional>
#include <string>
#include <vector>

#include "exchange/encoding.h"
#include "exchange/formats.h"
#include "store/file_io.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace ob::tool {
namespace {

// The language of exchange's messages for the run's one.
exchange::Language ExchangeLanguage(const Cli& cli) {
    return cli.language() == Language::Chinese ? exchange::Language::Chinese
                                               : exchange::Language::English;
}

// Exported lists hold a few hundred bytes per account; anything bigger is not one.
constexpr std::uintmax_t kMaxImportFileSize = std::uintmax_t{256} << 20;

// Reads and parses the list named file, in the encoding given or the one recognised; false after
// a message.
bool ReadList(Cli& cli, const std::string& file, std::optional<exchange::Format> format,
              std::optional<exchange::Encoding> encoding, exchange::ParsedImport& parsed) {
    const std::filesystem::path fp = PathOf(file);
    std::error_code ec;
    const std::uintmax_t file_size = std::filesystem::file_size(fp, ec);
    if (ec) {
        cli.Note(Msg::CannotBeRead, {file});
        return false;
    }
    if (file_size > kMaxImportFileSize) {
        cli.Note(Msg::TooLargeToImport, {file});
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (fileio::ReadWholeFile(fp, bytes) != fileio::ReadResult::Ok) {
        SecureWipe(bytes.data(), bytes.size());
        cli.Note(Msg::CannotBeRead, {file});
        return false;
    }
    exchange::ImportError error;
    const bool parsed_ok = exchange::ParseImport(bytes, format, encoding, parsed, error);
    SecureWipe(bytes.data(), bytes.size());
    if (!parsed_ok) {
        cli.console().Err("accountdb: " + file + ": " +
                          exchange::ImportErrorText(error, ExchangeLanguage(cli)) + "\n");
    }
    return parsed_ok;
}

}  // namespace

int RunImport(Cli& cli) {
    const std::string& path = cli.positional[0];
    const std::string& file = cli.positional[1];
    std::optional<exchange::Format> format;
    if (const std::string f = cli.Value("--format"); cli.Has("--format") && f != "auto") {
        format = exchange::FormatByName(f);
        if (!format) {
            return cli.Fail(Msg::UnknownImportFormat, {f}, kUsage);
        }
    }
    std::optional<exchange::Encoding> encoding;
    if (cli.Has("--encoding")) {
        encoding = exchange::EncodingByName(cli.Value("--encoding"));
        if (!encoding) {
            return cli.Fail(Msg::UnknownEncoding, {cli.Value("--encoding")}, kUsage);
        }
    }
    // The list is read and checked before anything is asked or written.
    exchange::ParsedImport parsed;
    if (!ReadList(cli, file, format, encoding, parsed)) {
        return kFailed;
    }
    cli.Out(format ? Msg::ImportedFormatAsked : Msg::ImportedFormatRecognised,
            {file, exchange::FormatLabel(parsed.format), exchange::EncodingName(parsed.encoding)});
    const bool skip_invalid = cli.Has("--skip-invalid");
    for (const exchange::InvalidRow& r : parsed.invalid) {
        cli.console().Err(cli.Say(skip_invalid ? Msg::InvalidLineSkipped : Msg::InvalidLine,
                                  {file, std::to_string(r.line),
                                   exchange::InvalidRowText(r, ExchangeLanguage(cli))}));
    }
    if (!parsed.invalid.empty() && !skip_invalid) {
        return cli.Fail(Msg::InvalidRowsStop,
                        {cli.Counted(parsed.invalid.size(), Msg::NounInvalidRow), path});
    }

    Session s(cli);
    std::size_t added = 0;
    if (!s.Start(path, WhenNone::NewPassword) || !s.AddMissing(parsed.accounts, false, added)) {
        return kFailed;
    }
    const std::size_t duplicates = parsed.accounts.size() - added;
    std::string report = cli.Say(Msg::ImportReport, {path, std::to_string(added),
                                                     std::to_string(duplicates),
                                                     std::to_string(parsed.invalid.size())});
    const exchange::DroppedCounts& d = parsed.dropped;
    if (d.totp + d.custom_fields + d.folders > 0) {
        report += cli.Say(Msg::NotKept, {cli.Counted(d.totp, Msg::NounTotp),
                                         cli.Counted(d.custom_fields, Msg::NounCustomField),
                                         cli.Counted(d.folders, Msg::NounFolder)});
    }
    if (s.needs_password()) {
        report += cli.Say(Msg::NowHasPassword, {path});
    }
    cli.console().Out(report);
    return kOk;
}

}  // namespace ob::tool
