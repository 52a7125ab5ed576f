// The table of accountdb's texts, English and Chinese side by side (UTF-8 literals: the rest of
// the tree compiles narrow literals to GBK, while the tool speaks UTF-8).
#include "tools/messages.h"

#include <array>
#include <string_view>

namespace ob::tool {
namespace {

struct MsgDef {
    Msg id;
    std::u8string_view english;
    std::u8string_view chinese;
};

// clang-format off
constexpr std::array<MsgDef, static_cast<std::size_t>(Msg::kCount)> kMessages = {{
    {Msg::HelpIntro,
     u8"Usage: accountdb COMMAND PATH [ARGUMENTS] [OPTIONS]\n"
     u8"\n"
     u8"Creates, inspects, fills and empties the account database files of the password keeper.\n"
     u8"\n"
     u8"Commands:\n",
     u8"用法：accountdb 命令 路径 [参数] [选项]\n"
     u8"\n"
     u8"创建、查看、填充和导出密码本的帐号数据库文件。\n"
     u8"\n"
     u8"命令：\n"},
    {Msg::HelpCreate,
     u8"Makes an empty database without access password. Without --fields it has the\n"
     u8"four text fields of the program (URL, account, password, remark). LIST is a\n"
     u8"comma-separated list of NAME or NAME:text or NAME:number. An existing file is\n"
     u8"never overwritten.\n",
     u8"创建一个没有访问密码的空数据库。不加 --fields 时它有程序的四个文本字段（网址、帐号、\n"
     u8"密码、备注）。LIST 是用逗号分隔的“名称”、“名称:text”或“名称:number”。已有的文件\n"
     u8"绝不会被覆盖。\n"},
    {Msg::HelpInfo,
     u8"Tells whether PATH is a database of this format and whether it has an access\n"
     u8"password; shows its fields and records when it has none.\n",
     u8"说明“路径”是否为这种格式的数据库、是否有访问密码；没有访问密码时显示它的字段和\n"
     u8"记录数。\n"},
    {Msg::HelpPasswd,
     u8"Gives the database a new access password of at least 6 bytes (an empty one\n"
     u8"removes it) and, in the same write, re-enciphers every stored value under it.\n"
     u8"When a value does not decipher under the current password nothing changes,\n"
     u8"unless --force is given: then such values are kept as they are (and stay\n"
     u8"unreadable).\n",
     u8"给数据库设置新的访问密码（至少 6 个字节；留空则取消访问密码），并在同一次写入中用它\n"
     u8"重新加密所有保存的值。有值用当前密码解不开时什么都不改，除非加 --force：这样的值\n"
     u8"原样保留（仍然无法读取）。\n"},
    {Msg::HelpAdd,
     u8"Appends one account, each value enciphered with the program's field cipher under\n"
     u8"the access password, as the program does after sign-in. The values are never\n"
     u8"arguments: the tool asks for the URL, the account, its password (without echo)\n"
     u8"and the remark, or reads them from standard input, one line each.\n",
     u8"添加一条帐号记录，每个值都用访问密码加密，和程序登录后添加的一样。这些值从不写在\n"
     u8"命令行上：工具会依次询问网址、帐号、密码（输入时不显示）和备注，或者从标准输入\n"
     u8"每行读取一个。\n"},
    {Msg::HelpList,
     u8"Prints every record, the values deciphered under the access password.\n",
     u8"显示全部记录，各个值用访问密码解密。\n"},
    {Msg::HelpDelete,
     u8"Deletes record N (numbered as list numbers them) and removes its values from the\n"
     u8"file for good, in one write; the file is backed up first.\n",
     u8"删除第 N 条记录（编号与 list 显示的相同），并在同一次写入中把它的值从文件中彻底\n"
     u8"清除；写入前先备份文件。\n"},
    {Msg::HelpEdit,
     u8"Changes record N (numbered as list numbers them). As add does, it asks for the\n"
     u8"URL, the account, its password (without echo) and the remark, or reads them\n"
     u8"from standard input, one line each; an empty answer keeps that value. The values\n"
     u8"are never arguments. When the record changed after it was read, nothing is\n"
     u8"written.\n",
     u8"修改第 N 条记录（编号与 list 显示的相同）。和 add 一样，它会依次询问网址、帐号、\n"
     u8"密码（输入时不显示）和备注，或者从标准输入每行读取一个；留空则保留原值。这些值从不\n"
     u8"写在命令行上。记录在读取之后被改动过时，什么都不写入。\n"},
    {Msg::HelpImport,
     u8"Adds the accounts of a CSV file exported by another program, all in one write.\n"
     u8"F: auto (the default: recognised by the header line), chrome (also Edge),\n"
     u8"firefox, bitwarden, keepassxc, keepass (KeePass CSV 1.x), 1password, lastpass.\n"
     u8"The file may be UTF-8 (with or without BOM), UTF-16 LE with BOM, or GBK/GB18030;\n"
     u8"E (utf-8, gb18030 or utf-16) says which when it is not recognised.\n"
     u8"A row that is invalid (no URL and no title, a character GBK cannot store, a\n"
     u8"malformed line) stops the import and nothing is written, unless --skip-invalid\n"
     u8"is given: then the valid rows go in. Accounts whose URL, account name and\n"
     u8"password the file already holds are skipped as duplicates. Folders, one-time\n"
     u8"password secrets and custom fields have no place in the file; they are counted.\n",
     u8"把其他程序导出的 CSV 文件里的帐号一次写入数据库。\n"
     u8"F：auto（默认：按标题行识别）、chrome（也用于 Edge）、firefox、bitwarden、\n"
     u8"keepassxc、keepass（KeePass CSV 1.x）、1password、lastpass。\n"
     u8"文件可以是 UTF-8（有无 BOM 均可）、带 BOM 的 UTF-16 LE 或 GBK/GB18030；\n"
     u8"识别不出时用 E（utf-8、gb18030 或 utf-16）指定。\n"
     u8"有无效的行（没有网址也没有标题、有 GBK 无法保存的字符、格式错误的行）时导入停止，\n"
     u8"什么都不写入，除非加 --skip-invalid：这时导入有效的行。网址、帐号和密码都与文件中\n"
     u8"已有记录相同的帐号作为重复项跳过。文件夹、一次性密码密钥和自定义字段在数据库里\n"
     u8"没有位置，只计数。\n"},
    {Msg::HelpExport,
     u8"Writes every listed account, deciphered, as CSV in UTF-8 (--bom: with a byte\n"
     u8"order mark, for Excel): chrome (the default: name,url,username,password,note,\n"
     u8"which browsers and other keepers import) or keepassxc. The CSV goes to standard\n"
     u8"output, or to FILE, which must not exist yet (on POSIX made readable by the owner\n"
     u8"only). Anyone who can read the CSV can read every password.\n",
     u8"把列表中的每个帐号解密后写成 UTF-8 的 CSV（--bom：带字节顺序标记，便于 Excel）：\n"
     u8"chrome（默认：name,url,username,password,note，浏览器和其他密码软件都能导入）或\n"
     u8"keepassxc。CSV 写到标准输出，或写到尚不存在的 FILE（在 POSIX 上只有所有者可读）。\n"
     u8"能读到这个 CSV 的人就能看到全部密码。\n"},
    {Msg::HelpMerge,
     u8"Adds to PATH, in one write, every account of OTHER whose four values PATH does not\n"
     u8"hold yet. OTHER is left unchanged. Deletions are not carried over.\n",
     u8"把 OTHER 中四个值在“路径”里还没有的帐号一次写入“路径”。OTHER 保持不变。删除不会\n"
     u8"被合并过去。\n"},
    {Msg::HelpBackups,
     u8"Lists the dated backups of PATH (kept in the folder 备份 beside it), newest first:\n"
     u8"date, entries, format, sealed or not. The access password of PATH is asked once;\n"
     u8"a backup that does not open with it is shown as \"other password / damaged\".\n"
     u8"A password change leaves older backups under the old password: --reseal puts\n"
     u8"them under the current one (the old password is asked once), each rewritten in\n"
     u8"place; no backup is ever removed.\n",
     u8"按从新到旧列出“路径”的带日期备份（在它旁边的“备份”文件夹里）：日期、记录数、格式、\n"
     u8"是否加密。只询问一次“路径”的访问密码；用它打不开的备份显示为“其他密码/已损坏”。\n"
     u8"修改密码后，较早的备份仍使用原来的密码：--reseal 把它们改为当前密码（只询问一次\n"
     u8"原密码），每个备份原地改写；不会删除任何备份。\n"},
    {Msg::HelpRestore,
     u8"Brings back, in one write, every account of BACKUP (a file of the folder 备份,\n"
     u8"by path or by name) that PATH does not hold, deleted ones included; PATH is\n"
     u8"backed up first. --all replaces the whole of PATH by BACKUP instead (PATH itself\n"
     u8"is backed up first).\n",
     u8"把 BACKUP（“备份”文件夹里的文件，写路径或文件名均可）中“路径”没有的帐号（包括已\n"
     u8"删除的）一次写回“路径”；写之前先备份“路径”。--all 则用 BACKUP 替换整个“路径”\n"
     u8"（同样先备份“路径”）。\n"},
    {Msg::HelpOutro,
     u8"\n"
     u8"Passwords are never arguments. Each command that needs one reads it from the terminal\n"
     u8"without echo or, when standard input is not a terminal, one line per password from\n"
     u8"standard input, in this order:\n"
     u8"  passwd: the current password (only when the file has one), then the new one twice;\n"
     u8"  list, import, export: the access password;\n"
     u8"  add: the access password, then the URL, the account, its password and the remark;\n"
     u8"  delete: the access password (only when the file has one);\n"
     u8"  edit: as add; an empty line keeps that value;\n"
     u8"  merge: the password of PATH, then the password of OTHER.\n"
     u8"import and merge on a file without access password first ask for a new access\n"
     u8"password twice (at least 6 bytes), set it, then go on with it.\n"
     u8"\n"
     u8"Texts are given in the terminal's encoding and stored as GBK, as the program keeps them.\n"
     u8"Messages are in Chinese when the user's language is Chinese (a Chinese Windows, or\n"
     u8"LC_ALL, LC_MESSAGES or LANG beginning with zh), else in English.\n"
     u8"Exit codes: 0 success, 1 failure (missing or damaged file, wrong password, invalid\n"
     u8"rows, file exists, write failed), 2 wrong usage.\n",
     u8"\n"
     u8"密码从不写在命令行上。需要密码的命令从终端读取（输入时不显示）；标准输入不是终端时，\n"
     u8"从标准输入每行读取一个，顺序如下：\n"
     u8"  passwd：当前密码（仅当文件有访问密码时），然后是新密码两次；\n"
     u8"  list、import、export：访问密码；\n"
     u8"  add：访问密码，然后是网址、帐号、密码和备注；\n"
     u8"  delete：访问密码（仅当文件有访问密码时）；\n"
     u8"  edit：同 add；空行保留原值；\n"
     u8"  merge：“路径”的密码，然后是 OTHER 的密码。\n"
     u8"对没有访问密码的文件执行 import 和 merge 时，先询问两次新的访问密码（至少 6 个字节），\n"
     u8"设置后再继续。\n"
     u8"\n"
     u8"文字按终端的编码输入，和程序一样以 GBK 保存。\n"
     u8"用户语言为中文时（中文 Windows，或 LC_ALL、LC_MESSAGES、LANG 以 zh 开头）显示中文，\n"
     u8"否则显示英文。\n"
     u8"退出码：0 成功，1 失败（文件不存在或已损坏、密码错误、有无效的行、文件已存在、写入\n"
     u8"失败），2 用法错误。\n"},
    {Msg::HelpCommandHeading, u8"Usage: accountdb ", u8"用法：accountdb "},

    {Msg::Usage, u8"usage: {1}", u8"用法：{1}"},
    {Msg::PasswordOption,
     u8"--password is gone: access passwords are read from the terminal, or from standard input "
     u8"one line each (see accountdb --help)",
     u8"已不再支持 --password：访问密码从终端读取，或从标准输入每行读取一个（见 accountdb --help）"},
    {Msg::NeedsValue, u8"{1} needs a value", u8"{1} 需要一个值"},
    {Msg::NotAnOption,
     u8"argument {1} is not an option of accountdb {2}; values that begin with \"--\" go after the "
     u8"argument \"--\" (see accountdb {2} --help)",
     u8"第 {1} 个参数不是 accountdb {2} 的选项；以“--”开头的值请放在参数“--”之后（见 "
     u8"accountdb {2} --help）"},
    {Msg::UnknownCommand, u8"unknown command '{1}' (see accountdb --help)",
     u8"未知命令“{1}”（见 accountdb --help）"},
    {Msg::AddTakesNoValues,
     u8"accountdb add takes no values as arguments (others could read them): it asks for the URL, "
     u8"the account, the password and the remark, or reads them from standard input; nothing "
     u8"added",
     u8"accountdb add 不接受写在命令行上的值（别人可能看到）：它会询问网址、帐号、密码和备注，"
     u8"或从标准输入读取；未添加任何内容"},
    {Msg::EditTakesNoValues,
     u8"accountdb edit takes no values as arguments (others could read them): it asks for the "
     u8"URL, the account, the password and the remark, or reads them from standard input; "
     u8"nothing changed",
     u8"accountdb edit 不接受写在命令行上的值（别人可能看到）：它会询问网址、帐号、密码和备注，"
     u8"或从标准输入读取；未修改任何内容"},
    {Msg::NotAnEntryNumber,
     u8"'{1}' is not a record number: give N as list numbers the records (1, 2, ...)",
     u8"“{1}”不是记录编号：请给出 list 显示的编号（1、2……）"},

    {Msg::PromptAccessPassword, u8"access password of {1}", u8"{1} 的访问密码"},
    {Msg::PromptNewPassword, u8"new access password", u8"新的访问密码"},
    {Msg::PromptNewPasswordAgain, u8"new access password again", u8"再次输入新的访问密码"},
    {Msg::PromptUrl, u8"URL", u8"网址"},
    {Msg::PromptAccount, u8"account", u8"帐号"},
    {Msg::PromptPassword, u8"password", u8"密码"},
    {Msg::PromptRemark, u8"remark", u8"备注"},

    {Msg::InputEnded, u8"no {1} given (the input ended)", u8"没有输入{1}（输入已结束）"},
    {Msg::NotGbk, u8"the {1} holds a character that GBK cannot store",
     u8"{1}含有 GBK 无法保存的字符"},
    {Msg::NewPasswordsDiffer, u8"the two new access passwords differ; nothing was changed",
     u8"两次输入的新访问密码不同；什么都没有改"},
    {Msg::NewPasswordTooShort,
     u8"the new access password must have at least {1} bytes (a Chinese character counts two) "
     u8"and cannot be \"?\"; nothing was changed",
     u8"新的访问密码至少要有 {1} 个字节（一个汉字算 2 个字节），且不能是“?”；什么都没有改"},
    {Msg::NewPasswordTooShortOrEmpty,
     u8"the new access password must have at least {1} bytes (a Chinese character counts two), "
     u8"or be empty to remove it, and cannot be \"?\"; nothing was changed",
     u8"新的访问密码至少要有 {1} 个字节（一个汉字算 2 个字节），或留空以取消访问密码，且不能"
     u8"是“?”；什么都没有改"},
    {Msg::EmptyUrl, u8"the URL is empty (the program lists only accounts with one); nothing added",
     u8"网址为空（程序只列出有网址的帐号）；未添加任何内容"},

    {Msg::NotADatabase, u8"cannot open {1}: missing, or not an account database of this format",
     u8"无法打开 {1}：文件不存在，或不是这种格式的帐号数据库"},
    {Msg::CannotOpen,
     u8"cannot open {1}: missing, damaged, not an account database, or the access password is "
     u8"wrong",
     u8"无法打开 {1}：文件不存在、已损坏、不是帐号数据库，或访问密码错误"},
    {Msg::OpenWrongPassword, u8"cannot open {1}: the access password is wrong",
     u8"无法打开 {1}：访问密码错误"},
    {Msg::OpenDamaged, u8"cannot open {1}: it is damaged, or not an account database of this format",
     u8"无法打开 {1}：文件已损坏，或不是这种格式的帐号数据库"},
    {Msg::OpenNotFound, u8"cannot open {1}: there is no such file", u8"无法打开 {1}：文件不存在"},
    {Msg::OpenLocked, u8"cannot open {1}: it is in use", u8"无法打开 {1}：文件正在使用中"},
    {Msg::OpenTooLarge, u8"cannot open {1}: it is larger than an account database can be",
     u8"无法打开 {1}：文件大于帐号数据库所能有的大小"},
    {Msg::NoAccountTable, u8"{1} does not have the four text fields of an account table",
     u8"{1} 没有帐号表的四个文本字段"},
    {Msg::LeftAsItWas, u8"cannot write {1}; it is left as it was", u8"无法写入 {1}；它保持原样"},
    {Msg::CannotSetPassword, u8"cannot set the access password of {1}; it is left as it was",
     u8"无法设置 {1} 的访问密码；它保持原样"},
    {Msg::OutOfMemory, u8"not enough memory; nothing was written",
     u8"内存不足；什么都没有写入"},

    {Msg::BadFieldsGbk, u8"--fields holds a character that GBK cannot store",
     u8"--fields 含有 GBK 无法保存的字符"},
    {Msg::BadFields,
     u8"bad --fields '{1}': give 1 to 255 distinct names, each NAME, NAME:text or NAME:number",
     u8"--fields“{1}”有误：请给出 1 到 255 个不同的名称，每个为 名称、名称:text 或 名称:number"},
    {Msg::CannotBuildImage, u8"cannot build the database image", u8"无法生成数据库内容"},
    {Msg::AlreadyExists, u8"{1} already exists; it is left as it is", u8"{1} 已存在；它保持原样"},
    {Msg::CannotWrite, u8"cannot write {1}", u8"无法写入 {1}"},
    {Msg::Created,
     u8"created {1}: an empty database with the fields {2}, without access password\n",
     u8"已创建 {1}：一个空数据库，字段为 {2}，没有访问密码\n"},
    {Msg::FieldText, u8"{1} (text)", u8"{1}（文本）"},
    {Msg::FieldNumber, u8"{1} (number)", u8"{1}（数字）"},
    {Msg::CannotBeRead, u8"{1} cannot be read", u8"无法读取 {1}"},
    {Msg::DoesNotExist, u8"{1} does not exist", u8"{1} 不存在"},
    {Msg::NotThisFormat, u8"{1} is not an account database of this format",
     u8"{1} 不是这种格式的帐号数据库"},
    {Msg::InfoHead, u8"{1}: account database, format {2}, ", u8"{1}：帐号数据库，格式 {2}，"},
    {Msg::InfoPasswordYes, u8"access password: yes ({1}, AES-256-GCM)\n",
     u8"访问密码：有（{1}，AES-256-GCM）\n"},
    {Msg::InfoPasswordNo, u8"access password: no\n", u8"访问密码：无\n"},
    {Msg::InfoWrites, u8"  writes: {1}\n", u8"  写入次数：{1}\n"},
    {Msg::InfoDamaged, u8"{1} is an account database, but it is damaged",
     u8"{1} 是帐号数据库，但已损坏"},
    {Msg::InfoFields, u8"  fields: {1}\n", u8"  字段：{1}\n"},
    {Msg::InfoRecords, u8"  records: {1} ({2} marked for deletion)\n",
     u8"  记录：{1} 条（其中 {2} 条标记为删除）\n"},
    {Msg::InfoDeletionRecords,
     u8"  deletion records: {1} (entries deleted here or in another copy, kept so that a merge "
     u8"does not bring them back)\n",
     u8"  删除记录：{1} 条（在此处或其他副本中删除的条目，保留它们以免合并时恢复）\n"},
    {Msg::KdfArgon2, u8"Argon2id, memory {1} KiB, passes {2}, lanes {3}",
     u8"Argon2id，内存 {1} KiB，轮数 {2}，并行度 {3}"},
    {Msg::KdfPbkdf2, u8"PBKDF2-HMAC-SHA256, {1} iterations", u8"PBKDF2-HMAC-SHA256，{1} 次迭代"},

    {Msg::PasswdUnreadable,
     u8"{1} could not be read under the current password; nothing changed, {2} is left as it was "
     u8"(--force keeps such values as they are)",
     u8"{1}用当前密码无法读取；什么都没有改，{2} 保持原样（--force 可原样保留这些值）"},
    {Msg::PasswdKeptUnreadable,
     u8"{1}: {2} could not be read under the old password and were kept as they are\n",
     u8"{1}：{2}用原密码无法读取，已原样保留\n"},
    {Msg::PasswordRemoved, u8"{1}: access password removed\n", u8"{1}：已取消访问密码\n"},
    {Msg::PasswordSet, u8"{1}: access password set\n", u8"{1}：已设置访问密码\n"},
    {Msg::PasswdOlderBackups,
     u8"  the older backups in {2} stay under the old password; accountdb backups {1} --reseal "
     u8"puts them under the new one\n",
     u8"  {2} 里较早的备份仍使用原来的密码；accountdb backups {1} --reseal 可以把它们改为新密码\n"},

    {Msg::RecordAdded, u8"{1}: record {2} added\n", u8"{1}：已添加第 {2} 条记录\n"},
    {Msg::NoSuchEntry, u8"{1} has {2}: there is no record {3}", u8"{1} 有 {2}：没有第 {3} 条记录"},
    {Msg::RecordDeleted, u8"{1}: record {2} deleted, {3} remain\n",
     u8"{1}：已删除第 {2} 条记录，还剩 {3}\n"},
    {Msg::RecordEdited, u8"{1}: record {2} changed\n", u8"{1}：已修改第 {2} 条记录\n"},
    {Msg::EditBlankUrl,
     u8"the URL is blank (the program lists only accounts with one); nothing changed",
     u8"网址为空（程序只列出有网址的帐号）；未修改任何内容"},
    {Msg::EditNothingNew, u8"{1}: every answer was empty; record {2} is left as it was\n",
     u8"{1}：所有回答都为空；第 {2} 条记录保持原样\n"},
    {Msg::EditChangedMeanwhile,
     u8"{1}: record {2} was changed or deleted after it was read; nothing written (list the "
     u8"records again and repeat the edit)",
     u8"{1}：第 {2} 条记录在读取之后被修改或删除；未写入任何内容（请重新列出记录后再修改）"},

    {Msg::UnknownImportFormat,
     u8"unknown --format '{1}': give auto, chrome, firefox, bitwarden, keepassxc, keepass, "
     u8"1password or lastpass",
     u8"未知的 --format“{1}”：请用 auto、chrome、firefox、bitwarden、keepassxc、keepass、"
     u8"1password 或 lastpass"},
    {Msg::UnknownEncoding, u8"unknown --encoding '{1}': give utf-8, gb18030 or utf-16",
     u8"未知的 --encoding“{1}”：请用 utf-8、gb18030 或 utf-16"},
    {Msg::TooLargeToImport, u8"{1} is too large for an exported account list (over 256 MiB)",
     u8"{1} 太大，不是导出的帐号列表（超过 256 MiB）"},
    {Msg::ImportedFormatAsked, u8"{1}: {2} (as asked), {3}\n", u8"{1}：{2}（按指定格式），{3}\n"},
    {Msg::ImportedFormatRecognised, u8"{1}: {2} (recognised by its header), {3}\n",
     u8"{1}：{2}（按标题行识别），{3}\n"},
    {Msg::InvalidLine, u8"{1}: line {2}: {3}\n", u8"{1}：第 {2} 行：{3}\n"},
    {Msg::InvalidLineSkipped, u8"{1}: line {2}: {3} (skipped)\n", u8"{1}：第 {2} 行：{3}（已跳过）\n"},
    {Msg::InvalidRowsStop,
     u8"{1}: nothing imported, {2} is unchanged (--skip-invalid imports the valid rows)",
     u8"{1}：未导入任何内容，{2} 没有改变（--skip-invalid 可导入有效的行）"},
    {Msg::ImportReport, u8"{1}: imported {2}, duplicates skipped {3}, invalid {4}\n",
     u8"{1}：导入 {2} 条，跳过重复 {3} 条，无效 {4} 条\n"},
    {Msg::NotKept, u8"  not kept (the file has no place for them): {1}, {2}, {3}\n",
     u8"  未保存（数据库里没有它们的位置）：{1}，{2}，{3}\n"},
    {Msg::NowHasPassword, u8"  {1} now has the access password you gave\n",
     u8"  {1} 现在使用你输入的访问密码\n"},

    {Msg::UnknownExportFormat, u8"unknown --format '{1}': give chrome or keepassxc",
     u8"未知的 --format“{1}”：请用 chrome 或 keepassxc"},
    {Msg::ExportNotGbk, u8"an account of {1} holds text that is not GBK; nothing exported",
     u8"{1} 中有帐号含有不是 GBK 的文字；未导出任何内容"},
    {Msg::ExportWarning,
     u8"warning: the exported CSV holds every password in plain text; anyone who can read it can "
     u8"read them\n",
     u8"警告：导出的 CSV 里所有密码都是明文；任何能读到它的人都能看到这些密码\n"},
    {Msg::FormulaCells,
     u8"warning: {1} begin with =, +, -, @, a tab or a carriage return, which a spreadsheet may "
     u8"take for a formula; --bom (for spreadsheets) writes them with a leading '\n",
     u8"警告：有{1}以 =、+、-、@、制表符或回车开头，电子表格可能把它们当作公式；--bom（用于"
     u8"电子表格）会在它们前面加上 '\n"},
    {Msg::Exported, u8"exported {1} accounts to {2}\n", u8"已导出 {1} 个帐号到 {2}\n"},

    {Msg::MergeUndecipherable,
     u8"{1} of {2} do not decipher under the password given for it; nothing merged",
     u8"{2} 中有{1}用给出的密码无法解密；未合并任何内容"},
    {Msg::MergeReport,
     u8"{1}: added {2} of the {3} accounts of {4}; {4} is unchanged. Deletions are not carried "
     u8"over: the files keep no record of them, so an account deleted in one copy and kept in the "
     u8"other comes back.\n",
     u8"{1}：已添加 {4} 的 {3} 个帐号中的 {2} 个；{4} 没有改变。删除不会被合并：文件不记录删除，"
     u8"所以在一个副本中删除、在另一个中保留的帐号会回来。\n"},

    {Msg::BackupFailed, u8"cannot make a backup: {1}; the write went ahead",
     u8"无法创建备份：{1}；写入照常进行"},
    {Msg::BackupReasonNoFolder, u8"the folder 备份 cannot be made", u8"无法建立“备份”文件夹"},
    {Msg::BackupReasonFolderUnreadable, u8"the folder 备份 cannot be read",
     u8"“备份”文件夹无法读取"},
    {Msg::BackupReasonDiskFull, u8"the disk is full", u8"磁盘空间不足"},
    {Msg::BackupReasonFolderUnwritable, u8"the folder 备份 cannot be written",
     u8"“备份”文件夹无法写入"},
    {Msg::BackupReasonFileUnreadable, u8"the database file cannot be read",
     u8"数据库文件无法读取"},
    {Msg::BackupReasonNoMemory, u8"not enough memory", u8"内存不足"},
    {Msg::NoBackups, u8"{1} has no backups (none in {2})\n", u8"{1} 没有备份（{2} 里没有）\n"},
    {Msg::BackupsHead, u8"backups of {1} in {2}, newest first:\n",
     u8"{1} 的备份（在 {2} 里），从新到旧：\n"},
    {Msg::BackupLine, u8"{1}  {2}  format {3}  {4}  {5}\n", u8"{1}  {2}  格式 {3}  {4}  {5}\n"},
    {Msg::BackupEntries, u8"{1} entries", u8"{1} 条记录"},
    {Msg::BackupOtherPassword, u8"other password / damaged", u8"其他密码/已损坏"},
    {Msg::BackupSealed, u8"sealed", u8"已加密"},
    {Msg::BackupNotSealed, u8"not sealed", u8"未加密"},
    {Msg::PromptOldPassword, u8"old access password of the older backups of {1}",
     u8"{1} 较早备份的原访问密码"},
    {Msg::ResealLine, u8"{1}: now under the current password\n", u8"{1}：已改为当前密码\n"},
    {Msg::ResealFailed,
     u8"{1}: opens with neither password, or cannot be rewritten; left as it was\n",
     u8"{1}：两个密码都打不开，或无法改写；保持原样\n"},
    {Msg::ResealReport,
     u8"{1}: {2} backups put under the current password, {3} already were, {4} left as they were\n",
     u8"{1}：{2} 个备份已改为当前密码，{3} 个原本就是，{4} 个保持原样\n"},
    {Msg::NoSuchBackup, u8"no backup {1}: neither a file nor a name in {2}",
     u8"没有备份 {1}：既不是文件，也不是 {2} 里的文件名"},
    {Msg::RestoreReport,
     u8"{1}: brought back {2} of the {3} accounts of {4} (the others are already there)\n",
     u8"{1}：已从 {4} 的 {3} 个帐号中找回 {2} 个（其余的已经在里面）\n"},
    {Msg::RestoreAllNotBackedUp,
     u8"{1} could not be backed up first; nothing was replaced", u8"无法先备份 {1}；什么都没有替换"},
    {Msg::RestoreAllReport,
     u8"{1}: replaced by {2} ({3} accounts); the file it replaced is kept in {4}\n",
     u8"{1}：已用 {2} 替换（{3} 个帐号）；被替换的文件保存在 {4} 里\n"},

    {Msg::MergeByIdentityReport,
     u8"{1}: merged {2}: {3} added, {4} changed, {5} deleted, {6} already held; {2} is unchanged. "
     u8"An entry changed in both copies keeps the later change; {2} still holds the other.\n",
     u8"{1}：已合并 {2}：新增 {3} 条，修改 {4} 条，删除 {5} 条，已有 {6} 条；{2} 没有改变。两边都"
     u8"修改过的条目保留较晚的修改；另一份仍在 {2} 中。\n"},
    {Msg::MergeOtherUnreadable, u8"{1} does not open under the password given, or is damaged",
     u8"{1} 用给出的密码无法打开，或已损坏"},
    {Msg::MergeFailed, u8"{1}: nothing merged (the database could not be written)",
     u8"{1}：未合并任何内容（无法写入数据库）"},
    {Msg::UnmergeableCopy,
     u8"found a conflict copy that cannot be merged (another password or an older format), left "
     u8"where it is: {1}",
     u8"发现无法合并的冲突副本（密码不同或格式较旧），已保留在原处：{1}"},

    {Msg::NounStoredValue, u8"stored value|stored values", u8" 个保存的值"},
    {Msg::NounInvalidRow, u8"invalid row|invalid rows", u8" 条无效的行"},
    {Msg::NounRecord, u8"record|records", u8" 条记录"},
    {Msg::NounTotp, u8"one-time password secret|one-time password secrets", u8" 个一次性密码密钥"},
    {Msg::NounCustomField, u8"custom field|custom fields", u8" 个自定义字段"},
    {Msg::NounFolder, u8"folder or tag|folders or tags", u8" 个文件夹或标签"},
    {Msg::NounCell, u8"cell|cells", u8" 个单元格"},
}};
// clang-format on

// The table is in the order of the enumeration, so that a text is found by its index.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (kMessages[i].id != static_cast<Msg>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(InOrder(), "kMessages must list the messages in the order of Msg");

std::string_view Raw(Language language, Msg m) {
    const MsgDef& d = kMessages[static_cast<std::size_t>(m)];
    const std::u8string_view s = language == Language::Chinese ? d.chinese : d.english;
    return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace

std::string Text(Language language, Msg m, std::initializer_list<std::string_view> args) {
    const std::string_view raw = Raw(language, m);
    std::string s;
    s.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '{' && i + 2 < raw.size() && raw[i + 1] >= '1' && raw[i + 1] <= '9' &&
            raw[i + 2] == '}') {
            const std::size_t k = static_cast<std::size_t>(raw[i + 1] - '1');
            if (k < args.size()) {
                s += args.begin()[k];
            }
            i += 2;
        } else {
            s += raw[i];
        }
    }
    return s;
}

std::string Count(Language language, std::size_t n, Msg noun) {
    const std::string_view raw = Raw(language, noun);
    if (language == Language::Chinese) {
        return std::to_string(n) + std::string(raw);
    }
    const std::size_t bar = raw.find('|');
    return std::to_string(n) + " " + std::string(n == 1 ? raw.substr(0, bar) : raw.substr(bar + 1));
}

}  // namespace ob::tool
