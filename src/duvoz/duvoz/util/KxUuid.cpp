/*
 * Makes random UUID text through QUuid, as a standard string.
 */
#include "duvoz/duvoz/util/KxUuid.h"

#include <QUuid>

namespace kx {

std::string Uuid::generate()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace kx
