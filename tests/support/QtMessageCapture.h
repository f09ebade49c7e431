/*
 * Qt calls a plain function for its messages, so the handler is static, and the stored texts,
 * their mutex and the saved handler belong to the process, not to an instance.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace kivo::test {

// Collects what is written to Qt's message output (qDebug and friends) while
// it exists, then puts the previous handler back. One at a time.
class QtMessageCapture
{
public:
    QtMessageCapture()
    {
        // Emptied before the handler goes in, so a message another thread logs right after
        // installation is not wiped.
        clear();
        s_previous = qInstallMessageHandler(&QtMessageCapture::handle);
    }
    ~QtMessageCapture() { qInstallMessageHandler(s_previous); }
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    QStringList messages() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }

    bool contains(const QString& text) const
    {
        // Searches a copy, so the mutex is free during the loop.
        for (const QString& message : messages()) {
            if (message.contains(text))
                return true;
        }
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        // Threads may log at the same time; the text is kept here and not passed on to the
        // previous handler.
        std::lock_guard<std::mutex> lock(mutex());
        store().append(message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& store()
    {
        static QStringList messages;
        return messages;
    }

    static void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

    inline static QtMessageHandler s_previous = nullptr;
};

} // namespace kivo::test
