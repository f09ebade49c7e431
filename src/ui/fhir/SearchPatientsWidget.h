#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/web/KxIsCancelledFunctor.h"
#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QListWidgetItem;
class WebClient;

// The is-cancelled test of a request made for a QObject: cancelled once the
// object is gone, so a late reply never reaches a destroyed widget.
class CancelWhenQObjectDestroyedFunctor : public kx::web::IsCancelledFunctor
{
public:
    explicit CancelWhenQObjectDestroyedFunctor(QObject* object = nullptr) : m_object(object) {}
    bool operator()() const override { return m_object.isNull(); }

private:
    QPointer<QObject> m_object;
};

// The search form over the EMR's patients: six criteria, a running search
// with Cancel, and the results page by page with "Load More Results". A reply
// belongs to the search it was sent for (its search uuid): one of a search
// that was cancelled, cleared or replaced changes nothing, a failure
// included. Hosts read the chosen patient when patientSelected() comes or,
// with the choose button hidden, whenever they like.
class SearchPatientsWidget : public QWidget
{
    Q_OBJECT

public:
    // The EMR integration that answered the last accepted page.
    struct EmrSource
    {
        std::string kivoId;
        std::string deviceUuid;
        std::string publicKey;
    };

    explicit SearchPatientsWidget(QWidget* parent = nullptr);
    ~SearchPatientsWidget() override;

    // The service goes through this client from now on; null: the default one.
    void setWebClient(WebClient* webClient);
    // The archive server that fronts the EMR; sent with every later request.
    void setKivoStorKivoId(const QString& kivoId);
    void setChooseSelectedPatientButtonVisible(bool visible);

    EmrSource emrSource() const;
    bool isPatientSelected() const;
    // A default patient when none is selected.
    fhir::Patient patient() const;

signals:
    void patientSelected();

public slots:
    void onSearchClicked();
    void onClearClicked();
    // `afterFailure`: the search ended by a failed reply rather than by the user.
    void onCancelClicked(bool afterFailure = false);
    void onLoadNextPageClicked();
    void onChooseSelectedPatientClicked();
    void onListItemDoubleClicked(QListWidgetItem* item);

private:
    class Private;
    std::unique_ptr<Private> d;
};
