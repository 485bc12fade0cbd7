// OutputJournal: what the frame-file writes of one capture came to, kept for the outcome's
// details ("Show Details..." of the outcome box). The writer records each file it completed or
// failed, on whichever thread it runs; the media graph takes the summary on the user-interface
// thread when a run stops, after the last write of that run, and adds it to that thread's error
// information. Process-wide and locked: the streaming thread and the user-interface thread both
// use it.
#pragma once

#include <string>

// name as the writer was given it; reason in plain words ("the disk is full", ...).
void OutputJournalRecordWritten(const std::string& name);
void OutputJournalRecordFailed(const std::string& name, const std::string& reason);

// One or two sentences: how many frame files were written, with the first and last names, and
// how many of how many could not be written, the first being which and why. Empty when nothing
// was recorded. Clears the journal.
std::string OutputJournalTakeSummary();
