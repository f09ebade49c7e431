#pragma once

#include "ui/mainwindow/media/UploadTargetChoosers.h"

#include <QPointer>
#include <QWidget>

class WebClient;

// The media browser's patient chooser: the patient search dialog, whose
// accepted patient and EMR source become the upload's target.
class SearchPatientsChooser : public PatientChooser
{
public:
    SearchPatientsChooser(QWidget* parent, WebClient* webClient);
    bool choose(const std::string& kivoStorKivoId, PatientChoice* choice) override;

    // Installs the factory of this chooser for the program.
    static void install();

private:
    QPointer<QWidget> m_parent;
    WebClient* m_webClient;
};
