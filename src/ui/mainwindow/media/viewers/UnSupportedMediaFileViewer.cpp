/*
 * Shows one centred button and passes its click on as the signal openMediaFileInExternalViewer(),
 * without touching the file path itself.
 */
#include "ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.h"

#include "ui/models/BaseMediaFileListModel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

UnSupportedMediaFileViewer::UnSupportedMediaFileViewer(QWidget* parent)
    : MediaFileViewer(parent),
      m_verticalLayout(new QVBoxLayout(this)),
      m_horizontalLayout(new QHBoxLayout),
      m_openInExternalViewerButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("UnSupportedMediaFileViewer"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("Media File"));
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(0);
    m_verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // The horizontal layout was created without a parent; adding it here gives it to the vertical
    // layout, so the widget's layout tree owns it.
    m_verticalLayout->addLayout(m_horizontalLayout);

    const QString text = QStringLiteral("Open Media File in External Viewer");
    m_openInExternalViewerButton->setObjectName(QStringLiteral("openInExternalViewerButton"));
    m_openInExternalViewerButton->setLayoutDirection(Qt::LeftToRight);
    m_openInExternalViewerButton->setCheckable(false);
    m_openInExternalViewerButton->setText(text);
    m_openInExternalViewerButton->setToolTip(text);
    // This spacer and its twin after the button both expand, so they share the spare width equally
    // and keep the button in the middle. The layout owns them.
    m_horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_horizontalLayout->addWidget(m_openInExternalViewerButton);
    m_horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Signal connected to signal: the checked flag of clicked is dropped, as the outgoing signal
    // takes no argument.
    connect(m_openInExternalViewerButton, &QPushButton::clicked, this,
            &UnSupportedMediaFileViewer::openMediaFileInExternalViewer);
}

int UnSupportedMediaFileViewer::type() const
{
    return static_cast<int>(MediaFileType::Unrecognised);
}
