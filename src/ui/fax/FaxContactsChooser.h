#pragma once

#include "ui/fax/FaxContactPrompts.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"

#include "duvoz/duvoz/model/KxFaxContact.h"

// The media page's fax recipient chooser: the fax contacts dialog, run
// modally over the page; its prompts go where `prompts` says.
class FaxContactsChooser : public FaxContactChooser
{
public:
    FaxContactsChooser(QWidget* parent, FaxContactPrompts prompts);
    bool choose(FaxContactChoice* choice) override;

    static FaxContactChoice toChoice(const kx::FaxContact& contact);
    // Makes the dialog the media page's fax chooser, its prompts popup
    // sheets over the window `host` finds.
    static void install(std::function<QWidget*()> host);

private:
    QWidget* m_parent;
    FaxContactPrompts m_prompts;
};
