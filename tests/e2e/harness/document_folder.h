// A test that writes the documents it opens into a fresh folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace e2e {

class DocumentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("documents"); }
  // Writes `text` as `name` into the folder and gives its path.
  std::filesystem::path doc(const std::string& name, const std::string& text) {
    std::filesystem::path p = dir_ / name;
    write_file(p, text);
    return p;
  }
  std::filesystem::path dir_;
};

}  // namespace e2e
