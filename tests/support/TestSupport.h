// Small helpers shared by every test suite: temporary folders, fixture paths, file contents.
// Thread affinity: the test's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lyra::test {

// A fresh, empty temporary folder that is removed with everything in it when the object dies.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return FPath; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
        return FPath / name;
    }

private:
    std::filesystem::path FPath;
};

// ../shared beside the repository: fixtures and format data.
[[nodiscard]] std::filesystem::path SharedDir();
// A file of ../shared/fixtures, e.g. Fixture("jet4/snapshot-1k.mdb").
[[nodiscard]] std::filesystem::path Fixture(const std::string& relative);
// The repository's source folder and the build folder.
[[nodiscard]] std::filesystem::path SourceDir();
[[nodiscard]] std::filesystem::path BinaryDir();

// The whole content of a file; throws when it cannot be read.
[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);
// Writes `content` to `path`, replacing the file; throws on failure.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Whether tests can make symbolic links here. Windows lets only administrators and developer mode
// make them, Wine 8 not at all, and the Windows C++ run-time library has no call for them; a test
// that needs a link skips where this is false.
[[nodiscard]] bool CanMakeSymlinks();
// The message of such a skip.
inline constexpr const char* kNoSymlinks = "this system makes no symbolic links for tests";

// Sets (or, with std::nullopt, removes) environment variables for the life of the object and puts
// the old values back afterwards. For the XDG folders and the locale variables.
class TScopedEnv {
public:
    TScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

}  // namespace lyra::test
