#pragma once

#include "json/base/Value.h"

#include <cstdint>
#include <memory>

namespace base {

// An owned byte buffer.
class BinaryValue : public Value
{
public:
    // Takes over a buffer allocated with new[]; null (and nothing created) for a null buffer.
    static BinaryValue* Create(char* buffer, size_t size);
    static BinaryValue* CreateWithCopiedBuffer(const char* buffer, size_t size);

    size_t GetSize() const { return m_size; }
    const char* GetBuffer() const { return m_buffer.get(); }

    Value* DeepCopy() const override;
    bool Equals(const Value* other) const override;

private:
    BinaryValue(char* buffer, uint32_t size);

    std::unique_ptr<char[]> m_buffer;
    uint32_t m_size;
};

} // namespace base
