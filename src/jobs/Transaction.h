// TTransaction: the snapshot's one transaction as a guard. It begins on construction and rolls
// back when it dies without Commit, so that every way out of a job (a cancel, an error) undoes the
// rows written so far.
// Thread affinity: the job's thread, like the TDal it works on. Ownership: `dal` must outlive it.
#pragma once

#include "storage/Dal.h"

namespace lyra::jobs {

class TTransaction {
public:
    // Begins the transaction. Throws what TDal::BeginTrans throws (EFileInUse, EIoError).
    explicit TTransaction(TDal& dal) : FDal(dal) { FDal.BeginTrans(); }
    ~TTransaction() {
        if (FOpen) FDal.Rollback();
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    // Makes the rows written durable. Throws what TDal::Commit throws; the guard then rolls back.
    void Commit() {
        FDal.Commit();
        FOpen = false;
    }

private:
    TDal& FDal;
    bool FOpen = true;
};

}  // namespace lyra::jobs
