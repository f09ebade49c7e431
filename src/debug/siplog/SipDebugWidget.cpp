/*
 * Builds a log window whose text is filled from outside through appendLog and whose buttons call
 * the window's own slots. A running character count decides when appendLog drops the older half of
 * the text, so code that changes the text must keep that count in step, as clearLog does. Register
 * and unregister go straight to the SIP layer and do nothing once it is gone.
 */
#include "debug/siplog/SipDebugWidget.h"

#include "sip/KivoSip.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

SipDebugWidget::SipDebugWidget(KivoSip* sip, QWidget* parent) : QWidget(parent), m_sip(sip)
{
    setWindowTitle(QStringLiteral("SIP Log"));
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    m_log = new QTextEdit(this);
    m_log->setObjectName(QStringLiteral("logTextEdit"));
    m_log->setReadOnly(true);
    layout->addWidget(m_log);

    // Adds one line of buttons and returns them in the order given, because the connections below
    // pick them by position: first[1] is Clear, second[0] is Register.
    const auto row = [&](std::initializer_list<std::pair<const char*, QString>> buttons) {
        auto* line = new QHBoxLayout;
        layout->addLayout(line);
        QList<QPushButton*> made;
        for (const auto& [name, caption] : buttons) {
            auto* b = new QPushButton(caption, this);
            b->setObjectName(QString::fromLatin1(name));
            line->addWidget(b);
            made << b;
        }
        return made;
    };
    const QList<QPushButton*> first = row({{"simulateJsonButton", QStringLiteral("Simulate JSON from file")},
                                           {"clearButton", QStringLiteral("Clear")}});
    const QList<QPushButton*> second = row({{"registerButton", QStringLiteral("Register")},
                                            {"unregisterButton", QStringLiteral("Unregister")}});
    first[0]->setEnabled(false);
    connect(first[0], &QPushButton::clicked, this, &SipDebugWidget::onSimulateJsonFromFileClicked);
    connect(first[1], &QPushButton::clicked, this, &SipDebugWidget::clearLog);
    connect(second[0], &QPushButton::clicked, this, &SipDebugWidget::register_);
    connect(second[1], &QPushButton::clicked, this, &SipDebugWidget::unregister);
}

SipDebugWidget::~SipDebugWidget() = default;

void SipDebugWidget::appendLog(const QString& text)
{
    // The check runs before the append, so the text being added goes in whole. With 2,097,000
    // characters counted, a text of 200 would pass the limit of 2,097,152, so the log is halved
    // first. The count then restarts from the length of what was kept.
    if (qint64(m_logCharacterCount) + text.size() > LogLimit) {
        const QString all = m_log->toPlainText();
        const QString kept = all.mid(all.size() / 2);
        m_log->setPlainText(kept);
        m_logCharacterCount = kept.size();
    }
    m_log->append(text);
    m_logCharacterCount += text.size();
}

void SipDebugWidget::clearLog()
{
    m_log->clear();
    m_logCharacterCount = 0;
}

void SipDebugWidget::onSimulateJsonFromFileClicked()
{
    // Its button is disabled until a simulation is settled; it registers
    // nothing in the meantime.
}

void SipDebugWidget::onSimulateErrorToggled(bool)
{
}

void SipDebugWidget::onSimulatedStatusEdited(QString)
{
}

void SipDebugWidget::register_()
{
    if (m_sip)
        m_sip->setRegistered(true, true);
}

void SipDebugWidget::unregister()
{
    if (m_sip)
        m_sip->setRegistered(false, false);
}
