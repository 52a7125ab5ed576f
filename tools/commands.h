// The twelve commands of accountdb, each run on its parsed command line (the table in
// command_table.cpp has already checked the count of values and the options); each returns the
// exit code.
#pragma once

#include "tools/cli.h"

namespace ob::tool {

int RunCreate(Cli& cli);
int RunInfo(Cli& cli);
int RunPasswd(Cli& cli);
int RunAdd(Cli& cli);
int RunList(Cli& cli);
int RunDelete(Cli& cli);
int RunEdit(Cli& cli);
int RunImport(Cli& cli);
int RunExport(Cli& cli);
int RunMerge(Cli& cli);
int RunBackups(Cli& cli);
int RunRestore(Cli& cli);

// Says on standard error, once per process, that a backup a write needed could not be made.
void TellBackupFailure(Cli& cli);

}  // namespace ob::tool
