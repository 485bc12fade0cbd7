// A fresh working folder per test: the test runs inside it, so relative frame file names land
// there, and it is removed afterwards.
#pragma once

#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

class OutputFolderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
    }

    void TearDown() override { std::filesystem::current_path(m_previous); }

    // Helpers, also for the case tables.

    // Every file below the folder, by its relative name.
    static std::set<std::string> Files()
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
            if (entry.is_regular_file())
                names.insert(entry.path().lexically_relative(".").string());
        return names;
    }

    static std::vector<unsigned char> Read(const std::string& name)
    {
        const std::string bytes = ReadWholeFile(name);
        return {bytes.begin(), bytes.end()};
    }

    static void Put(const std::string& name, const std::string& content)
    {
        WriteWholeFile(name, content);
    }

    // Bytes that differ from their neighbours, so a shifted or reordered copy shows.
    static std::vector<unsigned char> Pixels(size_t count, unsigned seed = 0)
    {
        std::vector<unsigned char> bytes(count);
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>((i * 7 + seed * 13 + i / 251) % 256);
        return bytes;
    }

private:
    TempDir m_folder;
    std::filesystem::path m_previous;
};

// A run record current on the calling thread while it lives, as a run of the graph makes one for
// the frame files written in it: what became of each file is counted there.
struct CurrentRun {
    std::shared_ptr<CRunRecord> record = std::make_shared<CRunRecord>();
    CFrameFileRunScope scope{record};

    LONG FilesWritten() const { return record->FilesWritten(); }
    LONG FilesFailed() const { return record->FilesFailed(); }
};
