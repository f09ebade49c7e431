#pragma once

#include "ui/settings/SupportEmailDialog.h"

// What a problem report asks of the application object: where the log, the
// user's databases and their key are. The application object implements it;
// the settings library sits below the program and never includes it.
class SupportSourceHost
{
public:
    virtual ~SupportSourceHost() = default;
    virtual SupportEmailDialog::Sources supportSources() const = 0;
};
