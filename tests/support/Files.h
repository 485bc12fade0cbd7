// Files: whole files read and written at once, and the names in a folder, for tests that make
// inputs or check what was written.
#pragma once

#include <string>
#include <vector>

// The bytes of the file at path; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file at path (or makes it) with bytes.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The names of the entries of a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);
