#pragma once
#include <filesystem>
#include <string>

namespace hangrix::testsupport {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

  private:
    std::filesystem::path path_;
};

// The source tree (for fixtures) and the folder of the built programs.
std::filesystem::path source_dir();
std::filesystem::path bin_dir();

// A whole file as bytes ("" when it cannot be read), and a file written whole, its folders made.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace hangrix::testsupport
