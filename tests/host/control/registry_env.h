// Gives each test a registry of its own: hives in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "registry/registry.h"
#include "tempregistry.h"

using testsupport::TempRegistry;

inline std::string BuiltLibrary() { return std::string(REELWRIGHT_BIN_DIR) + "/libpavonix.so"; }
inline std::string Fixture(const char* name) { return std::string(CONTROL_FIXTURE_DIR) + "/" + name; }
