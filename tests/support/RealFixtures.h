// RealFixtures: the files made by Windows encoders that the project's shared folder holds beside
// the repository (../shared/fixtures/real/), where a clone has them.
#pragma once

#include <string>

// The path of the real file name, or empty where it is absent.
std::string RealFixture(const std::string& name);
