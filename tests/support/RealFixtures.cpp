#include "tests/support/RealFixtures.h"

#include <filesystem>
#include <system_error>

std::string RealFixture(const std::string& name)
{
    const std::filesystem::path path =
        std::filesystem::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "fixtures" / "real" / name;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path.string() : std::string();
}
