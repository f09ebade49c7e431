#include "duvoz/duvoz/log/sip/KxSipActivityListeners.h"

#include <algorithm>
#include <mutex>

namespace kx {

namespace {

struct Listeners
{
    std::mutex mutex;
    std::vector<SipLogModule::SipActivityListener*> list;
};

Listeners& listeners()
{
    static Listeners l;
    return l;
}

} // namespace

std::vector<SipLogModule::SipActivityListener*> sipActivityListeners()
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    return listeners().list;
}

void SipLogModule::addActivityListener(SipActivityListener* listener)
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    auto& list = listeners().list;
    if (listener && std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

void SipLogModule::removeActivityListener(SipActivityListener* listener)
{
    std::lock_guard<std::mutex> lock(listeners().mutex);
    auto& list = listeners().list;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

} // namespace kx
