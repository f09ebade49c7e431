/*
 * Names the calling thread through pthread_setname_np, after trimming the name to fit.
 */
#include "duvoz/duvoz/util/KxThreadUtil.h"

#include <QByteArray>
#include <QString>

#include <pthread.h>

namespace kx {

namespace {

// Linux keeps 16 bytes including the terminating NUL.
constexpr int MaxNameBytes = 15;

bool isUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

void ThreadUtil::setCurrentThreadName(const std::wstring& name)
{
    QByteArray utf8 = QString::fromStdWString(name).toUtf8();
    const int nul = utf8.indexOf('\0');
    if (nul >= 0)
        utf8.truncate(nul);
    if (utf8.size() > MaxNameBytes) {
        int cut = MaxNameBytes;
        // A continuation byte here means the cut would split a character: after 14 ASCII bytes, a
        // two-byte character is dropped whole and 14 bytes remain.
        while (cut > 0 && isUtf8Continuation(utf8.at(cut)))
            --cut;
        utf8.truncate(cut);
    }
    pthread_setname_np(pthread_self(), utf8.constData());
}

} // namespace kx
