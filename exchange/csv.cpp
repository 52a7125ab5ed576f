// The CSV reader and writer.
#include "exchange/csv.h"

#include <algorithm>

namespace ob::exchange {
namespace {

void Mark(CsvRecord& record, CsvProblem problem, std::size_t field) {
    record.problem = problem;
    record.problem_field = field;
}

// Keeps a field unless the record already holds as many as a record may.
void Keep(CsvRecord& record, SecureString&& field, std::size_t number) {
    if (record.fields.size() < kMaxCsvFields) {
        record.fields.push_back(std::move(field));
    } else if (record.problem == CsvProblem::None) {
        Mark(record, CsvProblem::TooManyFields, number);
    }
}

}  // namespace

bool CsvReader::AtLineEnd() const {
    return pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r';
}

void CsvReader::EatLineEnd() {
    if (pos_ < text_.size() && text_[pos_] == '\r') {
        ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '\n') {
        ++pos_;
    }
    ++line_;
}

void CsvReader::SkipRestOfLine() {
    while (!AtLineEnd()) {
        ++pos_;
    }
    if (pos_ < text_.size()) {
        EatLineEnd();
    }
}

void CsvReader::Take(CsvRecord& record, SecureString& field, std::string_view s) {
    const std::size_t room = kMaxCsvFieldSize - std::min(field.size(), kMaxCsvFieldSize);
    if (s.size() > room) {
        if (record.problem == CsvProblem::None) {
            Mark(record, CsvProblem::FieldTooLong, field_number_);
        }
        s = s.substr(0, room);
    }
    field.append(s);
}

bool CsvReader::ReadQuoted(CsvRecord& record, SecureString& field) {
    ++pos_;  // the opening quote
    const std::string_view stops = dialect_ == CsvDialect::Backslash ? "\"\\\r\n" : "\"\r\n";
    while (pos_ < text_.size()) {
        const std::size_t run_end = std::min(text_.find_first_of(stops, pos_), text_.size());
        Take(record, field, text_.substr(pos_, run_end - pos_));
        pos_ = run_end;
        if (pos_ >= text_.size()) {
            break;
        }
        if (text_[pos_] == '"') {
            if (dialect_ == CsvDialect::Rfc4180 && pos_ + 1 < text_.size() &&
                text_[pos_ + 1] == '"') {
                Take(record, field, "\"");
                pos_ += 2;
                continue;
            }
            ++pos_;
            return true;
        }
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
            ++pos_;  // the escaped character is taken as it is
        }
        const char taken = text_[pos_];
        // A line break inside a field: CR LF counts once, at the LF.
        if (taken == '\n' ||
            (taken == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) {
            ++line_;
        }
        Take(record, field, text_.substr(pos_, 1));
        ++pos_;
    }
    return false;
}

bool CsvReader::ReadUnquoted(CsvRecord& record, SecureString& field) {
    const std::size_t end = std::min(text_.find_first_of(",\"\r\n", pos_), text_.size());
    Take(record, field, text_.substr(pos_, end - pos_));
    pos_ = end;
    return pos_ >= text_.size() || text_[pos_] != '"';
}

bool CsvReader::Next(CsvRecord& record) {
    record.fields.clear();
    record.problem = CsvProblem::None;
    record.problem_field = 0;
    record.problem_line = 0;
    // Empty lines between records carry nothing.
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
        EatLineEnd();
    }
    if (pos_ >= text_.size()) {
        return false;
    }
    record.line = line_;
    for (field_number_ = 1;; ++field_number_) {
        SecureString field;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            const std::size_t opened_on = line_;
            if (!ReadQuoted(record, field)) {
                Keep(record, std::move(field), field_number_);
                Mark(record, CsvProblem::QuoteNeverClosed, field_number_);
                record.problem_line = opened_on;
                return true;
            }
            if (!AtLineEnd() && text_[pos_] != ',') {
                Keep(record, std::move(field), field_number_);
                Mark(record, CsvProblem::TextAfterQuote, field_number_);
                SkipRestOfLine();
                return true;
            }
        } else if (!ReadUnquoted(record, field)) {
            Keep(record, std::move(field), field_number_);
            Mark(record, CsvProblem::QuoteInUnquotedField, field_number_);
            SkipRestOfLine();
            return true;
        }
        Keep(record, std::move(field), field_number_);
        if (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        if (pos_ < text_.size()) {
            EatLineEnd();
        }
        return true;
    }
}

namespace {

bool NeedsQuotes(std::string_view f) {
    return f.find_first_of(",\"\r\n") != std::string_view::npos ||
           (!f.empty() &&
            (f.front() == ' ' || f.back() == ' ' || f.front() == '\t' || f.back() == '\t'));
}

}  // namespace

void AppendCsvRecord(SecureString& out, const std::vector<std::string_view>& fields,
                     bool quote_all) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        const std::string_view f = fields[i];
        if (!quote_all && !NeedsQuotes(f)) {
            out += f;
            continue;
        }
        out += '"';
        for (const char c : f) {
            if (c == '"') {
                out += '"';
            }
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

}  // namespace ob::exchange
