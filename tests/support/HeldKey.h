#pragma once

#include <QString>

namespace kivo::test {

// Shift pressed on an X server through XTest, as a keyboard would press it,
// and released when this goes. The X headers stay in the source: their
// macros (None, Status, Bool...) break Qt's and our headers.
class HeldShift
{
public:
    explicit HeldShift(const QString& display);
    ~HeldShift();
    HeldShift(const HeldShift&) = delete;
    HeldShift& operator=(const HeldShift&) = delete;

    bool held() const { return m_display != nullptr; }

private:
    void* m_display = nullptr;
    unsigned m_key = 0;
};

} // namespace kivo::test
