/*
 * Wraps mkdtemp and std::filesystem: the constructor claims a unique directory, the other methods
 * build paths below it, and the destructor deletes the tree.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ostvane::testing {

TempDir::TempDir() {
  // A writable array, since mkdtemp replaces the six X characters in place with the name it
  // created.
  char pattern[] = "/tmp/ostvane-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overloads taking an error code report failure through it, so a failed cleanup does not
  // throw out of the destructor.
  std::error_code ignored;
  // Tests may leave read-only directories behind; give write access back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
  std::string out = path_;
  out += '/';
  out += name;
  return out;
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  const std::string target = file(name);
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  // Binary and truncating: the content is kept byte for byte and replaces an earlier file of that
  // name.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target);
  return target;
}

}  // namespace ostvane::testing
