// FrameFileRecord: how the frame-file writers tell the run they write for what became of each
// file. Each call goes to the calling thread's current run record (CRunRecord::Current in
// platform/directshow/graph/RunRecord.h): on the streaming thread the run whose grabber is calling
// back, on the thread that runs the graph its own run until Stop. Outside a run nothing is kept
// and writing is never stopped. Any thread; nothing throws.
#pragma once

#include "platform/com/HResult.h"

#include <string>

// name as the writer was given it; reason in plain words ("the disk is full", ...).
void RecordFrameFileWritten(const std::string& name);
void RecordFrameFileFailed(const std::string& name, const std::string& reason);

// No more frame files are to be written in this run, for reason (the disk is nearly full); the
// first reason stays.
void StopFrameFiles(const std::string& reason);
// Why frame files were stopped in this run; empty while writing goes on.
std::string FrameFilesStoppedReason();

// No frame file can be made at all (the folder is missing or refuses them): the run fails with hr
// for reason and ends at the frame being written; no later frame file is tried in it.
void EndRunForFrameFiles(HRESULT hr, const std::string& reason);
