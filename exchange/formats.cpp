// Recognition and mapping of the exported account lists, and the whole import parse.
#include "exchange/formats.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "base/text.h"

namespace ob::exchange {
namespace {

// Where a format keeps each kind of value: column names (compared without regard to ASCII case);
// the empty name for "not in this format".
struct Columns {
    std::string_view title, url, username, password, notes;
    std::string_view totp, custom_fields;
    std::array<std::string_view, 2> folders;  // folder, group, tags or collections
};

struct FormatDef {
    Format format;
    std::string_view name;
    std::string_view label;
    std::string_view header;  // as the format writes it, shown in messages
    CsvDialect dialect;
    // Columns that identify the format; every one must be in the header.
    std::array<std::string_view, 4> signature;
    Columns columns;
};

// Tried in this order: the more particular signatures first.
constexpr std::array<FormatDef, 7> kFormats = {{
    {Format::KeePass,
     "keepass",
     "KeePass (KeePass CSV 1.x)",
     "\"Account\",\"Login Name\",\"Password\",\"Web Site\",\"Comments\"",
     CsvDialect::Backslash,
     {"account", "login name", "web site", "comments"},
     {"account", "web site", "login name", "password", "comments", "", "", {"", ""}}},
    {Format::KeePassXc,
     "keepassxc",
     "KeePassXC",
     "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",...",
     CsvDialect::Rfc4180,
     {"group", "title", "url", "notes"},
     {"title", "url", "username", "password", "notes", "totp", "", {"group", ""}}},
    {Format::Bitwarden,
     "bitwarden",
     "Bitwarden",
     "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
     "login_totp",
     CsvDialect::Rfc4180,
     {"name", "login_uri", "login_username", "login_password"},
     {"name",
      "login_uri",
      "login_username",
      "login_password",
      "notes",
      "login_totp",
      "fields",
      {"folder", "collections"}}},
    {Format::Firefox,
     "firefox",
     "Firefox",
     "\"url\",\"username\",\"password\",\"httpRealm\",...",
     CsvDialect::Rfc4180,
     {"url", "username", "password", "httprealm"},
     {"", "url", "username", "password", "", "", "", {"", ""}}},
    {Format::LastPass,
     "lastpass",
     "LastPass",
     "url,username,password,totp,extra,name,grouping,fav",
     CsvDialect::Rfc4180,
     {"url", "extra", "name", "grouping"},
     {"name", "url", "username", "password", "extra", "totp", "", {"grouping", ""}}},
    {Format::OnePassword,
     "1password",
     "1Password",
     "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes (or title,notes,username,"
     "password,url)",
     CsvDialect::Rfc4180,
     {"title", "url", "username", "password"},
     {"title", "url", "username", "password", "notes", "otpauth", "", {"tags", ""}}},
    {Format::Chrome,
     "chrome",
     "Chrome/Edge",
     "name,url,username,password,note",
     CsvDialect::Rfc4180,
     {"name", "url", "username", "password"},
     {"name", "url", "username", "password", "note", "", "", {"", ""}}},
}};

// Between the title and the notes in a remark.
constexpr std::string_view kRemarkJoin = " | ";

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The index of the named column in the header, or -1 (also for the empty name).
int ColumnOf(const std::vector<SecureString>& header, std::string_view name) {
    if (name.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string_view h = header[i].view();
        while (!h.empty() && h.front() == ' ') {
            h.remove_prefix(1);
        }
        while (!h.empty() && h.back() == ' ') {
            h.remove_suffix(1);
        }
        if (SameName(h, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const FormatDef& Def(Format f) {
    for (const FormatDef& d : kFormats) {
        if (d.format == f) {
            return d;
        }
    }
    return kFormats.back();
}

bool Matches(const FormatDef& d, const std::vector<SecureString>& header) {
    return std::all_of(d.signature.begin(), d.signature.end(),
                       [&](std::string_view c) { return ColumnOf(header, c) >= 0; });
}

// The column indexes of one format in one header.
struct Layout {
    int title, url, username, password, notes, totp, custom_fields;
    std::array<int, 2> folders;
};

Layout LayoutOf(const Columns& c, const std::vector<SecureString>& h) {
    return {ColumnOf(h, c.title),         ColumnOf(h, c.url),
            ColumnOf(h, c.username),      ColumnOf(h, c.password),
            ColumnOf(h, c.notes),         ColumnOf(h, c.totp),
            ColumnOf(h, c.custom_fields), {ColumnOf(h, c.folders[0]), ColumnOf(h, c.folders[1])}};
}

std::string_view At(const CsvRecord& r, int column) {
    return column >= 0 ? r.fields[static_cast<std::size_t>(column)].view() : std::string_view{};
}

bool Blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// True when a title says nothing beyond the URL: the URL itself or its host (with or without
// "www."), as browsers name their entries.
bool JustTheUrl(std::string_view title, std::string_view url) {
    if (SameName(title, url)) {
        return true;
    }
    std::string_view host = UrlHost(url);
    if (SameName(title, host)) {
        return true;
    }
    if (host.starts_with("www.")) {
        host.remove_prefix(4);
    }
    if (title.starts_with("www.")) {
        title.remove_prefix(4);
    }
    return !host.empty() && SameName(title, host);
}

// Bitwarden keeps custom fields as "name: value" lines.
std::size_t CountLines(std::string_view s) {
    if (Blank(s)) {
        return 0;
    }
    return 1 + static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Maps one row; false with why for an invalid one.
bool MapRow(const FormatDef& def, const Layout& l, std::size_t columns, const CsvRecord& r,
            Account& out, DroppedCounts& dropped, InvalidRow& why) {
    why = {};
    why.line = r.line;
    if (r.problem != CsvProblem::None) {
        why.problem = RowProblem::Csv;
        why.csv = r.problem;
        why.field = static_cast<std::uint16_t>(std::min<std::size_t>(r.problem_field, 0xFFFF));
        why.opened_on = r.problem_line;
        return false;
    }
    if (r.fields.size() != columns) {
        why.problem = RowProblem::WrongFieldCount;
        why.fields = static_cast<std::uint16_t>(r.fields.size());
        why.columns = static_cast<std::uint16_t>(columns);
        return false;
    }
    std::string_view url = At(r, l.url);
    std::string_view title = At(r, l.title);
    if (def.format == Format::LastPass && url == "http://sn") {
        url = {};  // a secure note: its name becomes the URL
    }
    if (Blank(url)) {
        url = title;
    }
    if (Blank(url)) {
        why.problem = RowProblem::NoUrlOrTitle;
        return false;
    }
    SecureString remark;
    if (!Blank(title) && !JustTheUrl(title, url)) {
        remark = SecureString(title);
    }
    if (const std::string_view notes = At(r, l.notes); !Blank(notes)) {
        if (!remark.empty()) {
            remark += kRemarkJoin;  // one line in the list: a line break would show as a box
        }
        remark += notes;
    }
    const std::array<std::string_view, 4> values = {url, At(r, l.username), At(r, l.password),
                                                    remark.view()};
    const std::array<SecureString*, 4> targets = {&out.url, &out.account, &out.password,
                                                  &out.remark};
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::optional<SecureString> gbk = Utf8ToGbk(values[i]);
        if (!gbk) {
            why.problem = RowProblem::NotGbk;
            why.value = static_cast<Value>(i);
            return false;
        }
        *targets[i] = std::move(*gbk);
    }
    if (!Blank(At(r, l.totp))) {
        ++dropped.totp;
    }
    dropped.custom_fields += CountLines(At(r, l.custom_fields));
    for (const int f : l.folders) {
        const std::string_view folder = At(r, f);
        // KeePassXC puts every entry below the group "Root": that says nothing.
        if (!Blank(folder) && folder != "Root") {
            ++dropped.folders;
            break;
        }
    }
    return true;
}

}  // namespace

std::string_view FormatName(Format f) noexcept {
    return Def(f).name;
}

std::string_view FormatLabel(Format f) noexcept {
    return Def(f).label;
}

std::string_view FormatHeader(Format f) noexcept {
    return Def(f).header;
}

std::optional<Format> FormatByName(std::string_view name) noexcept {
    for (const FormatDef& d : kFormats) {
        if (d.name == name) {
            return d.format;
        }
    }
    return std::nullopt;
}

std::optional<Format> RecogniseHeader(const std::vector<SecureString>& header) {
    for (const FormatDef& d : kFormats) {
        if (Matches(d, header)) {
            return d.format;
        }
    }
    return std::nullopt;
}

std::string KnownHeaders() {
    std::string s;
    for (const FormatDef& d : kFormats) {
        s += "  " + std::string(d.name) + " (" + std::string(d.label) +
             "): " + std::string(d.header) + "\n";
    }
    return s;
}

std::string_view UrlHost(std::string_view url) noexcept {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    if (!url.starts_with('[')) {
        url = url.substr(0, url.find(':'));
    }
    return url;
}

namespace {

// The column names of the known formats, each once, lower case.
std::vector<std::string_view> KnownColumnNames() {
    std::vector<std::string_view> names;
    const auto add = [&](std::string_view n) {
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) {
            names.push_back(n);
        }
    };
    for (const FormatDef& d : kFormats) {
        const Columns& c = d.columns;
        for (const std::string_view n : d.signature) {
            add(n);
        }
        for (const std::string_view n : {c.title, c.url, c.username, c.password, c.notes, c.totp,
                                         c.custom_fields, c.folders[0], c.folders[1]}) {
            add(n);
        }
    }
    return names;
}

// Which cells of a header are known column names, as those names (never the cells themselves).
std::vector<std::string_view> KnownColumnsOf(const std::vector<SecureString>& header) {
    std::vector<std::string_view> found;
    for (const std::string_view name : KnownColumnNames()) {
        if (ColumnOf(header, name) >= 0) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end(), [&](std::string_view a, std::string_view b) {
        return ColumnOf(header, a) < ColumnOf(header, b);
    });
    return found;
}

// Lines that hold something: at least as many as the records they start.
std::size_t NonBlankLines(std::string_view text) {
    std::size_t n = 0;
    bool blank = true;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            n += blank ? 0 : 1;
            blank = true;
        } else {
            blank = false;
        }
    }
    return n + (blank ? 0 : 1);
}

bool Parse(std::span<const std::uint8_t> bytes, std::optional<Format> format,
           std::optional<Encoding> encoding, ParsedImport& out, ImportError& error) {
    // A file that is UTF-8 already is read where it lies; others are converted once.
    std::string_view text;
    SecureString converted;
    if (!DecodeText(bytes, encoding, text, converted, out.encoding, error.decode)) {
        error.problem = ImportProblem::Undecodable;
        error.encoding_forced = encoding.has_value();
        return false;
    }
    CsvRecord header;
    if (!CsvReader(text, CsvDialect::Rfc4180).Next(header) ||
        (header.problem != CsvProblem::None && header.problem != CsvProblem::TooManyFields)) {
        error.problem = ImportProblem::NoHeader;
        return false;
    }
    if (header.problem == CsvProblem::TooManyFields) {
        error.problem = ImportProblem::TooManyColumns;
        return false;
    }
    if (!format) {
        format = RecogniseHeader(header.fields);
        if (!format) {
            error.problem = ImportProblem::UnknownHeader;
            error.columns = header.fields.size();
            error.known_columns = KnownColumnsOf(header.fields);
            return false;
        }
    } else if (!Matches(Def(*format), header.fields)) {
        error.problem = ImportProblem::HeaderMismatch;
        error.format = *format;
        for (const std::string_view c : Def(*format).signature) {
            if (ColumnOf(header.fields, c) < 0) {
                error.missing_columns.push_back(c);
            }
        }
        return false;
    }
    out.format = *format;
    const FormatDef& def = Def(*format);
    const Layout layout = LayoutOf(def.columns, header.fields);
    // Room for every row at once: growing by doubling would hold the old and the new array.
    const std::size_t expected = std::min(NonBlankLines(text), kMaxImportRows + 1);
    out.accounts.reserve(expected);
    out.lines.reserve(expected);
    CsvReader reader(text, def.dialect);
    CsvRecord r;
    reader.Next(r);  // the header
    std::size_t rows = 0;
    while (reader.Next(r)) {
        if (++rows > kMaxImportRows) {
            error.problem = ImportProblem::TooManyRows;
            return false;
        }
        Account a;
        InvalidRow why;
        if (MapRow(def, layout, header.fields.size(), r, a, out.dropped, why)) {
            out.accounts.push_back(std::move(a));
            out.lines.push_back(r.line);
        } else {
            out.invalid.push_back(why);
        }
    }
    return true;
}

}  // namespace

bool ParseImport(std::span<const std::uint8_t> bytes, std::optional<Format> format,
                 std::optional<Encoding> encoding, ParsedImport& out, ImportError& error) {
    out = ParsedImport{};
    error = ImportError{};
    try {
        if (Parse(bytes, format, encoding, out, error)) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        error = ImportError{};
        error.problem = ImportProblem::OutOfMemory;
    } catch (const std::length_error&) {
        error = ImportError{};
        error.problem = ImportProblem::OutOfMemory;
    }
    out = ParsedImport{};  // no part of a list that could not be read
    return false;
}

}  // namespace ob::exchange
