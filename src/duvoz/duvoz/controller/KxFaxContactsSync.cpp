/*
 * Keeps the one installed sync in an atomic pointer that is null until setInstance() is called.
 */
#include "duvoz/duvoz/controller/KxFaxContactsSync.h"

#include <atomic>

namespace kx {

namespace {

std::atomic<FaxContactsSync*> sInstance{nullptr};

} // namespace

void FaxContactsSync::setInstance(FaxContactsSync* sync)
{
    sInstance.store(sync);
}

FaxContactsSync* FaxContactsSync::instance()
{
    return sInstance.load();
}

} // namespace kx
