// Find by typing: the typed text with its pause rule, the GBK-aware case-blind match, and the
// search from the selected row down that wraps round.
#include "ui/type_to_find.h"

#include <array>

#include "base/text.h"
#include "ui/account_list.h"

namespace ob {
namespace {

constexpr unsigned char AsciiLower(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Whether part matches text at byte at (a character start): byte for byte, ASCII letters blind
// to case. A lead byte and its trail byte compare exactly, so a trail byte that looks like a
// letter never matches the other case of it.
bool MatchesAt(std::string_view text, std::size_t at, std::string_view part) noexcept {
    if (part.size() > text.size() - at) {
        return false;
    }
    for (std::size_t k = 0; k < part.size(); ++k) {
        const auto t = static_cast<unsigned char>(text[at + k]);
        const auto p = static_cast<unsigned char>(part[k]);
        if (IsLeadByte(p)) {
            if (t != p || k + 1 >= part.size() || text[at + k + 1] != part[k + 1]) {
                return false;
            }
            ++k;  // the trail byte was compared with its lead
        } else if (AsciiLower(t) != AsciiLower(p) || IsLeadByte(t)) {
            return false;
        }
    }
    return true;
}

// The columns the search looks in.
constexpr std::array<int, 3> kSearchedColumns = {kUrlColumn, kAccountColumn, kRemarkColumn};

TypedText g_typed;  // user-interface thread only

}  // namespace

void TypedText::Clear() {
    text_.Wipe();
    last_ms_ = 0;
}

bool TypedText::Add(std::string_view ch, std::uint32_t time_ms) {
    // Unsigned difference: right across a wrap of the tick count too.
    const bool fresh = text_.empty() || time_ms - last_ms_ > kTypeToFindPauseMs;
    if (fresh) {
        text_.Wipe();
    }
    text_ += ch;
    last_ms_ = time_ms;
    return fresh;
}

bool HoldsTypedText(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return true;
    }
    for (std::size_t at = 0; at < text.size();
         at += IsLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1) {
        if (MatchesAt(text, at, part)) {
            return true;
        }
    }
    return false;
}

int FindTypedRow(int row_count, int start, std::string_view part,
                 const std::function<std::string_view(int row, int column)>& cell) {
    if (row_count <= 0) {
        return -1;
    }
    if (start < 0 || start >= row_count) {
        start = 0;
    }
    for (int k = 0; k < row_count; ++k) {
        const int row = (start + k) % row_count;
        for (const int column : kSearchedColumns) {
            if (HoldsTypedText(cell(row, column), part)) {
                return row;
            }
        }
    }
    return -1;
}

void FindInAccountList(std::string_view ch, std::uint32_t time_ms) {
    if (ch.empty() ||
        (ch.size() == 1 && (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7F))) {
        return;  // Backspace, Enter, Esc, Ctrl+letter: no text
    }
    const bool fresh = g_typed.Add(ch, time_ms);
    const int selected = SelectedRow();
    // A new text looks from the row below the selected one, so typing its first letter again
    // moves on; a longer text stays on the selected row while that row still holds it.
    const int start = selected < 0 ? 0 : fresh ? selected + 1 : selected;
    const int row = FindTypedRow(AccountListShownRowCount(), start, g_typed.Text(),
                                 [](int r, int c) { return AccountListCell(r, c); });
    if (row >= 0) {
        SelectAccountRow(row);
    }
}

void ForgetTypedText() {
    g_typed.Clear();
}

}  // namespace ob
