/*
 * Decides which device requests of a web page are granted and sends the answer back at once. A
 * request arrives through the page's signal, is judged by feature first and by origin only for the
 * capture features, and is logged if refused before the page gets its answer.
 */
#include "kavro/qt/capture_permission.hpp"

#include <string>

#include "kavro/log/log.hpp"
#include "web_window.hpp"

namespace kavro::qt {

QWebEnginePage::PermissionPolicy feature_permission(const QUrl& origin,
                                                    QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
    case QWebEnginePage::MediaVideoCapture:
    case QWebEnginePage::MediaAudioVideoCapture:
    case QWebEnginePage::DesktopVideoCapture:
    case QWebEnginePage::DesktopAudioVideoCapture:
      return is_app_origin(origin) ? QWebEnginePage::PermissionGrantedByUser
                                   : QWebEnginePage::PermissionDeniedByUser;
    // Notifications go through the notification plugin; location and mouse lock the application
    // never uses.
    case QWebEnginePage::Notifications:
    case QWebEnginePage::Geolocation:
    case QWebEnginePage::MouseLock:
      break;
  }
  // Reached by the features that break above and by values the switch does not list, so a feature
  // unknown here is denied.
  return QWebEnginePage::PermissionDeniedByUser;
}

const char* feature_name(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      return "microphone";
    case QWebEnginePage::MediaVideoCapture:
      return "camera";
    case QWebEnginePage::MediaAudioVideoCapture:
      return "microphone and camera";
    case QWebEnginePage::DesktopVideoCapture:
      return "screen capture";
    case QWebEnginePage::DesktopAudioVideoCapture:
      return "screen and sound capture";
    case QWebEnginePage::Notifications:
      return "notifications";
    case QWebEnginePage::Geolocation:
      return "location";
    case QWebEnginePage::MouseLock:
      return "mouse lock";
  }
  return "an unknown feature";
}

void answer_device_requests(QWebEnginePage& page) {
  // The page is also the connection's context object, so the handler is disconnected when the page
  // is destroyed and its captured reference is not used afterwards.
  QObject::connect(&page, &QWebEnginePage::featurePermissionRequested, &page,
                   [&page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const auto answer = feature_permission(origin, feature);
                     if (answer != QWebEnginePage::PermissionGrantedByUser) {
                       // An empty origin gets a readable name, and a long one is cut to 200
                       // characters to keep the log line short.
                       const std::string who =
                           origin.isEmpty() ? std::string("an opaque origin")
                                            : origin.toDisplayString().left(200).toStdString();
                       log::logger("kavro_framework::permissions")
                           ->warn("refused {} to {}", feature_name(feature), who);
                     }
                     // Runs for grants and refusals alike, with the origin and feature exactly as
                     // the signal gave them, since the engine matches the answer to the request by
                     // these.
                     page.setFeaturePermission(origin, feature, answer);
                   });
}

}  // namespace kavro::qt
