/*
 * Keeps the installed processor in an atomic pointer, so one thread can install it while another
 * reads it.
 */
#include "webclient/StructuredAttachmentProcessor.h"

#include <atomic>

namespace {
std::atomic<StructuredAttachmentProcessor*> s_instance{nullptr};
}

StructuredAttachmentProcessor* StructuredAttachmentProcessor::instance()
{
    return s_instance.load();
}

void StructuredAttachmentProcessor::setInstance(StructuredAttachmentProcessor* processor)
{
    s_instance.store(processor);
}
