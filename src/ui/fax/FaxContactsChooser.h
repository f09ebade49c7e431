#pragma once

#include "ui/fax/FaxContactPrompts.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"

#include "duvoz/duvoz/model/KxFaxContact.h"

#include <optional>

// The media page's fax recipient chooser: the fax contacts dialog, run
// modally over the page; its prompts go where `prompts` says, or, without
// any, are popup sheets over the dialog itself.
class FaxContactsChooser : public FaxContactChooser
{
public:
    explicit FaxContactsChooser(QWidget* parent, std::optional<FaxContactPrompts> prompts = std::nullopt);
    bool choose(FaxContactChoice* choice) override;

    static FaxContactChoice toChoice(const kx::FaxContact& contact);
    // Makes the dialog the media page's fax chooser, asking over itself.
    static void install();

private:
    QWidget* m_parent;
    std::optional<FaxContactPrompts> m_prompts;
};
