#include "core/connect/WebKivoUserMessageTask.h"

#include "duvoz/duvoz/controller/KxKivoMessageToKivoUserTask.h"

#include <string>

namespace core::connect {

void WebKivoUserMessageTask::send(int messageId, std::function<void(const QString& error)> done)
{
    // The task keeps nothing once send() returns; its callback carries all.
    kx::KivoMessageToKivoUserTask task;
    task.send(messageId, [done = std::move(done)](const std::string& error) {
        done(QString::fromStdString(error));
    });
}

} // namespace core::connect
