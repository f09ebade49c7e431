// The embeddable fax chooser and the fax wizard over it, offscreen, Alice
// signed in to the test service: the search, any number form, pages kept,
// the choice told through contactChosen; the wizard's steps, and a send that
// reaches the service's "upload_to_kivostor" as a fax with its subject and
// text.
#include "ui/fax/FaxContactList.h"
#include "ui/fax/FaxContactsWidget.h"
#include "ui/fax/FaxWizardDialog.h"
#include "ui/fhir/FhirPatientWidget.h"

#include "KxSignedInWebTest.h"
#include "ShownText.h"
#include "TestKeys.h"

#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"

#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

// Lets a QVariant hold a FaxContact, which is how QSignalSpy keeps the argument of contactChosen.
// The macro has to stand outside the namespaces.
Q_DECLARE_METATYPE(kx::FaxContact)

namespace kivo::test {
namespace {

using kx::FaxContact;
using kx::FaxContactDao;

// Closes every message box that shows, keeping its text (bounded).
class BoxCloser
{
public:
    // A message box runs its own event loop and holds up the code that opened it. The timer keeps
    // firing in that loop and closes the box, so a test needs one of these alive before it
    // provokes a message.
    BoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A box that was closed but not yet deleted is still among the top-level widgets. The
            // check for visibility keeps it from being noted a second time.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    // Stored as "title|text", so one comparison covers both.
                    said << box->windowTitle() + QLatin1Char('|') + shownOfAutomaticText(box->text());
                    box->done(QMessageBox::Ok);
                }
        });
        m_timer.start(10);
    }
    QStringList said;

private:
    // Destroying the timer ends its connection, so the slot cannot run on a BoxCloser that is
    // gone.
    QTimer m_timer;
};

class FaxContactsWidgetTest : public KxSignedInWebTest
{
protected:
    // Call it before the widget or the wizard is opened: they fetch the list then, and a later
    // change here does not show by itself.
    void serviceList(const QList<TestFaxContact>& list)
    {
        service.withState([&](ServiceState& state) { state.fax.contacts[QStringLiteral("u100")] = list; });
    }
    static TestFaxContact contact(const char* uuid, const char* number, const char* organization,
                                  const char* name, const char* voice)
    {
        // The order changes here: the voice number is this helper's last argument but the third
        // field of the contact. As userCreated is not set, these are not the user's own contacts.
        return {QLatin1String(uuid), QLatin1String(number), QLatin1String(voice), QLatin1String(organization),
                QLatin1String(name)};
    }
    std::unique_ptr<FaxContactsWidget> openWidget()
    {
        auto widget = std::make_unique<FaxContactsWidget>();
        widget->show();
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // The wait for idle after it lets the first fetch finish before a test looks at the rows.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        EXPECT_TRUE(waitUntilIdle());
        return widget;
    }
    static QStringList uuids(const FaxContactsWidget& widget)
    {
        QStringList listed;
        for (int i = 0; i < widget.form().listWidget->count(); ++i)
            listed << widget.form().listWidget->item(i)->data(FaxContactList::UuidRole).toString();
        return listed;
    }
};

TEST_F(FaxContactsWidgetTest, TheSearchMatchesPrefixesOfTheFourColumnsAsTyped)
{
    // Four contacts start with 555 in one column each: name, organization, fax number and voice
    // number. fx-none has it nowhere, and fx-space has it only after a blank.
    serviceList({contact("fx-name", "111", "", "555 Desk", ""), contact("fx-org", "222", "555 Clinic", "", ""),
                 contact("fx-fax", "5551234567", "", "", ""), contact("fx-voice", "333", "", "", "5559999999"),
                 contact("fx-none", "444", "Lab", "Ann", "666"), contact("fx-space", "777", " 555 Spaced", "", "")});
    auto widget = openWidget();
    const FaxContactsWidget::Form& form = widget->form();
    EXPECT_EQ(uuids(*widget).size(), 6);
    EXPECT_FALSE(form.sendButton->isVisible());
    EXPECT_FALSE(form.cancelButton->isVisible());
    // Saving is on from the start here, unlike in the dialog, so a test that wants an unsaved
    // contact has to clear the box.
    EXPECT_TRUE(form.saveContactCheckBox->isChecked());
    EXPECT_EQ(form.saveContactCheckBox->text(), QStringLiteral("Save as Fax Contact"));

    // Created after the widget has settled, so the fill at opening is not counted and three
    // keystrokes give exactly three.
    QSignalSpy refills(widget->contacts(), &FaxContactList::populated);
    QTest::keyClicks(form.searchLineEdit, QStringLiteral("555"));
    EXPECT_EQ(refills.count(), 3) << "every keystroke reads the table";
    // The matches keep the service's order and are not sorted by number: 5551234567 is listed
    // before 333. fx-space is left out because its organization starts with a blank.
    EXPECT_EQ(uuids(*widget), (QStringList{QStringLiteral("fx-name"), QStringLiteral("fx-org"),
                                           QStringLiteral("fx-fax"), QStringLiteral("fx-voice")}));
    // Neither side is trimmed: " 555" fits only the organization " 555 Spaced" and none of the
    // columns that begin with 555 itself.
    form.searchLineEdit->setText(QStringLiteral(" 555"));
    EXPECT_EQ(uuids(*widget), QStringList{QStringLiteral("fx-space")}) << "a leading blank is kept";
    QTest::mouseClick(form.clearSearchButton, Qt::LeftButton);
    EXPECT_EQ(uuids(*widget).size(), 6);
    const int before = refills.count();
    QTest::mouseClick(form.clearSearchButton, Qt::LeftButton);
    EXPECT_EQ(refills.count(), before) << "Clear on an empty field reads nothing";
}

TEST_F(FaxContactsWidgetTest, TheDialogsNumberFormsAreTakenAndPagesKeepTheirContent)
{
    // The spy has to know the type of the signal's argument, so the registration comes before it.
    qRegisterMetaType<FaxContact>();
    serviceList({contact("fx-a", "5551111111", "Lab", "", "")});
    auto widget = openWidget();
    const FaxContactsWidget::Form& form = widget->form();
    QSignalSpy chosen(widget.get(), &FaxContactsWidget::contactChosen);
    BoxCloser boxes;

    // Nothing selected: said over the widget. Selected: the choice is told, nothing else.
    widget->onSendClicked();
    // onSendClicked() comes back only after the box was closed, so the text can be checked without
    // waiting.
    EXPECT_EQ(boxes.said, QStringList{QStringLiteral("riruDODEVAR|Please select a fax contact from the list")});
    // This text also serves further down, where going to the other page and back must leave the
    // search and its single result alone.
    form.searchLineEdit->setText(QStringLiteral("Lab"));
    form.listWidget->item(0)->setSelected(true);
    widget->onSendClicked();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<FaxContact>().uuid, "fx-a");
    // Choosing an existing contact must not write to the service. A late request would escape the
    // count if the test did not wait first.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.requestCount(QStringLiteral("modify_fax_contacts")), 0);

    QTest::mouseClick(form.newContactButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.newContactTab);
    form.faxNumberLineEdit->setText(QStringLiteral(" 555-123-4567 "));
    form.contactLineEdit->setText(QStringLiteral("Ann"));
    QTest::mouseClick(form.backToExistingContactsButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.existingTab);
    EXPECT_EQ(form.searchLineEdit->text(), QStringLiteral("Lab"));
    EXPECT_EQ(form.listWidget->count(), 1);
    widget->showNewContactTab();
    // The blanks are still in the field. They are stripped from the contact when it is sent and
    // not from what the user typed.
    EXPECT_EQ(form.faxNumberLineEdit->text(), QStringLiteral(" 555-123-4567 "));

    // A number of the usual forms is saved, once the service took it.
    widget->onSendClicked();
    // The save box was left ticked, so the choice is told only after the service has answered, and
    // the test has to wait for it.
    ASSERT_TRUE(waitFor([&] { return chosen.count() == 2; }));
    // The blanks at the ends are gone but the hyphens stay, and the stored row is found under this
    // same spelling.
    EXPECT_EQ(chosen.at(1).at(0).value<FaxContact>().fax_number, "555-123-4567");
    EXPECT_EQ(FaxContactDao::selectOneBy(FaxContactDao::FaxNumber, "555-123-4567", 0, *KxDatabase::database())
                  .contact_name,
              "Ann");
    form.faxNumberLineEdit->setText(QStringLiteral("   "));
    widget->onSendClicked();
    EXPECT_EQ(boxes.said.last(), QStringLiteral("riruDODEVAR|Fax number is required"));
    // What the dialog refuses, the chooser refuses too: nothing chosen, nothing saved.
    for (const char* refused : {"555123456", "call me"}) {
        form.faxNumberLineEdit->setText(QLatin1String(refused));
        widget->onSendClicked();
        EXPECT_EQ(boxes.said.last(), QStringLiteral("riruDODEVAR|Fax number is not valid US number")) << refused;
    }
    // Still the two choices from before, so none of the refused numbers got through.
    EXPECT_EQ(chosen.count(), 2);
    EXPECT_TRUE(FaxContactDao::selectOneBy(FaxContactDao::FaxNumber, "555123456", 0, *KxDatabase::database())
                    .isEmpty());
}

TEST_F(FaxContactsWidgetTest, TheWizardsStepsAndIcons)
{
    FaxWizardDialog wizard;
    const FaxWizardDialog::Form& form = wizard.form();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Send a Fax"));
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.contactTab);
    EXPECT_TRUE(form.contactButton->isChecked());
    // The page nothing shows yet holds the new-patient form below its row.
    EXPECT_EQ(form.patientStackedWidget->currentWidget(), form.existingPatientTab);
    ASSERT_TRUE(form.patientWidget);
    EXPECT_EQ(form.patientWidget->parentWidget(), form.newPatientTab);
    // QIcon has no comparison of its own, so the icons are drawn at 31 by 31 pixels and compared
    // as images.
    const auto icon = [](QToolButton* button) { return button->icon().pixmap(31, 31).toImage(); };
    const auto drawn = [](int number, bool active) {
        return FaxWizardDialog::generateIcon(number, active).pixmap(31, 31).toImage();
    };
    EXPECT_EQ(icon(form.contactButton), drawn(1, true));
    EXPECT_EQ(icon(form.messageButton), drawn(2, false));
    EXPECT_EQ(icon(form.doneButton), drawn(3, false));
    EXPECT_FALSE(form.doneButton->isCheckable());
    // Number 4 draws something other than a step's digit. The pixel near the left edge, in the
    // middle of the 31 rows, checks the fill colour.
    const QImage tick = drawn(4, true);
    EXPECT_EQ(tick.pixelColor(2, 15), QColor(QStringLiteral("#00416E")));
    EXPECT_NE(tick, drawn(3, true));

    // The recipient must be chosen before the message step.
    BoxCloser boxes;
    // Moving on goes through the chooser's own check, so the message is the one the widget gives
    // for an empty selection.
    QTest::mouseClick(form.messageButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.contactTab);
    EXPECT_EQ(boxes.said, QStringList{QStringLiteral("riruDODEVAR|Please select a fax contact from the list")});
    form.searchPatientsWidget->showNewContactTab();
    // Without saving there is no answer to wait for, so the step changes within the click and can
    // be checked on the next line.
    form.searchPatientsWidget->form().saveContactCheckBox->setChecked(false);
    form.searchPatientsWidget->form().faxNumberLineEdit->setText(QStringLiteral("5550001111"));
    QTest::mouseClick(form.messageButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.messageTab);
    EXPECT_EQ(icon(form.contactButton), drawn(1, false));
    EXPECT_EQ(icon(form.messageButton), drawn(2, true));
    QTest::mouseClick(form.contactButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.contactTab);
    // The typed number is still on the chooser's page, so going forward again passes the check
    // without a new entry.
    QTest::mouseClick(form.contactButton, Qt::LeftButton);
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.messageTab) << "the current step's button acts as Next";
    // Send without a file: said, and nothing leaves.
    QTest::mouseClick(form.nextButton, Qt::LeftButton);
    EXPECT_EQ(boxes.said.last(), QStringLiteral("riruDODEVAR|Please choose a file to fax"));
    EXPECT_EQ(form.stackedWidget->currentWidget(), form.messageTab);
}

// The upload task's world: the user's keys, the media folder, a started
// session, and the archive server "k1" with its public key.
class FaxWizardSendTest : public FaxContactsWidgetTest
{
protected:
    void SetUp() override
    {
        FaxContactsWidgetTest::SetUp();
        // The public key is derived from the private one, so the two are sure to belong together.
        const std::string ownPublic = kx::EvpKey::readPrivateKey(Rsa2048Pem, std::string()).publicKeyPem();
        ASSERT_TRUE(crypto.setKeys(ownPublic, Rsa2048Pem, std::string()));
        // The instance points at a member of this fixture, so TearDown() has to take it back
        // before the member is destroyed.
        kx::Crypto::setInstance(&crypto);
        kx::MediaFileManager::setMediaFilesDirPath(mediaFolder.path().toStdString());
        // The archive has a key pair different from the user's. Its id must be the one that the
        // wizard's finder returns in the test below.
        storeContact("k1", kx::SipContact::UserType,
                     kx::EvpKey::readPrivateKey(OtherRsa2048Pem, std::string()).publicKeyPem());
        // Comes last, when the keys, the media folder and the archive contact are in place for the
        // upload task.
        kx::Session::instance()->notifySessionStarted();
        kx::UploadToKivoStorTask::onSessionStarted();
    }

    void TearDown() override
    {
        // A running upload may still need the folder and the keys, so they are taken away only
        // after the active uploads have ended.
        waitFor([] { return kx::UploadToKivoStorTask::activeUploads().empty(); });
        kx::MediaFileManager::setMediaFilesDirPath(std::string());
        kx::Crypto::setInstance(nullptr);
        FaxContactsWidgetTest::TearDown();
    }

    kx::Crypto crypto;
    QTemporaryDir mediaFolder;
};

TEST_F(FaxWizardSendTest, TheWizardSendsTheFileAsAFaxWithItsSubjectAndText)
{
    TestFaxContact ward = contact("fx-ward", "+15550100", "Ward 3", "Night desk", "+15550199");
    serviceList({ward});
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("labs.txt"));
    {
        // The inner block closes the file, which writes out its content before the wizard reads
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    BoxCloser boxes;
    FaxWizardDialog wizard;
    // Answers "k1" for any contact, the archive stored in SetUp(). Together with the file picker
    // below, it lets the wizard run without a lookup and without a file dialog that would wait for
    // a user.
    wizard.setKivoStorFinder([](const FaxContact&) { return std::string("k1"); });
    wizard.setFilePicker([path](QWidget*) { return path; });
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    ASSERT_TRUE(waitUntilIdle());
    const FaxWizardDialog::Form& form = wizard.form();
    ASSERT_EQ(form.searchPatientsWidget->form().listWidget->count(), 1);
    form.searchPatientsWidget->form().listWidget->item(0)->setSelected(true);
    QTest::mouseClick(form.nextButton, Qt::LeftButton);
    ASSERT_EQ(form.stackedWidget->currentWidget(), form.messageTab);
    // The blanks around the subject must be gone in the upload, while the markup characters and
    // the line break of the text must arrive unchanged.
    form.visitNumberLineEdit->setText(QStringLiteral(" Labs for bed 12 "));
    form.plainTextEdit->setPlainText(QStringLiteral("Please call <back> & confirm.\nThanks"));
    QTest::mouseClick(form.browseButton, Qt::LeftButton);
    EXPECT_EQ(form.fileNameLabel->text(), QStringLiteral("labs.txt"));

    QTest::mouseClick(form.nextButton, Qt::LeftButton);
    // Looked at right after the click, before the test waits, so the upload has had no time to
    // finish. The label is found by its text among all labels of the wizard.
    bool covered = false;
    for (QLabel* label : wizard.findChildren<QLabel*>())
        covered = covered || (label->text() == QStringLiteral("Sending. Please wait...") && label->isVisible());
    EXPECT_TRUE(covered);
    // On failure the number of uploads and the closed boxes tell whether the fax never left or
    // something went wrong afterwards.
    ASSERT_TRUE(waitFor([&] { return form.stackedWidget->currentWidget() == form.doneTab; }))
        << "uploads: " << service.requestCount(QStringLiteral("upload_to_kivostor")) << " "
        << boxes.said.join(QLatin1Char(';')).toStdString();
    EXPECT_TRUE(form.doneLabel->text().startsWith(QStringLiteral("The fax was handed to the service.")));
    // With the button disabled, the same fax cannot be sent a second time from the last step.
    EXPECT_FALSE(form.nextButton->isEnabled());

    const QList<HttpRequest> uploads = service.requests(QStringLiteral("upload_to_kivostor"));
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].data.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    // The whole map is compared, so a missing or an additional key fails too. The contact's uuid
    // is not among the keys sent.
    EXPECT_EQ(uploads[0].data.value(QStringLiteral("upload_target")).toMap(),
              (QVariantMap{{QStringLiteral("kivostor_kivo_id"), QStringLiteral("k1")},
                           {QStringLiteral("number"), QStringLiteral("+15550100")},
                           {QStringLiteral("voice_number"), QStringLiteral("+15550199")},
                           {QStringLiteral("organization"), QStringLiteral("Ward 3")},
                           {QStringLiteral("contact_name"), QStringLiteral("Night desk")},
                           {QStringLiteral("subject"), QStringLiteral("Labs for bed 12")},
                           {QStringLiteral("body"), QStringLiteral("Please call <back> & confirm.\nThanks")}}));
}

} // namespace
} // namespace kivo::test
