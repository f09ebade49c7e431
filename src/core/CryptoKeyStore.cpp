/*
 * Defines the key store interface's virtual destructor outside the header.
 */
#include "core/CryptoKeyStore.h"

namespace core {

CryptoKeyStore::~CryptoKeyStore() = default;

} // namespace core
