#pragma once
// An application server that serves only the process record: provider "DtsPGnRgpro" answers the
// record it was given (fields NRO_REGI, COD_EMPL, NOM_EMPL, typed as the real server types them),
// no record, or a failure with a chosen text, and keeps every fetch it received. RgproServerScope
// runs it on 127.0.0.1 and points QANTOR_REGISTRY at a registry file of its own while it lives.

#include "platform/remote/server.h"
#include "platform/remote/service.h"
#include "platform/rtl/variant.h"
#include "tests/support/fakeserver.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <memory>
#include <mutex>

using namespace testsupport::editions;

class RgproService : public testsupport::RecordingService {
public:
    // One record; a null variant leaves the value out of the row.
    void answerRecord(const rtl::Variant &nroRegi, const rtl::Variant &codEmpl, const rtl::Variant &nomEmpl);
    void answerNoRecord();
    void answerError(const QString &text);

    rtl::Variant call(remote::Session &, const QString &method, QVector<rtl::Variant> &) override;
    QByteArray fetch(remote::Session &, const QString &provider, const QString &commandText,
                     const QVector<remote::ParamValue> &params) override;

private:
    mutable std::mutex m_mutex;
    QVector<QVector<rtl::Variant>> m_rows;
    QString m_error;
};

class RgproServerScope {
public:
    RgproServerScope();
    ~RgproServerScope();
    RgproServerScope(const RgproServerScope &) = delete;
    RgproServerScope &operator=(const RgproServerScope &) = delete;

    RgproService service;

private:
    std::unique_ptr<testsupport::ServedFake> m_served;
};
