// Replays, through the fuzz target's own code, the fixtures it is seeded with and every input it
// ever found a fault with (fuzz/regressions/): none may crash or raise anything but the two errors
// a damaged file may raise. Under the asan preset this also checks every read's bounds.
#include <gtest/gtest.h>

#include "JetFuzz.h"
#include "JetTestUtil.h"
#include "support/TestSupport.h"
#include "text/PathText.h"

namespace lyra::jet {
namespace {

std::vector<std::filesystem::path> Inputs() {
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry :
         std::filesystem::directory_iterator(lyra::test::SourceDir() / "fuzz" / "regressions")) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") {
            inputs.push_back(entry.path());
        }
    }
    for (const std::string& name : test::JetFixtureNames()) {
        inputs.push_back(lyra::test::Fixture("jet4/" + name));
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

class FuzzReplay : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(FuzzReplay, ReadsWithoutCrashOrUnexpectedError) {
    const std::string bytes = lyra::test::ReadFile(GetParam());
    EXPECT_NO_THROW(
        fuzz::ReadJetBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, ::testing::ValuesIn(Inputs()), [](const auto& param) {
    return test::TestName(PathToUtf8(param.param.parent_path().filename()) + "_" +
                          PathToUtf8(param.param.filename()));
});

}  // namespace
}  // namespace lyra::jet
