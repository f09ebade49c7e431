#include "util/FunctionRunnable.h"

#include "util/TsanAnnotations.h"

#include <utility>

FunctionRunnable::FunctionRunnable(std::function<void()>&& function) : m_function(std::move(function))
{
    kivo::tsanHandOver(this);
}

void FunctionRunnable::run()
{
    kivo::tsanTakeOver(this);
    if (m_function)
        m_function();
}
