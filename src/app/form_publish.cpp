// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing to an MQTT broker: off unless a [Publish] section names a
// broker (in the settings file, or in root's publish.ini where the settings
// file is shared: publish_settings.h). The publisher runs on a thread of its own; what it
// reports crosses to the UI thread as a queued call on the status panel.
#include <QLabel>
#include <QMetaObject>

#include "app/Form1.h"
#include "publish/publish_settings.h"
#include "publish/publisher_loader.h"

void TForm1::StartPublishing()
{
    const PublishConfig config = read_publish_config(settings_path_);
    if (!config.enabled)
        return;
    QLabel* panel = StatusPanels[1];
    if (!config.error.empty()) {
        panel->setText(QString::fromStdString(config.error));
        if (config.error == kSharedSectionIgnored)
            panel->setToolTip(QStringLiteral("Every operator may change this station's settings file, so its "
                                             "[Publish] section is not used. Publishing is set in %1, which "
                                             "only root may change.")
                                  .arg(QString::fromUtf8(SCALE_DISPLAY_PUBLISH_FILE)));
        return;
    }
    // The panel is the call's context: a call still queued when the window
    // goes is dropped with it.
    StartedPublisher started = start_publisher(config.settings, [panel](PublishStatus status) {
        QMetaObject::invokeMethod(
            panel, [panel, status] { panel->setText(QString::fromStdString(publish_status_text(status))); },
            Qt::QueuedConnection);
    });
    if (!started.publisher) {
        panel->setText(QString::fromStdString(started.problem));
        panel->setToolTip(QString::fromStdString(started.detail));
        return;
    }
    publisher_ = std::move(started.publisher);
    link_.set_publisher(publisher_.get());
}
