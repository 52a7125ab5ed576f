// Which files beside the database are the copies a sync service left there when both PCs changed
// it.
#pragma once

#include <filesystem>

namespace ob::db {

// Whether file_name (a name in the database's folder; only its last part counts) is a conflict
// copy of the database file database_name as the common sync services name them, with
// "<stem>" and "<ext>" the database name's stem and extension:
//   Syncthing          "<stem>.sync-conflict-YYYYMMDD-HHMMSS-XXXXXXX<ext>" (the group may repeat)
//   Dropbox            "<stem> (<who>'s conflicted copy YYYY-MM-DD)<ext>", also with " (N)"
//                      after the date
//   Nextcloud/ownCloud "<stem> (conflicted copy [<who> ]YYYY-MM-DD HHMMSS)<ext>", and the older
//                      "<stem>_conflict-[<who>-]YYYYMMDD-HHMMSS<ext>"
//   OneDrive           "<stem>-<PC name><ext>" (the PC name: letters, digits, '-', '_' or
//                      non-ASCII characters, at most 63 bytes)
//   Nutstore           "<stem>-conflict…<ext>", "<stem>-NSConflict…<ext>" (… empty, or starting
//                      with '-', '_', ' ' or '(')
// Never one of this program's own files: temporaries, the lock, the kept previous content, the
// backups' names ("<stem>-YYYYMMDD-HHMMSS[-N]<ext>" is not taken for a PC name), nor a sync
// service's temporaries. The ASCII parts (the markers, the stem's and extension's ASCII letters)
// compare case-insensitively as Windows names do.
bool IsConflictCopyName(const std::filesystem::path& file_name,
                        const std::filesystem::path& database_name);

}  // namespace ob::db
