// Conflict copies' names: the database name's stem, one sync service's mark, its extension.
#include "store/conflict_names.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ob::db {
namespace {

namespace fs = std::filesystem;
using View = std::u8string_view;

constexpr char8_t Fold(char8_t c) noexcept {
    return c >= u8'A' && c <= u8'Z' ? c + 32 : c;
}

bool SameIgnoringCase(View a, View b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsDigit(char8_t c) noexcept {
    return c >= u8'0' && c <= u8'9';
}
bool IsAsciiAlnum(char8_t c) noexcept {
    return IsDigit(c) || (Fold(c) >= u8'a' && Fold(c) <= u8'z');
}

// Reads a name from left to right; every step either consumes what it asks for or fails.
class Reader {
  public:
    explicit Reader(View text) : rest_(text) {}
    bool AtEnd() const noexcept { return rest_.empty(); }
    View Rest() const noexcept { return rest_; }
    // The ASCII text mark, ignoring case.
    bool Take(View mark) noexcept {
        if (rest_.size() < mark.size() || !SameIgnoringCase(rest_.substr(0, mark.size()), mark)) {
            return false;
        }
        rest_.remove_prefix(mark.size());
        return true;
    }
    bool TakeDigits(std::size_t n) noexcept { return TakeEach(n, IsDigit); }
    bool TakeAlnums(std::size_t n) noexcept { return TakeEach(n, IsAsciiAlnum); }
    // One or more digits.
    bool TakeNumber() noexcept {
        std::size_t n = 0;
        while (n < rest_.size() && IsDigit(rest_[n])) {
            ++n;
        }
        return n > 0 && TakeDigits(n);
    }

  private:
    // n characters, each passing ok.
    bool TakeEach(std::size_t n, bool (*ok)(char8_t) noexcept) noexcept {
        if (rest_.size() < n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!ok(rest_[i])) {
                return false;
            }
        }
        rest_.remove_prefix(n);
        return true;
    }

    View rest_;
};

// "YYYYMMDD-HHMMSS" (Syncthing, the older ownCloud name, our backups).
bool TakeCompactStamp(Reader& r) {
    return r.TakeDigits(8) && r.Take(u8"-") && r.TakeDigits(6);
}
// "YYYY-MM-DD".
bool TakeDate(Reader& r) {
    return r.TakeDigits(4) && r.Take(u8"-") && r.TakeDigits(2) && r.Take(u8"-") && r.TakeDigits(2);
}

// ".sync-conflict-YYYYMMDD-HHMMSS-XXXXXXX", once or more (XXXXXXX: the short id of the device
// that made the change, upper-case base32).
bool IsSyncthingMark(View mark) {
    Reader r(mark);
    do {
        if (!r.Take(u8".sync-conflict-") || !TakeCompactStamp(r) || !r.Take(u8"-") ||
            !r.TakeAlnums(7)) {
            return false;
        }
    } while (!r.AtEnd());
    return true;
}

// "<who>'s conflicted copy YYYY-MM-DD" with an optional " (N)" (Dropbox; the apostrophe ASCII or
// typographic).
bool IsDropboxInner(View inner) {
    for (View tail : {View(u8"'s conflicted copy "), View(u8"\u2019s conflicted copy ")}) {
        // The last occurrence: a name of a person or a PC could hold the words too.
        for (std::size_t at = inner.size(); at-- > 0;) {
            if (at == 0 || inner.size() - at < tail.size() ||
                !SameIgnoringCase(inner.substr(at, tail.size()), tail)) {
                continue;
            }
            Reader r(inner.substr(at + tail.size()));
            if (!TakeDate(r)) {
                return false;
            }
            if (r.AtEnd()) {
                return true;
            }
            return r.Take(u8" (") && r.TakeNumber() && r.Take(u8")") && r.AtEnd();
        }
    }
    return false;
}

// mark, then "<who><separator>" or nothing, then a stamp of stamp_size characters that take
// reads whole.
bool IsMarkedStamp(View text, View mark, char8_t separator, std::size_t stamp_size,
                   bool (*take)(Reader&)) {
    Reader r(text);
    if (!r.Take(mark) || r.Rest().size() < stamp_size) {
        return false;
    }
    const View who = r.Rest().substr(0, r.Rest().size() - stamp_size);
    if (!who.empty() && (who.size() < 2 || who.back() != separator)) {
        return false;
    }
    Reader stamp(r.Rest().substr(who.size()));
    return take(stamp) && stamp.AtEnd();
}

// "YYYY-MM-DD HHMMSS".
bool TakeDateAndTime(Reader& r) {
    return TakeDate(r) && r.Take(u8" ") && r.TakeDigits(6);
}

// "conflicted copy [<who> ]YYYY-MM-DD HHMMSS" (Nextcloud and ownCloud clients).
bool IsNextcloudInner(View inner) {
    return IsMarkedStamp(inner, u8"conflicted copy ", u8' ', 17, TakeDateAndTime);
}

// " (…)" holding one of the two forms above.
bool IsParenthesisedMark(View mark) {
    if (mark.size() < 3 || mark.substr(0, 2) != u8" (" || mark.back() != u8')') {
        return false;
    }
    const View inner = mark.substr(2, mark.size() - 3);
    return IsDropboxInner(inner) || IsNextcloudInner(inner);
}

// "_conflict-[<who>-]YYYYMMDD-HHMMSS" (older Nextcloud and ownCloud clients).
bool IsOldOwnCloudMark(View mark) {
    return IsMarkedStamp(mark, u8"_conflict-", u8'-', 15, TakeCompactStamp);
}

// "-conflict…" (Nutstore on Windows) or "-NSConflict…" (on macOS and Linux); what follows the
// word (the nickname of whoever made the copy in a shared folder, a number) is free.
bool IsNutstoreMark(View mark) {
    for (View word : {View(u8"-conflict"), View(u8"-NSConflict")}) {
        Reader r(mark);
        if (r.Take(word)) {
            const View rest = r.Rest();
            if (rest.empty() || rest[0] == u8'-' || rest[0] == u8'_' || rest[0] == u8' ' ||
                rest[0] == u8'(') {
                return true;
            }
        }
    }
    return false;
}

// Our backups' "-YYYYMMDD-HHMMSS" and "-YYYYMMDD-HHMMSS-N".
bool IsBackupMark(View mark) {
    Reader r(mark);
    if (!r.Take(u8"-") || !TakeCompactStamp(r)) {
        return false;
    }
    return r.AtEnd() || (r.Take(u8"-") && r.TakeNumber() && r.AtEnd());
}

// "-<PC name>" (OneDrive): letters, digits, '-', '_' and characters beyond ASCII (a PC named in
// Chinese), at most 63 bytes; never the shape of a backup's name.
bool IsOneDriveMark(View mark) {
    constexpr std::size_t kLongestName = 63;
    if (mark.size() < 2 || mark[0] != u8'-' || mark.size() - 1 > kLongestName ||
        IsBackupMark(mark)) {
        return false;
    }
    for (char8_t c : mark.substr(1)) {
        if (!(IsAsciiAlnum(c) || c == u8'-' || c == u8'_' || c >= 0x80)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsConflictCopyName(const fs::path& file_name, const fs::path& database_name) {
    std::u8string name, stem, ext;
    try {
        name = file_name.filename().u8string();
        stem = database_name.filename().stem().u8string();
        ext = database_name.filename().extension().u8string();
    } catch (...) {
        // A wide name that is no valid UTF-16 is none of these names.
        return false;
    }
    if (stem.empty() || name.size() <= stem.size() + ext.size() ||
        !SameIgnoringCase(View(name).substr(0, stem.size()), stem) ||
        !SameIgnoringCase(View(name).substr(name.size() - ext.size()), ext)) {
        return false;
    }
    const View mark = View(name).substr(stem.size(), name.size() - stem.size() - ext.size());
    return IsSyncthingMark(mark) || IsParenthesisedMark(mark) || IsOldOwnCloudMark(mark) ||
           IsNutstoreMark(mark) || IsOneDriveMark(mark);
}

}  // namespace ob::db
