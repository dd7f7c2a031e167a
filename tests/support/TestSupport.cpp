/*
 * Helpers for tests: a uniquely named temporary folder that is removed with its contents, folder
 * paths fixed when the tests are built, reading and writing whole files, a one-time check for
 * symbolic links, and environment variables set for a scope. TScopedEnv saves each variable's old
 * value before setting it and restores the values in reverse order. So a name listed twice still
 * ends with its value from before the object.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "text/Error.h"
#include "text/PathText.h"

namespace lyra::test {

TTempDir::TTempDir() {
    std::random_device device;
    std::mt19937_64 random(device());
    const auto base = std::filesystem::temp_directory_path();
    // Each attempt draws a new 64-bit random name. create_directory returns false when the name
    // already exists, so a collision just tries again; after 100 failures the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / PathFromUtf8("lyra-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            FPath = candidate;
            return;
        }
    }
    throw EIoError("cannot create a temporary folder", base);
}

TTempDir::~TTempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; anything that cannot be removed
    // is left behind.
    std::filesystem::remove_all(FPath, ignored);
}

// These three paths are macros that the build defines.
std::filesystem::path SharedDir() { return LYRA_SHARED_DIR; }
std::filesystem::path Fixture(const std::string& relative) {
    return SharedDir() / "fixtures" / relative;
}
std::filesystem::path SourceDir() { return LYRA_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return LYRA_BINARY_DIR; }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode returns the bytes unchanged, line ends included.
    if (!in) throw EIoError("cannot read", path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream is checked once, after writing, so both a failed open and a failed write throw.
    if (!out) throw EIoError("cannot write", path);
}

bool CanMakeSymlinks() {
    // As a static local, the probe runs once per process, on the first call. The link's target
    // never exists, which create_symlink allows, and the probe folder is removed when dir goes.
    static const bool can = [] {
        const TTempDir dir;
        std::error_code error;
        std::filesystem::create_symlink(dir / "target", dir / "link", error);
        return !error && std::filesystem::is_symlink(dir / "link", error);
    }();
    return can;
}

namespace {
void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable there.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}
}  // namespace

TScopedEnv::TScopedEnv(
    std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
        // The text that getenv points to is copied into the optional before setenv can change it.
        const char* old = std::getenv(name.c_str());
        FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        SetVariable(name, value);
    }
}

TScopedEnv::~TScopedEnv() {
    // Restoring in reverse order undoes repeated names correctly: the last value put back for a
    // name is the one saved first.
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) SetVariable(it->first, it->second);
}

}  // namespace lyra::test
