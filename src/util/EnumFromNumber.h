#pragma once

#include "qslog/QsLog.h"

#include <QtGlobal>

#include <initializer_list>
#include <optional>

// A number read from a stored row or from a peer becomes an enum only when the
// enum names it. Casting any other number into an enum without a fixed
// underlying type is undefined behaviour, and a value no version writes would
// then steer the code down paths nobody chose; so an unknown number is logged,
// with what it was meant to be, and refused.
template <typename Enum>
std::optional<Enum> enumFromNumber(qint64 number, std::initializer_list<Enum> known, const char* what)
{
    for (const Enum value : known) {
        if (static_cast<qint64>(value) == number)
            return value;
    }
    QLOG_ERROR() << "Refusing an unknown" << what << "value:" << number;
    return std::nullopt;
}
