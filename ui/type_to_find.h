// Find by typing in the account list: the text typed within the last second selects the next row
// whose URL, account name or remark holds it; the list is neither filtered nor sorted.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/secure.h"

namespace ob {

// A pause longer than this between two typed characters starts a new text.
inline constexpr std::uint32_t kTypeToFindPauseMs = 1000;

// The text typed so far.
class TypedText {
  public:
    // Adds one typed character (GBK: one byte, or the two of a double-byte character) typed at
    // time_ms on the system's tick count (which may wrap round). Returns true when it started a
    // new text: the first character, or one typed after a longer pause than kTypeToFindPauseMs.
    bool Add(std::string_view ch, std::uint32_t time_ms);
    std::string_view Text() const { return text_.view(); }
    void Clear();

  private:
    SecureString text_;  // may be part of a password the user types to find its row
    std::uint32_t last_ms_ = 0;
};

// Whether text holds part, as GBK characters: a match starts only where a character starts (the
// second byte of a double-byte character, which may be an ASCII letter's code, starts none), and
// ASCII letters compare without case; every other byte compares exactly. The empty part is in
// every text.
bool HoldsTypedText(std::string_view text, std::string_view part);

// The row to select for part: the first row from start (0-based) down, going round to the first
// row after the last, whose URL, account name or remark (cell(row, column), AccountColumn)
// holds part; -1 when none does or the list is empty. A start outside the list starts at row 0.
int FindTypedRow(int row_count, int start, std::string_view part,
                 const std::function<std::string_view(int row, int column)>& cell);

// The account list's typed-character handler: adds ch to the typed text and selects and scrolls
// to the row it finds, going on from the selected row for a longer text and from the row below it
// for a new one; no match leaves the selection as it is. Control characters are ignored.
// User-interface thread.
void FindInAccountList(std::string_view ch, std::uint32_t time_ms);
// Wipes the typed text: the list it was typed in is going away.
void ForgetTypedText();

}  // namespace ob
