/*
 * Runs one catalog write, retrying it every 20 ms while it raises EFileInUse until the caller's
 * deadline passes; the window repaints under a wait cursor between tries but takes no user input.
 * Every way out restores the connection's lock wait and the cursor.
 */
#include "ui/CatalogWrite.h"

#include <thread>

#include <QApplication>
#include <QCursor>

#include "storage/Dal.h"
#include "text/Error.h"

namespace lyra::ui {
namespace {

// How often a taken lock is tried again.
constexpr std::chrono::milliseconds kRetry{20};

}  // namespace

void WriteCatalog(TDal& catalog, std::chrono::milliseconds wait,
                  const std::function<void()>& write) {
    jet::TConnection& connection = catalog.Connection();
    const std::chrono::milliseconds lockWait = connection.LockWait();
    // Every try takes the lock at once or not at all; the waiting happens here.
    connection.SetLockWait(std::chrono::milliseconds(0));
    // Set on the first failed try only, so a write that succeeds at once shows no wait cursor, and
    // restore undoes exactly the one override it set.
    bool busy = false;
    const auto restore = [&] {
        connection.SetLockWait(lockWait);
        if (busy) QApplication::restoreOverrideCursor();
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        try {
            write();
            restore();
            return;
        } catch (const EFileInUse&) {
            if (std::chrono::steady_clock::now() >= deadline) {
                restore();
                throw;
            }
        } catch (...) {
            restore();
            throw;
        }
        if (!busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            busy = true;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(kRetry);
    }
}

}  // namespace lyra::ui
