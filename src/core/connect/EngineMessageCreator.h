#pragma once

#include "duvoz/duvoz/web/KxChatMessageCreator.h"

#include <QPointer>

namespace core::connect {

class RiruDodevar;

// The chat engine as kxlib's services ask for it: a message made as the
// composer makes one (conversation found by uuid or created, row and history
// stored, chatMessageCreated announced), for a reply that names its recipient
// only once the server answered. The engine owns one for as long as it lives;
// kxlib holds it as a guarded reference. GUI thread only.
class EngineMessageCreator : public kx::web::ChatMessageCreator
{
public:
    explicit EngineMessageCreator(RiruDodevar* engine);

    bool createMessage(const Params& params, Created* created) override;

private:
    QPointer<RiruDodevar> m_engine;
};

} // namespace core::connect
