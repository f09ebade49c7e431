#pragma once

#include "core/FileCryptoKeyStore.h"

namespace kivo::test {

// The work factor of the key files this process stores, for as long as it
// lives; then the previous one again. A test that signs in stores a pair, and
// at the production factor each costs a fraction of a second: the tests of
// what the files hold and how they open are the same at a light one.
// 0 is the production factor (FileCryptoKeyStore::PrivateKeyIterations).
class KeyFileWorkFactor
{
public:
    static constexpr int Light = 1000;

    explicit KeyFileWorkFactor(int iterations = Light)
        : m_previous(core::FileCryptoKeyStore::privateKeyIterations())
    {
        core::FileCryptoKeyStore::setPrivateKeyIterationsForTests(iterations);
    }
    ~KeyFileWorkFactor()
    {
        core::FileCryptoKeyStore::setPrivateKeyIterationsForTests(
            m_previous == core::FileCryptoKeyStore::PrivateKeyIterations ? 0 : m_previous);
    }

    KeyFileWorkFactor(const KeyFileWorkFactor&) = delete;
    KeyFileWorkFactor& operator=(const KeyFileWorkFactor&) = delete;

private:
    int m_previous;
};

} // namespace kivo::test
