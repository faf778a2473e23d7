#pragma once
// What a web view answers when its page asks for a device: the microphone, camera and screen go to
// the application's own pages (voice messages, calls, screen share), and to nobody else. The
// window never navigates away from its origin, so a request from another origin is an intrusion (a
// sandboxed frame, a document that slipped past the navigation check) and is refused.

#include <QUrl>
#include <QWebEnginePage>

namespace kavro::qt {

// Grant or deny for a request of `feature` by `origin`; never "unknown", so that no request is
// left waiting for an answer that would never come.
QWebEnginePage::PermissionPolicy feature_permission(const QUrl& origin,
                                                    QWebEnginePage::Feature feature);

// The feature as the log names it ("microphone", "camera", "screen capture", ...).
const char* feature_name(QWebEnginePage::Feature feature);

// Answers every request of `page` with feature_permission, logging each refusal with the origin
// and the feature.
void answer_device_requests(QWebEnginePage& page);

}  // namespace kavro::qt
