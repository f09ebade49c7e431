#pragma once

// Promises: QtPromise::QPromise<T>, its resolve and reject functions, the
// exceptions that serve as reasons, and the thread-pool runner.
#include "util/qtpromise/QPromise.h"
#include "util/qtpromise/QPromiseExceptions.h"
#include "util/qtpromise/QPromiseThreadPool.h"
