// A fresh working folder per test: the test runs inside it, so relative frame file names land
// there, and it is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

class OutputFolderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarnwick-output-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder);
    }

    void TearDown() override
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_folder);
    }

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
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static void Put(const std::string& name, const std::string& content)
    {
        std::ofstream(name, std::ios::binary) << content;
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
    std::filesystem::path m_folder;
    std::filesystem::path m_previous;
};
