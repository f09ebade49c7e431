#pragma once

namespace kx {

// A listener that is registered with Subject::instance() for exactly its own
// lifetime. Subject::instance() must exist for that whole span; kxlib's
// file-scope listeners rely on it being a function-local static.
template<typename Listener, typename Subject>
class AutomaticListenerRegistration : public Listener
{
protected:
    AutomaticListenerRegistration() { Subject::instance()->addListener(this); }
    ~AutomaticListenerRegistration() override { Subject::instance()->removeListener(this); }

public:
    AutomaticListenerRegistration(const AutomaticListenerRegistration&) = delete;
    AutomaticListenerRegistration& operator=(const AutomaticListenerRegistration&) = delete;
};

} // namespace kx
