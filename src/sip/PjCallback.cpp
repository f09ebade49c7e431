#include "sip/PjCallback.h"

PjCallback::PjCallback(QObject* parent) : QObject(parent) {}
