// The window program's tests share one application object, made offscreen so that no display is
// needed, with the English (United States) formats of dates and numbers.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    testing::InitGoogleTest(&argc, argv);
    lyra::ui::TLyraApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
