// Dated backups of the database file: names, the rule of which stay, and the copy made before a
// write.
#include "store/backup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <numeric>
#include <system_error>

#include "store/file_io.h"

namespace ob::backup {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::atomic<WallClock> g_clock{nullptr};
std::mutex g_failure_mu;               // guards the two below
std::optional<std::string> g_failure;  // the first failure's message
bool g_failure_told = false;

// How many backups stay whatever their age, and how many days, weeks and months keep their first.
constexpr std::size_t kNewest = 10;
constexpr int kDays = 14;
constexpr int kWeeks = 8;
constexpr int kMonths = 12;
// Backups of one second beyond this many are refused rather than searched for a free name.
constexpr int kMaxSequence = 9999;
// A temporary file of a backup whose writer was killed is removed once it is this old; a live
// writer finishes within seconds.
constexpr std::chrono::minutes kStaleAge{10};

// Days since 1970-01-01 of the stamp's calendar date.
int DayNumber(const Stamp& s) {
    using namespace std::chrono;
    const sys_days d =
        year{s.year} / month{static_cast<unsigned>(s.month)} / day{static_cast<unsigned>(s.day)};
    return static_cast<int>(d.time_since_epoch().count());
}

// Weeks from Monday 1970-01-05 (floor, so earlier dates count down correctly).
int WeekNumber(const Stamp& s) {
    const int from_monday = DayNumber(s) - 4;
    return from_monday >= 0 ? from_monday / 7 : -((-from_monday + 6) / 7);
}

int MonthNumber(const Stamp& s) {
    return s.year * 12 + (s.month - 1);
}

bool SameDay(const Stamp& a, const Stamp& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The number that text holds when it is exactly width ASCII digits (any width when 0 and no
// leading zero), else -1.
template <class Char>
int ParseDigits(std::basic_string_view<Char> text, std::size_t width) {
    if (text.empty() || text.size() > 6 || (width != 0 && text.size() != width) ||
        (width == 0 && text[0] == Char('0'))) {
        return -1;
    }
    int v = 0;
    for (Char c : text) {
        if (c < Char('0') || c > Char('9')) {
            return -1;
        }
        v = v * 10 + static_cast<int>(c - Char('0'));
    }
    return v;
}

bool Valid(const Stamp& s) {
    using namespace std::chrono;
    const year_month_day d{year{s.year}, month{static_cast<unsigned>(s.month)},
                           day{static_cast<unsigned>(s.day)}};
    return d.ok() && s.hour < 24 && s.minute < 60 && s.second < 61 && s.sequence >= 1;
}

// The stamp in "YYYYMMDD-HHMMSS" or "YYYYMMDD-HHMMSS-N" (N from 2).
template <class Char>
std::optional<Stamp> ParseStampText(std::basic_string_view<Char> t) {
    if (t.size() < 15 || t[8] != Char('-')) {
        return std::nullopt;
    }
    Stamp s;
    s.year = ParseDigits(t.substr(0, 4), 4);
    s.month = ParseDigits(t.substr(4, 2), 2);
    s.day = ParseDigits(t.substr(6, 2), 2);
    s.hour = ParseDigits(t.substr(9, 2), 2);
    s.minute = ParseDigits(t.substr(11, 2), 2);
    s.second = ParseDigits(t.substr(13, 2), 2);
    if (t.size() > 15) {
        if (t[15] != Char('-')) {
            return std::nullopt;
        }
        s.sequence = ParseDigits(t.substr(16), 0);
        if (s.sequence < 2) {
            return std::nullopt;
        }
    }
    if (std::min({s.year, s.month, s.day, s.hour, s.minute, s.second}) < 0 || !Valid(s)) {
        return std::nullopt;
    }
    return s;
}

// Whether name is "<a backup's name>.~<16 lower-case hex digits>.tmp" (or ".old"): what a writer
// killed while it made that backup leaves behind.
template <class Char>
bool IsLeftover(std::basic_string_view<Char> name, const fs::path& database) {
    constexpr std::size_t kTail = 2 + 16 + 4;  // ".~" + digits + ".tmp"
    if (name.size() <= kTail) {
        return false;
    }
    const std::basic_string_view<Char> tail = name.substr(name.size() - kTail);
    const std::basic_string_view<Char> suffix = tail.substr(18);
    auto is = [](std::basic_string_view<Char> v, const char* ascii) {
        return std::equal(v.begin(), v.end(), ascii, ascii + std::char_traits<char>::length(ascii),
                          [](Char a, char b) { return a == Char(b); });
    };
    if (!is(tail.substr(0, 2), ".~") || !(is(suffix, ".tmp") || is(suffix, ".old"))) {
        return false;
    }
    const std::basic_string_view<Char> id = tail.substr(2, 16);
    if (!std::all_of(id.begin(), id.end(), [](Char c) {
            return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f'));
        })) {
        return false;
    }
    return ParseFileName(database,
                         fs::path(std::basic_string<Char>(name.substr(0, name.size() - kTail))))
        .has_value();
}

// Removes the backups that Keep leaves out and stale leftovers of killed backups. Failures are
// left for the next time.
void Thin(const fs::path& database, const Stamp& now) {
    std::vector<Entry> entries = List(database);
    std::vector<Stamp> stamps;
    stamps.reserve(entries.size());
    for (const Entry& e : entries) {
        stamps.push_back(e.stamp);
    }
    const std::vector<bool> keep = Keep(stamps, now);
    std::error_code ec;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!keep[i]) {
            fs::remove(entries[i].path, ec);
        }
    }
    const auto stale_before = fs::file_time_type::clock::now() - kStaleAge;
    for (fs::directory_iterator it(FolderFor(database), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& p = it->path();
        const fs::path::string_type native = p.filename().native();
        using Char = fs::path::value_type;
        std::error_code e2;
        if (IsLeftover(std::basic_string_view<Char>(native), database) &&
            fs::is_regular_file(fs::symlink_status(p, e2)) &&
            fs::last_write_time(p, e2) < stale_before && !e2) {
            fs::remove(p, e2);
        }
    }
}

Outcome Failure(std::string reason) {
    Outcome o;
    o.result = Result::Failed;
    o.reason = std::move(reason);
    return o;
}

// Writes a new backup of bytes stamped now (the first free place in that second).
Outcome Make(const fs::path& database, std::span<const std::uint8_t> bytes, Stamp now) {
    const fs::path folder = FolderFor(database);
    // Made durably: a backup flushed into a folder whose own entry a power cut could still take
    // away would go with it, while the write after it stays.
    std::error_code ec;
    if (!fileio::MakeFolder(folder) || !fs::is_directory(fs::status(folder, ec))) {
        return Failure("无法建立“备份”文件夹");
    }
    // Backups are made under the database's writers' lock, so no other writer takes the name
    // between this look and the rename; the rename does not replace an existing backup anyway
    // because none is there.
    fs::path path;
    for (now.sequence = 1; now.sequence <= kMaxSequence; ++now.sequence) {
        path = folder / FileNameFor(database, now);
        const fs::file_status st = fs::symlink_status(path, ec);
        if (st.type() == fs::file_type::not_found) {
            break;
        }
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return Failure("“备份”文件夹无法读取");
        }
    }
    if (now.sequence > kMaxSequence) {
        return Failure("同一秒内的备份太多");
    }
    if (!fileio::AtomicReplace(path, bytes)) {
        const fs::space_info space = fs::space(folder, ec);
        if (!ec && space.available < bytes.size() + 64 * 1024) {
            return Failure("磁盘空间不足");
        }
        return Failure("“备份”文件夹无法写入");
    }
    Outcome o;
    o.result = Result::Made;
    o.path = path;
    return o;
}

// Whether the file at path holds exactly bytes.
bool SameBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> held;
    return fileio::ReadWholeFile(path, held) == fileio::ReadResult::Ok &&
           std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
}

Outcome Backup(const fs::path& database, WriteKind kind, const FileReader& read) {
    const Stamp now = Now();
    const std::vector<Entry> entries = List(database);
    if (!Needed(entries, now, kind)) {
        return {};
    }
    std::vector<std::uint8_t> bytes;
    switch (read ? read(bytes) : fileio::ReadWholeFile(database, bytes)) {
        case fileio::ReadResult::NotFound:
            return {};
        case fileio::ReadResult::Failed:
            return Failure("数据库文件无法读取");
        case fileio::ReadResult::Ok:
            break;
    }
    // The day's first backup is made even when an older one holds the same bytes, so that
    // every day with a write has its own copy for the whole of its 14 days.
    const bool dated_today = std::any_of(entries.begin(), entries.end(),
                                         [&](const Entry& e) { return SameDay(e.stamp, now); });
    if (dated_today && entries.front().size == bytes.size() &&
        SameBytes(entries.front().path, bytes)) {
        return {};
    }
    Outcome o = Make(database, bytes, now);
    if (o.result == Result::Made) {
        Thin(database, now);
    }
    return o;
}

}  // namespace

void SetClockForTesting(WallClock clock) noexcept {
    g_clock.store(clock);
}

Stamp LocalStamp(system_clock::time_point t) {
    const std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    Stamp s;
    s.year = tm.tm_year + 1900;
    s.month = tm.tm_mon + 1;
    s.day = tm.tm_mday;
    s.hour = tm.tm_hour;
    s.minute = tm.tm_min;
    s.second = tm.tm_sec;
    return s;
}

Stamp Now() {
    const WallClock c = g_clock.load();
    return LocalStamp(c ? c() : system_clock::now());
}

fs::path FolderFor(const fs::path& database) {
    return database.parent_path() / fs::path(u8"备份");
}

fs::path FileNameFor(const fs::path& database, const Stamp& s) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", s.year, s.month, s.day, s.hour,
                  s.minute, s.second);
    char place[16] = "";
    if (s.sequence > 1) {
        std::snprintf(place, sizeof place, "-%d", s.sequence);
    }
    // Only ASCII is added to the database's own name, so no conversion touches its characters.
    fs::path name = database.filename().stem();
    name += stamp;
    name += place;
    name += database.filename().extension();
    return name;
}

std::optional<Stamp> ParseFileName(const fs::path& database, const fs::path& name) {
    using String = fs::path::string_type;
    using View = std::basic_string_view<fs::path::value_type>;
    const String stem = database.filename().stem().native();
    const String ext = database.filename().extension().native();
    const String n = name.filename().native();
    if (n.size() < stem.size() + 1 + ext.size() || n.compare(0, stem.size(), stem) != 0 ||
        n[stem.size()] != fs::path::value_type('-') ||
        n.compare(n.size() - ext.size(), ext.size(), ext) != 0) {
        return std::nullopt;
    }
    return ParseStampText(View(n).substr(stem.size() + 1, n.size() - stem.size() - 1 - ext.size()));
}

std::string FormatStamp(const Stamp& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day,
                  s.hour, s.minute, s.second);
    if (s.sequence > 1) {
        const std::size_t n = std::char_traits<char>::length(text);
        std::snprintf(text + n, sizeof text - n, " (%d)", s.sequence);
    }
    return text;
}

std::vector<Entry> List(const fs::path& database) {
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(FolderFor(database), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e2;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), e2))) {
            continue;
        }
        if (std::optional<Stamp> s = ParseFileName(database, it->path().filename())) {
            const std::uintmax_t size = fs::file_size(it->path(), e2);
            entries.push_back({it->path(), *s, e2 ? 0 : static_cast<std::uint64_t>(size)});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.stamp > b.stamp; });
    return entries;
}

std::vector<bool> Keep(std::span<const Stamp> backups, const Stamp& now) {
    std::vector<bool> keep(backups.size(), false);
    std::vector<std::size_t> order(backups.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Oldest first, so the first backup met in a period is that period's first.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return backups[a] < backups[b]; });
    for (std::size_t k = 0; k < order.size() && k < kNewest; ++k) {
        keep[order[order.size() - 1 - k]] = true;
    }
    const int today = DayNumber(now);
    const int this_week = WeekNumber(now);
    const int this_month = MonthNumber(now);
    std::optional<int> last_day, last_week, last_month;
    for (std::size_t i : order) {
        const Stamp& s = backups[i];
        const int d = DayNumber(s), w = WeekNumber(s), m = MonthNumber(s);
        if (d != last_day && today - d < kDays) {
            keep[i] = true;
        }
        if (w != last_week && this_week - w < kWeeks) {
            keep[i] = true;
        }
        if (m != last_month && this_month - m < kMonths) {
            keep[i] = true;
        }
        last_day = d;
        last_week = w;
        last_month = m;
    }
    return keep;
}

bool Needed(std::span<const Entry> newest_first, const Stamp& now, WriteKind kind) {
    return kind == WriteKind::Change ||
           std::none_of(newest_first.begin(), newest_first.end(),
                        [&](const Entry& e) { return SameDay(e.stamp, now); });
}

std::string FailureMessage(const Outcome& failed) {
    return "无法创建备份：" + failed.reason;
}

Outcome BeforeWrite(const fs::path& database, WriteKind kind, const FileReader& read) noexcept {
    Outcome o;
    try {
        o = Backup(database, kind, read);
    } catch (const std::exception&) {  // no memory for a list, a path or the file's bytes
        o = Failure("内存不足");
    }
    if (o.result == Result::Failed) {
        std::lock_guard lock(g_failure_mu);
        if (!g_failure) {
            g_failure = FailureMessage(o);
        }
    }
    return o;
}

std::optional<std::string> TakeFailureToTell() {
    std::lock_guard lock(g_failure_mu);
    if (!g_failure || g_failure_told) {
        return std::nullopt;
    }
    g_failure_told = true;
    return g_failure;
}

void ResetFailuresForTesting() noexcept {
    std::lock_guard lock(g_failure_mu);
    g_failure.reset();
    g_failure_told = false;
}

}  // namespace ob::backup
