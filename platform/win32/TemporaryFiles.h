// Temporary files: the named temporary files that frame-file writes have pending, kept so that
// they can be removed when the program is interrupted. A replacing file (ReplacingFile.h) needs a
// name of its own only on a file system without unnamed files (O_TMPFILE), and for the moment
// between naming a complete file and renaming it over its target; a program killed outright
// (SIGKILL) can leave one then, nothing else can.
//
// SIGINT and SIGTERM: when the first temporary is registered and the program has left the signal
// at its default action, a handler is installed that calls AbandonTemporaryFiles and then ends the
// program by the same signal with the default action. A program that handles these signals itself
// (a handler of its own, or SIG_IGN) is left alone and calls AbandonTemporaryFiles itself before
// it ends on such a signal.
#pragma once

// Any thread, and inside a signal handler: async-signal-safe, takes no lock, allocates nothing.
// Removes every pending named temporary file. A write whose temporary was removed fails when it
// tries to put the file in place; the target stays as it was.
void AbandonTemporaryFiles();

// Used by the replacing file, on the thread that writes it. Records the temporary file name
// (a short name without a folder) in the folder opened as folderFd, before the file is made; the
// record's number, or -1 when every record is in use (the file is then not removed on a signal).
int RegisterTemporaryFile(int folderFd, const char* name);
// The temporary file of record has been renamed or removed, or was never made; -1 is ignored.
// folderFd must stay open until this returns.
void ForgetTemporaryFile(int record);
