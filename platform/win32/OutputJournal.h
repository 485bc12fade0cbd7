// OutputJournal: what the frame-file writes of one capture came to, kept for the outcome's
// details ("Show Details..." of the outcome box). The writer records each file it completed or
// failed, on whichever thread it runs; the media graph takes the summary on the user-interface
// thread when a run stops, after the last write of that run, and adds it to that thread's error
// information. Taking the summary ends the capture's journal, so the next capture starts afresh,
// and writing again if the last one had stopped. Process-wide and locked: the streaming thread and
// the user-interface thread both use it. Recording throws nothing: a record whose names cannot
// be kept for want of memory is still counted.
#pragma once

#include <string>

// name as the writer was given it; reason in plain words ("the disk is full", ...).
void OutputJournalRecordWritten(const std::string& name);
void OutputJournalRecordFailed(const std::string& name, const std::string& reason);

// The writer stops writing frame files for the rest of the capture, for reason (the disk is
// nearly full); the first stop's reason stays.
void OutputJournalStopWriting(const std::string& reason);
// Why writing stopped in this capture; empty while it goes on.
std::string OutputJournalWritingStopped();

// One or two sentences: how many frame files were written, with the first and last names, and
// how many of how many could not be written, the first being which and why. Empty when nothing
// was recorded. Clears the journal, the stop included.
std::string OutputJournalTakeSummary();
