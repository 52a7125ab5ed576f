// Every text accountdb shows (help, prompts, reports, errors), in English and Chinese, from one
// table; the language is chosen once per run.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ob::tool {

enum class Language { English, Chinese };

// One entry of the table each; the comment gives the English text's gist.
enum class Msg {
    // Help: the overview, one paragraph per command, and what follows the commands.
    HelpIntro,
    HelpCreate,
    HelpInfo,
    HelpPasswd,
    HelpAdd,
    HelpList,
    HelpDelete,
    HelpEdit,
    HelpImport,
    HelpExport,
    HelpMerge,
    HelpBackups,
    HelpRestore,
    HelpOutro,
    HelpCommandHeading,  // "Usage:" before one command's help

    // Arguments.
    Usage,             // usage: {1}
    PasswordOption,    // --password is gone
    NeedsValue,        // {1} needs a value
    NotAnOption,       // argument {1} is not an option of {2}
    UnknownCommand,    // unknown command '{1}'
    AddTakesNoValues,  // add reads its values from the prompt
    EditTakesNoValues,  // edit reads its values from the prompt
    NotAnEntryNumber,   // '{1}' is not a record number

    // Prompts.
    PromptAccessPassword,  // access password of {1}
    PromptNewPassword,
    PromptNewPasswordAgain,
    PromptUrl,
    PromptAccount,
    PromptPassword,
    PromptRemark,

    // Reading a line.
    InputEnded,           // no {1} given (the input ended)
    NotGbk,               // the {1} holds a character that GBK cannot store
    NewPasswordsDiffer,   // the two new access passwords differ
    NewPasswordTooShort,  // at least {1} bytes
    NewPasswordTooShortOrEmpty,
    EmptyUrl,

    // Opening and writing a database.
    NotADatabase,   // cannot open {1}: missing, or not a database
    CannotOpen,     // cannot open {1} (no more precise cause known)
    OpenWrongPassword,
    OpenDamaged,
    OpenNotFound,
    OpenLocked,
    OpenTooLarge,
    NoAccountTable, // {1} lacks the four text fields
    LeftAsItWas,    // cannot write {1}; it is left as it was
    CannotSetPassword,
    OutOfMemory,

    // create and info.
    BadFieldsGbk,
    BadFields,
    CannotBuildImage,
    AlreadyExists,
    CannotWrite,
    Created,
    FieldText,
    FieldNumber,
    CannotBeRead,
    DoesNotExist,
    NotThisFormat,
    InfoHead,  // {1}: account database, format {2},
    InfoPasswordYes,
    InfoPasswordNo,
    InfoWrites,
    InfoDamaged,
    InfoFields,
    InfoRecords,
    InfoDeletionRecords,  // {1} deletion records
    KdfArgon2,
    KdfPbkdf2,

    // passwd.
    PasswdUnreadable,
    PasswdKeptUnreadable,
    PasswordRemoved,
    PasswordSet,
    PasswdOlderBackups,  // older backups stay under the old password; backups PATH --reseal

    // add, list, delete and edit.
    RecordAdded,
    NoSuchEntry,           // {1} has {2}: there is no record {3}
    RecordDeleted,         // {1}: record {2} deleted, {3} remain
    RecordEdited,          // {1}: record {2} changed
    EditBlankUrl,          // the URL is blank; nothing changed
    EditNothingNew,        // {1}: every answer was empty, record {2} left as it was
    EditChangedMeanwhile,  // {1}: record {2} changed since it was read; nothing written

    // import.
    UnknownImportFormat,
    UnknownEncoding,
    TooLargeToImport,
    ImportedFormatAsked,       // {1}: {2} (as asked), {3}
    ImportedFormatRecognised,  // {1}: {2} (recognised by its header), {3}
    InvalidLine,               // {1}: line {2}: {3}
    InvalidLineSkipped,
    InvalidRowsStop,
    ImportReport,
    NotKept,
    NowHasPassword,

    // export.
    UnknownExportFormat,
    ExportNotGbk,
    ExportWarning,
    FormulaCells,  // {1} begin like a formula
    Exported,

    // merge.
    MergeUndecipherable,
    MergeReport,

    // Dated backups: the failure told once, the listing, --reseal and restore.
    BackupFailed,  // cannot make a backup: {1}; the write went ahead
    BackupReasonNoFolder,
    BackupReasonFolderUnreadable,
    BackupReasonDiskFull,
    BackupReasonFolderUnwritable,
    BackupReasonFileUnreadable,
    BackupReasonNoMemory,
    NoBackups,          // {1} has no backups (in {2})
    BackupsHead,        // the backups of {1} in {2}, newest first
    BackupLine,         // {1} date, {2} entries, {3} format, {4} sealed or not, {5} file name
    BackupEntries,      // {1} entries
    BackupOtherPassword,
    BackupSealed,
    BackupNotSealed,
    PromptOldPassword,  // the old access password of the older backups of {1}
    ResealLine,         // {1}: put under the current password
    ResealFailed,       // {1}: not resealed (other password or damaged); left as it was
    ResealReport,       // {2} backups resealed, {3} already were, {4} left as they were
    NoSuchBackup,       // no backup {1} (neither a file nor a name in {2})
    RestoreReport,      // {1}: brought back {2} of the {3} entries of {4}
    RestoreAllNotBackedUp,  // the current file could not be backed up: nothing replaced
    RestoreAllReport,   // {1} replaced by {2} ({3} entries); the file it replaced is in {4}
    MergeByIdentityReport,  // {1}: merged {2}: {3} added, {4} changed, {5} deleted, {6} held
    MergeOtherUnreadable,   // {1} does not open under the password given, or is damaged
    MergeFailed,            // {1}: nothing merged (the write failed)
    UnmergeableCopy,        // a conflict copy {1} that cannot be merged was left where it is

    // Counted nouns: "one|many" in English; the Chinese text after the number.
    NounStoredValue,
    NounInvalidRow,
    NounRecord,
    NounTotp,
    NounCustomField,
    NounFolder,
    NounCell,

    kCount
};

// The text of m in language, UTF-8, with {1} ... {9} replaced by args in turn.
std::string Text(Language language, Msg m, std::initializer_list<std::string_view> args = {});

// "3 invalid rows" / "3 条无效行": the number with the counted noun of the table.
std::string Count(Language language, std::size_t n, Msg noun);

}  // namespace ob::tool
