// Archive and EMR uploads through the desktop web client to the test service.
#include "KxSignedInWebTest.h"

#include "duvoz/duvoz/util/KxDevice.h"
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"

#include <QFile>

#include <memory>

namespace kivo::test {
namespace {

using kx::Json;
using kx::web::UploadToEmrWebService;
using kx::web::UploadToKivoStorWebService;
using Params = UploadToKivoStorWebService::UploadParams;
using KxError = kx::web::KivoWebError;

// Shares one small file on disk and one blocking upload helper among the tests. A test fills in
// Params, runs upload() with the archive or the EMR service, and then reads back what the test
// service recorded. SetUp() has to write the file first, because uploadFile() passes on only its
// path.
class KxUploadTest : public KxSignedInWebTest
{
protected:
    void SetUp() override
    {
        KxSignedInWebTest::SetUp();
        filePath = home.filePath(QStringLiteral("report.pdf.enc"));
        // The local QFile closes when SetUp() returns, which flushes the bytes to disk before a
        // test body starts an upload.
        QFile file(filePath);
        // A fatal failure here makes GoogleTest skip the test body, so no upload runs without its
        // file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }

    // The declared name is report.pdf although the file on disk is report.pdf.enc. The archive
    // test relies on this difference to show that the form part carries the declared name, not the
    // one from the path.
    UploadToKivoStorWebService::UploadFile uploadFile() const
    {
        return {"application/pdf", "report.pdf", filePath.toStdString(),
                Json{{"uuid", "mf-1"}, {"file_name", "report.pdf"}}};
    }
    // Turns the callback-based upload into a blocking call: it starts the upload, waits until the
    // callback has raised calls above 0, and returns the error value it delivered. Taking the base
    // type by reference lets the EMR service run through the same path.
    KxError upload(UploadToKivoStorWebService& service, const Params& params)
    {
        int calls = 0;
        KxError heard;
        service.uploadFile(
            params, uploadFile(),
            [&](const KxError& error) {
                ++calls;
                heard = error;
            },
            kx::web::WebClient::IsCancelled());
        // EXPECT_TRUE is needed because the ASSERT macros work only in functions returning void.
        // On a timeout the test is marked failed and heard is returned as it was constructed.
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        return heard;
    }
    // The one part of the request with that name.
    static FormPart part(const HttpRequest& request, const QByteArray& name)
    {
        for (const FormPart& p : request.parts)
            if (p.name == name)
                return p;
        // With no match the caller gets a default FormPart, so a missing part shows up as a failed
        // comparison in the test.
        return FormPart();
    }

    // The explicit length keeps the zero byte and what follows: 20 text bytes plus 3 binary ones
    // make 23. Without it, QByteArray would stop at the zero and hold 20.
    const QByteArray fileBytes = QByteArray("%PDF encrypted bytes\x00\x01\x02", 23);
    QString filePath;
};

TEST_F(KxUploadTest, AnArchiveUploadArrivesWithItsTarget)
{
    Params params;
    params.uploadUuid = "up-1";
    params.kivoStorKivoId = "ks-1";
    // Given as b, a and expected below as a, b, so the request must carry the tags in sorted
    // order.
    params.tags = {"b", "a"};
    UploadToKivoStorWebService archive;
    const KxError error = upload(archive, params);
    ASSERT_TRUE(error.isSuccess()) << error.toString();

    const QList<HttpRequest> requests = service.requests(QStringLiteral("upload_to_kivostor"));
    // This must be fatal, since requests[0] is read next and indexing an empty list is invalid.
    ASSERT_EQ(requests.size(), 1);
    const QVariantMap& data = requests[0].data;
    EXPECT_EQ(data.value(QStringLiteral("upload_type")), QStringLiteral("kivoStor"));
    EXPECT_EQ(data.value(QStringLiteral("upload_uuid")), QStringLiteral("up-1"));
    const QVariantMap target = data.value(QStringLiteral("upload_target")).toMap();
    EXPECT_EQ(target.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("ks-1"));
    EXPECT_EQ(target.value(QStringLiteral("tags")), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(data.contains(QStringLiteral("emr_target")));
    EXPECT_FALSE(data.contains(QStringLiteral("__debug_kivostor_kivo_id")));
    const QVariantMap uploadedBy = data.value(QStringLiteral("uploaded_by")).toMap();
    EXPECT_EQ(uploadedBy.value(QStringLiteral("kivo_id")), QStringLiteral("u100"));
    EXPECT_EQ(uploadedBy.value(QStringLiteral("user_name")), QStringLiteral("Alice Archer"));
    EXPECT_EQ(uploadedBy.value(QStringLiteral("user_email")), QStringLiteral("alice@example.test"));
    EXPECT_EQ(uploadedBy.value(QStringLiteral("user_agent")), QString::fromStdString(kx::Device::name()));
    // value(0) yields an empty QVariant for an empty list, so a missing media file fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(
        data.value(QStringLiteral("media_files")).toList().value(0).toMap().value(QStringLiteral("uuid")),
        QStringLiteral("mf-1"));
    const FormPart file = part(requests[0], "uploaded_file");
    EXPECT_EQ(file.body, fileBytes);
    EXPECT_EQ(file.fileName, QByteArray("report.pdf"));
    EXPECT_EQ(file.header("Content-Type"), QByteArray("application/pdf"));
}

TEST_F(KxUploadTest, AnEmrUploadArrivesWithThePatient)
{
    Params params;
    params.uploadUuid = "up-2";
    params.kivoStorKivoId = "ks-1";
    params.deviceUuid = "dev-1";
    // Fills the patient into the existing params. The three strings are expected back as uuid,
    // hl7id and name, while the type "patient" is not passed in here.
    UploadToEmrWebService::setEmrTarget(&params, {"p-uuid", "hl7-77", "Doe, Jane (54 F)"});
    UploadToEmrWebService emr;
    const KxError error = upload(emr, params);
    ASSERT_TRUE(error.isSuccess()) << error.toString();

    const QList<HttpRequest> requests = service.requests(QStringLiteral("upload_to_emr"));
    ASSERT_EQ(requests.size(), 1);
    const QVariantMap& data = requests[0].data;
    EXPECT_EQ(data.value(QStringLiteral("upload_type")), QStringLiteral("EMR"));
    // For an EMR upload the kivo id and device uuid are expected inside emr_target, and
    // upload_target must be absent altogether.
    EXPECT_FALSE(data.contains(QStringLiteral("upload_target")));
    const QVariantMap target = data.value(QStringLiteral("emr_target")).toMap();
    EXPECT_EQ(target.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("ks-1"));
    EXPECT_EQ(target.value(QStringLiteral("device_uuid")), QStringLiteral("dev-1"));
    EXPECT_EQ(target.value(QStringLiteral("type")), QStringLiteral("patient"));
    EXPECT_EQ(target.value(QStringLiteral("uuid")), QStringLiteral("p-uuid"));
    EXPECT_EQ(target.value(QStringLiteral("hl7id")), QStringLiteral("hl7-77"));
    EXPECT_EQ(target.value(QStringLiteral("name")), QStringLiteral("Doe, Jane (54 F)"));
    EXPECT_EQ(part(requests[0], "uploaded_file").body, fileBytes);
}

// A failed upload reaches the caller as the request's error value.
TEST_F(KxUploadTest, AFailedUploadIsTheCallersError)
{
    // The fault has to be registered before the upload starts. Its code 120 and its text must both
    // come through the callback unchanged.
    service.addFault(QStringLiteral("upload_to_kivostor"),
                     Fault::jsonError(120, QStringLiteral("archive is full")));
    Params params;
    params.uploadUuid = "up-3";
    params.kivoStorKivoId = "ks-1";
    UploadToKivoStorWebService archive;
    const KxError error = upload(archive, params);
    EXPECT_EQ(error.jsonError(), 120);
    EXPECT_EQ(error.message(), "archive is full");
}

} // namespace
} // namespace kivo::test
