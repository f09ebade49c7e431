/*
 * Holds raw bytes as a value that owns its buffer, created through factories that adopt or copy.
 */
#include "json/base/BinaryValue.h"

#include <cstring>

namespace base {

BinaryValue::BinaryValue(char* buffer, uint32_t size) : Value(TypeBinary), m_buffer(buffer), m_size(size) {}

BinaryValue* BinaryValue::Create(char* buffer, size_t size)
{
    if (!buffer)
        return nullptr;
    return new BinaryValue(buffer, uint32_t(size));
}

BinaryValue* BinaryValue::CreateWithCopiedBuffer(const char* buffer, size_t size)
{
    if (!buffer)
        return nullptr;
    // A zero size still gets a one-byte buffer, so the value never holds null and DeepCopy always
    // succeeds.
    char* copy = new char[size ? size : 1];
    if (size)
        std::memcpy(copy, buffer, size);
    return new BinaryValue(copy, uint32_t(size));
}

Value* BinaryValue::DeepCopy() const
{
    return CreateWithCopiedBuffer(m_buffer.get(), m_size);
}

bool BinaryValue::Equals(const Value* other) const
{
    if (!other || !other->IsType(TypeBinary))
        return false;
    const auto* that = static_cast<const BinaryValue*>(other);
    // Sizes are compared first, so memcmp stays within both buffers.
    return that->m_size == m_size && (m_size == 0 || std::memcmp(that->m_buffer.get(), m_buffer.get(), m_size) == 0);
}

} // namespace base
