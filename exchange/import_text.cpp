// The English and Chinese texts of import errors and invalid rows (UTF-8).
#include <initializer_list>
#include <string>
#include <string_view>

#include "exchange/formats.h"

namespace ob::exchange {
namespace {

// The text in the language asked for, each "{}" replaced by the next of args. The Chinese texts
// are u8 literals: narrow literals of this build are GBK.
std::string Say(Language language, std::string_view english, std::u8string_view chinese,
                std::initializer_list<std::string> args = {}) {
    const std::string_view pattern =
        language == Language::Chinese
            ? std::string_view(reinterpret_cast<const char*>(chinese.data()), chinese.size())
            : english;
    std::string out;
    const std::string* arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string Number(std::size_t n) {
    return std::to_string(n);
}

// "url, password" or "url、password".
std::string NameList(const std::vector<std::string_view>& names, Language language) {
    std::string out;
    for (const std::string_view n : names) {
        if (!out.empty()) {
            out += Say(language, ", ", u8"、");
        }
        out += n;
    }
    return out;
}

std::string DecodeText(const ImportError& e, Language l) {
    const DecodeFailure& d = e.decode;
    // Where the first byte that does not fit is, when it is known.
    const std::string at = d.line == 0
                               ? std::string()
                               : Say(l, " (line {}, byte offset {})", u8"（第 {} 行，字节偏移 {}）",
                                     {Number(d.line), Number(d.offset)});
    switch (d.problem) {
        case DecodeProblem::InvalidUtf8:
            return e.encoding_forced
                       ? Say(l, "the file is not UTF-8{}", u8"文件不是 UTF-8 编码{}", {at})
                       : Say(l, "the file begins with a UTF-8 byte order mark but is not UTF-8{}",
                             u8"文件以 UTF-8 字节顺序标记开头，内容却不是 UTF-8{}", {at});
        case DecodeProblem::MixedUtf8:
            return Say(l,
                       "the file holds UTF-8 text, but not all of it is UTF-8{}: it is damaged or "
                       "mixes encodings, and reading it as GBK would change its values; name its "
                       "encoding to read it all as that",
                       u8"文件中有 UTF-8 文字，但并非全部是 UTF-8{}：文件可能已损坏或混用了编码，"
                       u8"按 GBK 读取会改变其中的内容。请指定文件的编码后再导入",
                       {at});
        case DecodeProblem::InvalidUtf16:
            return Say(l, "the file is not UTF-16 LE (an odd length or a lone surrogate){}",
                       u8"文件不是有效的 UTF-16 LE 文本（字节数为奇数或有不成对的代理项）{}", {at});
        case DecodeProblem::InvalidGb18030:
            return Say(l, "the file is not GBK/GB18030{}", u8"文件不是 GBK/GB18030 编码{}", {at});
        case DecodeProblem::UnknownEncoding:
        case DecodeProblem::None:
            break;
    }
    return Say(l, "the file is neither UTF-8, UTF-16 LE with byte order mark, nor GBK/GB18030{}",
               u8"无法识别文件的编码：既不是 UTF-8、带字节顺序标记的 UTF-16 LE，也不是 "
               u8"GBK/GB18030{}",
               {at});
}

}  // namespace

std::string ImportErrorText(const ImportError& e, Language l) {
    switch (e.problem) {
        case ImportProblem::Undecodable:
            return DecodeText(e, l);
        case ImportProblem::NoHeader:
            return Say(l, "the file has no header line (its first line is missing or not CSV)",
                       u8"文件没有标题行（第一行缺失或不是 CSV 格式）");
        case ImportProblem::TooManyColumns:
            return Say(l, "the header has more than {} columns: it is no exported account list",
                       u8"标题行超过 {} 列，不是导出的账号列表", {Number(kMaxCsvFields)});
        case ImportProblem::TooManyRows:
            return Say(l, "the list has more than {} rows", u8"列表超过 {} 行，无法导入",
                       {Number(kMaxImportRows)});
        case ImportProblem::UnknownHeader: {
            std::string known =
                e.known_columns.empty()
                    ? Say(l, "none of them a known column name", u8"其中没有可识别的列名")
                    : Say(l, "known column names among them: {}", u8"其中可识别的列名：{}",
                          {NameList(e.known_columns, l)});
            std::string s = Say(l, "unknown header: {} columns, {}\nknown formats:\n",
                                u8"无法识别的文件格式：标题行有 {} 列，{}。\n可识别的格式：\n",
                                {Number(e.columns), known});
            s += KnownHeaders();
            s.pop_back();  // the caller ends the message
            return s;
        }
        case ImportProblem::HeaderMismatch: {
            const std::string label(FormatLabel(e.format));
            return Say(l, "the header is not the one of {}: it lacks {}\n{} starts with: {}",
                       u8"标题行不是 {} 的格式：缺少列 {}。\n{} 的标题行：{}",
                       {label, NameList(e.missing_columns, l), label,
                        std::string(FormatHeader(e.format))});
        }
        case ImportProblem::OutOfMemory:
            break;
    }
    return Say(l, "there is not enough memory to read the list", u8"内存不足，无法读取该列表");
}

std::string InvalidRowText(const InvalidRow& row, Language l) {
    switch (row.problem) {
        case RowProblem::Csv:
            switch (row.csv) {
                case CsvProblem::QuoteNeverClosed:
                    return Say(l, "a quoted field opened on line {} is never closed",
                               u8"第 {} 行开始的带引号字段没有结束引号", {Number(row.opened_on)});
                case CsvProblem::TextAfterQuote:
                    return Say(l, "text after the closing quote of field {}",
                               u8"第 {} 个字段的结束引号后还有文字", {Number(row.field)});
                case CsvProblem::QuoteInUnquotedField:
                    return Say(l, "a quote inside the unquoted field {}",
                               u8"第 {} 个字段没有用引号括起，却含有引号", {Number(row.field)});
                case CsvProblem::TooManyFields:
                    return Say(l, "more than {} fields", u8"字段超过 {} 个",
                               {Number(kMaxCsvFields)});
                case CsvProblem::FieldTooLong:
                case CsvProblem::None:
                    break;
            }
            return Say(l, "field {} is longer than {} bytes", u8"第 {} 个字段超过 {} 字节",
                       {Number(row.field), Number(kMaxCsvFieldSize)});
        case RowProblem::WrongFieldCount:
            return Say(l, "{} fields where the header has {}", u8"有 {} 个字段，而标题行有 {} 列",
                       {Number(row.fields), Number(row.columns)});
        case RowProblem::NoUrlOrTitle:
            return Say(l, "neither a URL nor a title", u8"既没有网址也没有标题");
        case RowProblem::NotGbk:
            break;
    }
    std::string value;
    switch (row.value) {
        case Value::Url:
            value = Say(l, "URL", u8"网址");
            break;
        case Value::Account:
            value = Say(l, "user name", u8"账号");
            break;
        case Value::Password:
            value = Say(l, "password", u8"密码");
            break;
        case Value::Remark:
            value = Say(l, "remark (title and notes)", u8"备注（标题与备注）");
            break;
    }
    return Say(l, "the {} holds a character that GBK cannot store", u8"{}中有 GBK 无法保存的字符",
               {value});
}

}  // namespace ob::exchange
